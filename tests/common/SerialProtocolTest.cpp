// SPDX-License-Identifier: Apache-2.0
#include "common/SerialProtocol.h"
#include "PtyLink.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/time.h>

#include <functional>
#include <string>

namespace
{
typedef ScriptedDevice Dev;

// Response payloads as the device builds them: the bytes between the type
// and the node error are not examined, so they are filled with noise.
Bytes LocalResponse(uint8_t type, uint16_t nodeError, const Bytes& data = {})
{
    Bytes p = {type, 0xA5, 0x5A, 0x11, uint8_t(nodeError & 0xFF), uint8_t(nodeError >> 8)};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

Bytes RemoteResponse(uint8_t type, uint16_t nodeError, const Bytes& data = {})
{
    Bytes p = {type, 0x11, 0xA5, 0x5A, 0x00, uint8_t(nodeError & 0xFF), uint8_t(nodeError >> 8)};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

Bytes Sequence(uint8_t first, size_t count)
{
    Bytes b;
    for (size_t i = 0; i < count; ++i)
        b.push_back(static_cast<uint8_t>(first + i));
    return b;
}

class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.empty());
        ASSERT_TRUE(link.Connect(pty.path.c_str(), 921600));
    }

    PtyPair pty;
    SerialProtocol link;
    Dev device{pty};
};

// ---- Requests and their responses -----------------------------------------

typedef std::function<unsigned long(SerialProtocol&, Bytes& data)> Operation;

// Reads into a buffer of `capacity` bytes guarded by a marked tail: nothing
// may land beyond the capacity, and a failed read leaves the length alone.
Operation Reader(std::function<unsigned long(SerialProtocol&, unsigned long*, uint8_t*)> read,
                 unsigned long capacity)
{
    return [read, capacity](SerialProtocol& l, Bytes& d)
    {
        const uint8_t kGuard = 0xEE;
        d.assign(capacity + 8, kGuard);
        unsigned long n = capacity;
        unsigned long r = read(l, &n, d.data());
        for (size_t i = capacity; i < d.size(); ++i)
        {
            EXPECT_EQ(d[i], kGuard) << "written beyond the capacity at " << i;
        }
        if (r != 0)
        {
            EXPECT_EQ(n, capacity) << "length changed by a failed read";
        }
        d.resize(r == 0 ? n : 0);
        return r;
    };
}

Operation LocalRead(uint16_t index, uint8_t subIndex, unsigned long capacity = 4)
{
    return Reader([=](SerialProtocol& l, unsigned long* n, uint8_t* d)
                  { return l.ReadLocalOD(index, subIndex, n, d); },
                  capacity);
}

Operation RemoteRead(uint8_t node, uint16_t index, uint8_t subIndex, unsigned long capacity = 4)
{
    return Reader([=](SerialProtocol& l, unsigned long* n, uint8_t* d)
                  { return l.ReadRemoteOD(node, index, subIndex, n, d); },
                  capacity);
}

Operation LocalWrite(uint16_t index, uint8_t subIndex, Bytes value)
{
    return [=](SerialProtocol& l, Bytes&)
    { return l.WriteLocalOD(index, subIndex, value.size(), value.data()); };
}

Operation RemoteWrite(uint8_t node, uint16_t index, uint8_t subIndex, Bytes value)
{
    return [=](SerialProtocol& l, Bytes&)
    { return l.WriteRemoteOD(node, index, subIndex, value.size(), value.data()); };
}

Operation Helper(std::function<unsigned long(SerialProtocol&)> call)
{
    return [=](SerialProtocol& l, Bytes&) { return call(l); };
}

struct ExchangeCase
{
    const char* name;
    Operation operation;
    Bytes request;  // frame the host must send
    Bytes response; // payload the device answers with
    unsigned long result;
    Bytes data;             // bytes delivered by a read
    uint16_t nodeError = 0; // GetLastNodeError() afterwards
};

const Bytes kReadDeviceType = {0x11, 0x04, 0x52, 0x00, 0x10, 0x00, 0x26, 0x12};

// Test listings show the case by its name, not as raw bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os)
{
    *os << c.name;
}

const ExchangeCase kExchanges[] = {
    {"local read of the device type",
     LocalRead(0x1000, 0),
     kReadDeviceType,
     LocalResponse('R', 0, {0x91, 0x01, 0x0F, 0x00}),
     0,
     {0x91, 0x01, 0x0F, 0x00}},
    {"local read cut to the capacity",
     LocalRead(0x1018, 1),
     Frame({'R', 0x18, 0x10, 0x01}),
     LocalResponse('R', 0, Sequence(1, 10)),
     0,
     {1, 2, 3, 4}},
    {"local read of an empty value",
     LocalRead(0x2000, 7),
     Frame({'R', 0x00, 0x20, 0x07}),
     LocalResponse('R', 0),
     0,
     {}},
    {"local read into no room",
     LocalRead(0x2000, 7, 0),
     Frame({'R', 0x00, 0x20, 0x07}),
     LocalResponse('R', 0, {1, 2}),
     0,
     {}},
    {"local read with a node error",
     LocalRead(0x1000, 0),
     kReadDeviceType,
     LocalResponse('R', 0x0605, {1, 2, 3, 4}),
     0x1000,
     {},
     0x0605},
    {"remote read", RemoteRead(0x7F, 0x1018, 4, 200), Frame({'U', 0x7F, 0x18, 0x10, 0x04}),
     RemoteResponse('U', 0, Sequence(0x30, 28)), 0, Sequence(0x30, 28)},
    {"remote read with a node error",
     RemoteRead(2, 0x1000, 0),
     Frame({'U', 2, 0x00, 0x10, 0}),
     RemoteResponse('U', 0x0102, {9}),
     0x1000,
     {},
     0x0102},
    {"local write",
     LocalWrite(0x1017, 0, {0xE8, 0x03}),
     Frame({'W', 0x17, 0x10, 0, 0xE8, 0x03}),
     LocalResponse('W', 0, {0xFF, 0xFF}),
     0,
     {}},
    {"local write of 31 bytes fills a 35-byte payload",
     LocalWrite(0x2001, 2, Sequence(0x40, 31)),
     Frame(Concat({{'W', 0x01, 0x20, 0x02}, Sequence(0x40, 31)})),
     LocalResponse('W', 0),
     0,
     {}},
    {"remote write of 31 bytes is a 40-byte frame",
     RemoteWrite(5, 0x2001, 2, Sequence(0x40, 31)),
     Frame(Concat({{'S', 0x05, 0x01, 0x20, 0x02}, Sequence(0x40, 31)})),
     RemoteResponse('S', 0),
     0,
     {}},
    {"remote write refused by the node",
     RemoteWrite(3, 0x6000, 1, {1}),
     Frame({'S', 0x03, 0x00, 0x60, 0x01, 0x01}),
     RemoteResponse('S', 0x8000),
     0x1000,
     {},
     0x8000},
    {"reset",
     Helper([](SerialProtocol& l) { return l.Reset(); }),
     Frame({'W', 0x01, 0x5F, 0x01, 0x81}),
     LocalResponse('W', 0),
     0,
     {}},
    {"reset of the communication layer",
     Helper([](SerialProtocol& l) { return l.ResetCommunicationLayer(); }),
     Frame({'W', 0x01, 0x5F, 0x01, 0x82}),
     LocalResponse('W', 0),
     0,
     {}},
    {"sleep objection",
     Helper([](SerialProtocol& l) { return l.SetSleepObjection(0x01); }),
     Frame({'W', 0x01, 0x5F, 0x02, 0x01}),
     LocalResponse('W', 0),
     0,
     {}},
    {"wake-up reads the device type and drops it",
     Helper(
         [](SerialProtocol& l)
         {
             l.WakeUp();
             return 0ul;
         }),
     kReadDeviceType,
     LocalResponse('R', 0x0001, Sequence(1, 20)),
     0,
     {},
     0x0001},
    // Answers of the wrong kind, including answers too short to hold their
    // node error: none of them may be read beyond its end.
    {"write answer to a local read",
     LocalRead(0x1000, 0),
     kReadDeviceType,
     LocalResponse('W', 0),
     0x80000000,
     {}},
    {"local read answer of 5 bytes",
     LocalRead(0x1000, 0),
     kReadDeviceType,
     {'R', 0, 0, 0, 0},
     0x80000000,
     {}},
    {"local write answer of the type byte alone",
     LocalWrite(0x1000, 0, {1}),
     Frame({'W', 0x00, 0x10, 0x00, 0x01}),
     {'W'},
     0x80000000,
     {}},
    {"remote read answer of 6 bytes",
     RemoteRead(2, 0x1000, 0),
     Frame({'U', 2, 0x00, 0x10, 0}),
     {'U', 0, 0, 0, 0, 0},
     0x80000000,
     {}},
    {"remote write answer of 6 bytes",
     RemoteWrite(2, 0x1000, 0, {1}),
     Frame({'S', 0x02, 0x00, 0x10, 0x00, 0x01}),
     {'S', 0, 0, 0, 0, 0},
     0x80000000,
     {}},
};

class Exchange : public LinkTest, public ::testing::WithParamInterface<ExchangeCase>
{
};

TEST_P(Exchange, FramesOnTheWireAndResult)
{
    const ExchangeCase& c = GetParam();
    device.Run({Dev::Expect(c.request.size()), Dev::Send(Frame(c.response))});
    Bytes data;
    unsigned long result = c.operation(link, data);
    device.Join();
    ASSERT_EQ(device.received.size(), 1u);
    EXPECT_EQ(device.received[0], c.request);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(link.GetLastNodeError(), c.nodeError);
    EXPECT_EQ(pty.Drain(), Bytes()) << "more than one frame sent";
}

INSTANTIATE_TEST_SUITE_P(Requests, Exchange, ::testing::ValuesIn(kExchanges),
                         [](const ::testing::TestParamInfo<ExchangeCase>& param)
                         { return Identifier(param.param.name); });

TEST_F(LinkTest, NodeErrorSurvivesLaterSuccess)
{
    device.Run({Dev::Expect(8), Dev::Send(Frame(LocalResponse('R', 5, {1}))), Dev::Expect(8),
                Dev::Send(Frame(LocalResponse('R', 0, {2})))});
    uint8_t d[4];
    unsigned long n = sizeof d;
    EXPECT_EQ(link.ReadLocalOD(0x1000, 0, &n, d), 0x1000u);
    EXPECT_EQ(link.GetLastNodeError(), 5);
    n = sizeof d;
    EXPECT_EQ(link.ReadLocalOD(0x1000, 0, &n, d), 0u);
    EXPECT_EQ(link.GetLastNodeError(), 5);
}

TEST_F(LinkTest, WritesOfMoreThan31BytesAreRefusedUnsent)
{
    Bytes v = Sequence(0, 32);
    EXPECT_EQ(link.WriteLocalOD(0x2000, 0, v.size(), v.data()), 0x10u);
    EXPECT_EQ(link.WriteRemoteOD(1, 0x2000, 0, v.size(), v.data()), 0x10u);
    EXPECT_EQ(link.WriteLocalOD(0x2000, 0, 0xFFFFFFFFul, v.data()), 0x10u);
    EXPECT_EQ(pty.Drain(), Bytes());
}

// ---- What arrives while a request waits -----------------------------------

struct Notification
{
    uint8_t node;
    int index;
    uint8_t subIndex;
    Bytes data;
    void* context;
    bool operator==(const Notification& o) const
    {
        return node == o.node && index == o.index && subIndex == o.subIndex && data == o.data &&
               context == o.context;
    }
};

std::vector<Notification> gNotifications;

void Record(uint8_t node, int index, uint8_t subIndex, unsigned long length, uint8_t* data,
            void* context)
{
    gNotifications.push_back({node, index, subIndex, Bytes(data, data + length), context});
}

class WhileWaiting : public LinkTest
{
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        gNotifications.clear();
    }

    // Runs one local read while the device sends `before`, then the answer.
    unsigned long ReadWith(const Bytes& before, Bytes answer = Frame(LocalResponse('R', 0, {7})))
    {
        device.Run({Dev::Expect(8), Dev::Send(before), Dev::Send(answer)});
        uint8_t d[4] = {0};
        unsigned long n = sizeof d;
        testing::internal::CaptureStdout();
        unsigned long r = link.ReadLocalOD(0x1000, 0, &n, d);
        output = testing::internal::GetCapturedStdout();
        device.Join();
        if (r == 0)
            data.assign(d, d + n);
        return r;
    }

    std::string output;
    Bytes data;
};

TEST_F(WhileWaiting, DataChangesReachTheCallbackBeforeTheResponse)
{
    int context = 0;
    link.RegisterDataCallback(Record, &context);
    Bytes notes = Concat({Frame({'D', 0x05, 0x04, 0x5F, 0x05, 0x7F}),
                          Frame(Concat({{'D', 0x20, 0x00, 0x62, 0x01}, Sequence(0, 30)})),
                          // Exactly the address and no data.
                          Frame({'D', 0x01, 0x34, 0x12, 0x00}),
                          // Too short to carry an address: dropped.
                          Frame({'D', 0x01, 0x34, 0x12})});
    EXPECT_EQ(ReadWith(notes), 0u);
    EXPECT_EQ(data, Bytes({7}));
    std::vector<Notification> expected = {{0x05, 0x5F04, 0x05, {0x7F}, &context},
                                          {0x20, 0x6200, 0x01, Sequence(0, 30), &context},
                                          {0x01, 0x1234, 0x00, {}, &context}};
    EXPECT_EQ(gNotifications, expected);
    EXPECT_EQ(output, "");
}

TEST_F(WhileWaiting, NotificationsWithoutCallbackAreDropped)
{
    link.RegisterDataCallback(Record, nullptr);
    link.RegisterDataCallback(nullptr, nullptr);
    EXPECT_EQ(ReadWith(Frame({'D', 0x05, 0x04, 0x5F, 0x05, 0x7F})), 0u);
    EXPECT_TRUE(gNotifications.empty());
}

TEST_F(WhileWaiting, SdoFramesAreReceivedWithoutEndingTheWait)
{
    Bytes sdo = Concat({Frame(Concat({{'F', 0x01}, Bytes(8, 0x40)})),
                        Frame(Concat({{'V', 0x02}, Bytes(8, 0x60)})), Frame({'F'}), Frame({'V'})});
    EXPECT_EQ(ReadWith(sdo), 0u);
    EXPECT_EQ(data, Bytes({7}));
}

TEST_F(WhileWaiting, LineNoiseAndBrokenFramesAreSkipped)
{
    Bytes junk = Concat({{0x00, 0xFF, 0x52, 0x12},
                         {0x11, 36, 0x52, 0x00}, // over-long: dropped at its length
                         {0x11, 0xFF},
                         Frame({'X', 0x01, 0x02}), // unknown type
                         Frame({'G', 0x01}),       // host-to-device type
                         Frame({0x11})});          // start byte as type
    EXPECT_EQ(ReadWith(junk), 0u);
    EXPECT_EQ(data, Bytes({7}));
    EXPECT_EQ(output, "");
}

TEST_F(WhileWaiting, EmptyPacketIsReportedAndChangesNothing)
{
    link.RegisterDataCallback(Record, nullptr);
    EXPECT_EQ(ReadWith({0x11, 0x00, 0x00, 0x00}), 0u);
    EXPECT_EQ(output, "Packet with no data! \n");
    EXPECT_EQ(data, Bytes({7}));
    EXPECT_TRUE(gNotifications.empty());
}

// Before the connection knows whether the device echoes, the first response
// ends the wait, whatever it answers.
TEST_F(WhileWaiting, ResponseOfAnotherKindEndsTheRead)
{
    EXPECT_EQ(ReadWith(Frame(LocalResponse('W', 0)), Frame(LocalResponse('R', 0, {1}))),
              0x80000000u);
}

// ---- Stale answers ------------------------------------------------------------

// What waits on the port before a request is taken in first: a response
// there answers no waiting request and is dropped, a notification reaches
// its callback as usual.
TEST_F(WhileWaiting, WhatWaitsBeforeTheRequestIsTakenInFirst)
{
    int context = 0;
    link.RegisterDataCallback(Record, &context);
    pty.SendBytewise(Concat({Frame(LocalResponse('R', 0, {9})), Frame(LocalResponse('W', 0)),
                             Frame({'D', 0x05, 0x04, 0x5F, 0x05, 0x7F})}));
    EXPECT_EQ(ReadWith({}), 0u);
    EXPECT_EQ(data, Bytes({7}));
    std::vector<Notification> expected = {{0x05, 0x5F04, 0x05, {0x7F}, &context}};
    EXPECT_EQ(gNotifications, expected);
    EXPECT_EQ(output, "");
}

// The answer to `request` with its address echoed, node error 0, then data.
Bytes EchoedAnswer(const Bytes& request, const Bytes& data)
{
    size_t address = request[0] == 'U' || request[0] == 'S' ? 5 : 4;
    Bytes p(request.begin(), request.begin() + address);
    p.insert(p.end(), {0x00, 0x00});
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

struct StaleCase
{
    const char* name;
    bool echoing;         // the device echoes the request's address
    unsigned long result; // of the third read
    Bytes data;           // it delivers
};

void PrintTo(const StaleCase& c, std::ostream* os)
{
    *os << c.name;
}

class StaleAnswer : public LinkTest, public ::testing::WithParamInterface<StaleCase>
{
};

// Two reads, then a third that first gets the second one's answer once
// more (sent late, after the third request) and then its own: an echoing
// device is held to its echo, a device that leaves the bytes unused is
// taken at its first answer, as always.
TEST_P(StaleAnswer, ArrivingWhileARequestWaits)
{
    const StaleCase& c = GetParam();
    const Bytes reads[] = {
        {'R', 0x00, 0x10, 0x00}, {'R', 0x18, 0x10, 0x01}, {'R', 0x00, 0x20, 0x02}};
    const Bytes late = reads[1];
    auto answer = [&c](const Bytes& request, const Bytes& data)
    { return c.echoing ? EchoedAnswer(request, data) : LocalResponse('R', 0, data); };
    device.Run({Dev::Expect(8), Dev::Send(Frame(answer(reads[0], {1}))), Dev::Expect(8),
                Dev::Send(Frame(answer(reads[1], {2}))), Dev::Expect(8),
                Dev::Send(Frame(answer(late, {3}))), Dev::Send(Frame(answer(reads[2], {4})))});
    Bytes got[3];
    unsigned long results[3];
    for (int i = 0; i < 3; ++i)
    {
        uint8_t d[4] = {0};
        unsigned long n = sizeof d;
        results[i] = link.ReadLocalOD(reads[i][1] | (reads[i][2] << 8), reads[i][3], &n, d);
        got[i].assign(d, d + (results[i] == 0 ? n : 0));
    }
    device.Join();
    EXPECT_EQ(results[0], 0u);
    EXPECT_EQ(got[0], Bytes({1}));
    EXPECT_EQ(results[1], 0u);
    EXPECT_EQ(got[1], Bytes({2}));
    EXPECT_EQ(results[2], c.result);
    EXPECT_EQ(got[2], c.data);
}

const StaleCase kStaleCases[] = {
    {"echoing device: the late answer is dropped", true, 0, {4}},
    {"device without echo: the first answer is taken", false, 0, {3}},
};

INSTANTIATE_TEST_SUITE_P(Echo, StaleAnswer, ::testing::ValuesIn(kStaleCases),
                         [](const ::testing::TestParamInfo<StaleCase>& param)
                         { return Identifier(param.param.name); });

// Nothing but stale answers: the request waits out its time-out.
TEST_F(LinkTest, OnlyStaleAnswersEndInTheTimeOut)
{
    // 2 s, not 1: the deadline is whole seconds, so 1 s can be over at once.
    link.SetCommandTimeout(2);
    const Bytes first = {'R', 0x00, 0x10, 0x00};
    const Bytes second = {'W', 0x01, 0x5F, 0x04, 0x1F};
    device.Run({Dev::Expect(8), Dev::Send(Frame(EchoedAnswer(first, {1}))), Dev::Expect(9),
                Dev::Send(Frame(EchoedAnswer(second, {}))), Dev::Expect(9),
                Dev::Send(Frame(EchoedAnswer(first, {1}))),
                Dev::Send(Frame(EchoedAnswer(second, {})))});
    uint8_t d[4];
    unsigned long n = sizeof d;
    EXPECT_EQ(link.ReadLocalOD(0x1000, 0, &n, d), 0u);
    EXPECT_EQ(link.WriteLocalOD(0x5F01, 4, 1, second.data() + 4), 0u);
    double start = Now();
    EXPECT_EQ(link.WriteLocalOD(0x5F01, 5, 1, second.data() + 4), 0x40000000u);
    EXPECT_GE(Now() - start, 0.4);
}

// ---- Answers no request took ---------------------------------------------------

void ExpectDiscarded(const SerialProtocol& link, unsigned long count, unsigned long withNodeError,
                     uint16_t lastNodeError, uint8_t lastType)
{
    const DiscardedAnswers& d = link.GetDiscardedAnswers();
    EXPECT_EQ(d.count, count);
    EXPECT_EQ(d.withNodeError, withNodeError);
    EXPECT_EQ(d.lastNodeError, lastNodeError);
    EXPECT_EQ(d.lastType, lastType);
}

// The drain, the stale-answer check and an answer of another type each
// throw an answer away; a refusal among them keeps its node error.
TEST_F(WhileWaiting, EveryThrownAwayAnswerIsCounted)
{
    ExpectDiscarded(link, 0, 0, 0, 0);
    // Phase 1: a refusal already waits before the request.
    pty.SendBytewise(Frame(RemoteResponse('S', 0x0800)));
    EXPECT_EQ(ReadWith({}), 0u);
    ExpectDiscarded(link, 1, 1, 0x0800, 'S');
    // Phase 2: an answer of another type ends the read.
    EXPECT_EQ(ReadWith(Frame(LocalResponse('W', 0)), {}), 0x80000000u);
    ExpectDiscarded(link, 2, 1, 0x0800, 'W');
    // A new connection starts from nothing, and learns the echo afresh.
    ASSERT_TRUE(link.Connect(pty.path.c_str(), 921600));
    ExpectDiscarded(link, 0, 0, 0, 0);
    // Phase 3: on an echoing connection, a repeated answer to an earlier
    // request is dropped and the request waits on for its own.
    const Bytes first = {'R', 0x00, 0x10, 0x00};
    const Bytes second = {'R', 0x18, 0x10, 0x01};
    const Bytes third = {'R', 0x00, 0x20, 0x02};
    device.Run({Dev::Expect(8), Dev::Send(Frame(EchoedAnswer(first, {1}))), Dev::Expect(8),
                Dev::Send(Frame(EchoedAnswer(second, {2}))), Dev::Expect(8),
                Dev::Send(Frame(EchoedAnswer(second, {2}))),
                Dev::Send(Frame(EchoedAnswer(third, {3})))});
    for (const Bytes& request : {first, second, third})
    {
        uint8_t d[4];
        unsigned long n = sizeof d;
        EXPECT_EQ(link.ReadLocalOD(request[1] | (request[2] << 8), request[3], &n, d), 0u);
        EXPECT_EQ(d[0], request == first ? 1 : request == second ? 2 : 3);
    }
    device.Join();
    ExpectDiscarded(link, 1, 0, 0, 'R');
}

// A response outside any request (a monitor polling Process) is counted too.
TEST_F(WhileWaiting, AResponseWhileNoRequestWaitsIsCounted)
{
    pty.SendBytewise(Frame(LocalResponse('R', 0x0601, {5})));
    for (int i = 0; i < 20 && link.GetDiscardedAnswers().count == 0; ++i)
        link.Process();
    ExpectDiscarded(link, 1, 1, 0x0601, 'R');
}

class Silence : public WhileWaiting
{
protected:
    // Runs AwaitSilence(ms) while the device sends `steps`.
    unsigned long Await(unsigned long ms, std::vector<Dev::Step> steps)
    {
        device.Run(steps);
        testing::internal::CaptureStdout();
        double start = Now();
        unsigned long r = link.AwaitSilence(ms);
        took = Now() - start;
        output = testing::internal::GetCapturedStdout();
        device.Join();
        return r;
    }
    double took = 0;
};

TEST_F(Silence, AQuietLineIsWaitedOutAndNothingIsSent)
{
    EXPECT_EQ(Await(200, {}), 0u);
    EXPECT_GE(took, 0.19);
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(pty.Drain(), Bytes());
    ExpectDiscarded(link, 0, 0, 0, 0);
}

TEST_F(Silence, ResponsesAreCountedAndNotificationsDelivered)
{
    int context = 0;
    link.RegisterDataCallback(Record, &context);
    EXPECT_EQ(Await(400, {Dev::Pause(50), Dev::Send(Frame(LocalResponse('W', 0))),
                          Dev::Send(Frame({'D', 0x05, 0x04, 0x5F, 0x05, 0x7F})), Dev::Pause(50),
                          Dev::Send(Frame(RemoteResponse('S', 0x0800)))}),
              2u);
    // It waits on to its end after the last answer.
    EXPECT_GE(took, 0.39);
    ExpectDiscarded(link, 2, 1, 0x0800, 'S');
    std::vector<Notification> expected = {{0x05, 0x5F04, 0x05, {0x7F}, &context}};
    EXPECT_EQ(gNotifications, expected);
    EXPECT_EQ(output, "");
}

TEST_F(Silence, ALostConnectionEndsTheWaitAtOnce)
{
    EXPECT_EQ(Await(3000, {Dev::Pause(50), Dev::HangUp()}), 0u);
    EXPECT_LT(took, 1.0);
    EXPECT_TRUE(link.ConnectionLost());
}

// ---- Receiver diagnostics ---------------------------------------------------------

void EndOwnLine(void* context)
{
    ++*static_cast<int*>(context);
    printf("<own line ended>");
}

TEST_F(WhileWaiting, TheDiagnosticCallbackRunsJustBeforeEachReceiverLine)
{
    int calls = 0;
    link.RegisterDiagnosticCallback(EndOwnLine, &calls);
    Bytes corrupted = Frame(LocalResponse('R', 0, {1}));
    corrupted.back() ^= 0xFF;
    EXPECT_EQ(ReadWith(Concat({corrupted, {0x11, 0x00, 0x00, 0x00}})), 0u);
    EXPECT_EQ(output, "<own line ended>\nERROR GetPacket: CRC fail \n"
                      "MSG: 0x52 0xA5 0x5A 0x11\n"
                      "<own line ended>Packet with no data! \n");
    EXPECT_EQ(calls, 2);
    // Null restores the default: the lines alone.
    link.RegisterDiagnosticCallback(nullptr, &calls);
    EXPECT_EQ(ReadWith({0x11, 0x00, 0x00, 0x00}), 0u);
    EXPECT_EQ(output, "Packet with no data! \n");
    EXPECT_EQ(calls, 2);
}

// ---- Cut answers ------------------------------------------------------------------

// The answer to read 1 stops after 5 bytes; read 2 is answered at once and
// in full: the half packet goes when read 2 is sent, and cannot swallow the
// start of read 2's answer.
TEST_F(WhileWaiting, ACutAnswerIsDroppedWhenTheNextRequestIsSent)
{
    link.SetCommandTimeout(1);
    const Bytes cut = Frame(LocalResponse('R', 0, {1}));
    device.Run({Dev::Expect(8), Dev::Send(Bytes(cut.begin(), cut.begin() + 5)), Dev::Expect(8),
                Dev::Send(Frame(LocalResponse('R', 0, {2})))});
    uint8_t d[4];
    unsigned long n = sizeof d;
    testing::internal::CaptureStdout();
    // Phase 1: read 1 gets half an answer and runs into its time-out.
    const double start = Now();
    EXPECT_EQ(link.ReadLocalOD(0x2000, 1, &n, d), 0x40000000u);
    EXPECT_LT(Now() - start, 1.5);
    // Phase 2: read 2 gets its whole answer.
    n = sizeof d;
    EXPECT_EQ(link.ReadLocalOD(0x2000, 2, &n, d), 0u);
    EXPECT_EQ(Bytes(d, d + n), Bytes({2}));
    device.Join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(link.GetErrorCounts().droppedPackets, 1u);
    EXPECT_EQ(link.GetErrorCounts().crcFailures, 0u);
}

// With no request to send, the byte deadline drops the half packet on a
// quiet line: the notification that comes after the silence arrives whole.
TEST_F(WhileWaiting, ACutPacketIsDroppedAfterTheByteDeadlineOnAQuietLine)
{
    int context = 0;
    link.RegisterDataCallback(Record, &context);
    const Bytes cut = Frame({'D', 0x05, 0x04, 0x5F, 0x05, 0x7F});
    device.Run({Dev::Send(Bytes(cut.begin(), cut.begin() + 4)), Dev::Pause(2300),
                Dev::Send(Frame({'D', 0x06, 0x00, 0x60, 0x01, 0x2A}))});
    testing::internal::CaptureStdout();
    const double start = Now();
    while (gNotifications.empty() && Now() - start < 4)
        link.Process();
    device.Join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::vector<Notification> expected = {{0x06, 0x6000, 0x01, {0x2A}, &context}};
    EXPECT_EQ(gNotifications, expected);
    EXPECT_EQ(link.GetErrorCounts().droppedPackets, 1u);
}

// ---- A program that polls the port itself ------------------------------------------

// A request lets the terminal gather its whole answer before it wakes the
// link; a live view or a gateway that polls the descriptor must still wake
// at the first byte of a notification.
TEST_F(LinkTest, ThePortsDescriptorWakesAtAnyByteAfterARequest)
{
    device.Run({Dev::Expect(8), Dev::Send(Frame(LocalResponse('R', 0, {1, 2, 3, 4})))});
    uint8_t d[4];
    unsigned long n = sizeof d;
    ASSERT_EQ(link.ReadLocalOD(0x1000, 0, &n, d), 0u);
    device.Join();
    struct pollfd port = {link.GetDescriptor(), POLLIN, 0};
    ASSERT_EQ(write(pty.master, "\x11", 1), 1);
    EXPECT_EQ(poll(&port, 1, 1000), 1);
}

// ---- Time-outs --------------------------------------------------------------

TEST(CommandTimeout, ZeroRestoresTheDefault)
{
    SerialProtocol link;
    EXPECT_EQ(link.GetCommandTimeout(), 6);
    link.SetCommandTimeout(2);
    EXPECT_EQ(link.GetCommandTimeout(), 2);
    link.SetCommandTimeout(0);
    EXPECT_EQ(link.GetCommandTimeout(), 6);
}

// Whole seconds, checked before each poll, and a poll may wait 0.5 s: the
// request ends 1 to 2.5 s after sending (bound widened for a loaded machine).
TEST_F(LinkTest, SilentDeviceTimesOutWithinTheWindow)
{
    link.SetCommandTimeout(2);
    uint8_t d[4];
    unsigned long n = sizeof d;
    double start = Now();
    EXPECT_EQ(link.ReadLocalOD(0x1000, 0, &n, d), 0x40000000u);
    double elapsed = Now() - start;
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LE(elapsed, 2.9);
    EXPECT_EQ(1u, link.GetErrorCounts().timeouts);
}

// The answer is lost to a CRC error: its diagnostics appear and the request
// runs into its time-out.
TEST_F(WhileWaiting, CorruptedResponseIsReportedAndTimesOut)
{
    // 2 s, not 1: the deadline is whole seconds, so 1 s can be over before
    // the damaged answer is in.
    link.SetCommandTimeout(2);
    Bytes bad = Frame(LocalResponse('R', 0, {7}));
    bad[bad.size() - 1] ^= 0x01;
    EXPECT_EQ(ReadWith(bad, {}), 0x40000000u);
    EXPECT_EQ(output, "\nERROR GetPacket: CRC fail \nMSG: 0x52 0xA5 0x5A 0x11\n");
}

// Bytes that keep coming without ever making a response do not stretch the
// wait: a long packet fed slowly stays pending past the time-out.
TEST_F(LinkTest, TrickleOfBytesDoesNotStretchTheWait)
{
    link.SetCommandTimeout(1);
    std::vector<Dev::Step> script = {Dev::Expect(8), Dev::Send({0x11, 35, 'R'})};
    for (int i = 0; i < 15; ++i)
    {
        script.push_back(Dev::Pause(100));
        script.push_back(Dev::Send({0x00}));
    }
    device.Run(script);
    uint8_t d[4];
    unsigned long n = sizeof d;
    double start = Now();
    EXPECT_EQ(link.ReadLocalOD(0x1000, 0, &n, d), 0x40000000u);
    EXPECT_LE(Now() - start, 1.9);
}

TEST_F(LinkTest, OversizedPacketIsNotSent)
{
    _Packet packet;
    memset(&packet, 'W', sizeof packet);
    packet.payloadLength = 37;
    EXPECT_FALSE(link.SendPacket(&packet));
    packet.payloadLength = 36;
    EXPECT_TRUE(link.SendPacket(&packet));
    EXPECT_EQ(pty.Drain().size(), 40u);
}

// ---- Without a port ---------------------------------------------------------

TEST(ClosedPort, RequestsFailUnsentAndTheReceiverSaysSo)
{
    SerialProtocol link;
    uint8_t d[4] = {0};
    unsigned long n = sizeof d;
    EXPECT_EQ(link.ReadLocalOD(0x1000, 0, &n, d), 0x20000000u);
    EXPECT_EQ(n, sizeof d);
    EXPECT_EQ(link.WriteLocalOD(0x1000, 0, 1, d), 0x20000000u);
    EXPECT_EQ(link.ReadRemoteOD(1, 0x1000, 0, &n, d), 0x20000000u);
    EXPECT_EQ(link.WriteRemoteOD(1, 0x1000, 0, 1, d), 0x20000000u);
    _Packet packet = {4, {'R', 0, 0x10, 0}};
    EXPECT_FALSE(link.SendPacket(&packet));
    testing::internal::CaptureStdout();
    link.Process();
    EXPECT_FALSE(link.GetPacket(&packet));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nERROR GetPacket: Com port closed\n\nERROR GetPacket: Com port closed\n");
}

TEST(ClosedPort, DisconnectClosesAndCanBeRepeated)
{
    PtyPair pty;
    SerialProtocol link;
    ASSERT_TRUE(link.Connect(pty.path.c_str(), 115200));
    link.Disconnect();
    link.Disconnect();
    _Packet packet = {1, {'R'}};
    EXPECT_FALSE(link.SendPacket(&packet));
    EXPECT_EQ(pty.Drain(), Bytes());
}

TEST(ClosedPort, ReconnectReplacesThePortAndItsHalfPacket)
{
    PtyPair first, second;
    SerialProtocol link;
    int open = OpenDescriptors();
    ASSERT_TRUE(link.Connect(first.path.c_str(), 921600));
    // A packet cut off on the first line.
    first.SendBytewise({0x11, 0x05, 'R', 0x00});
    _Packet packet;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(link.GetPacket(&packet));
    ASSERT_TRUE(link.Connect(second.path.c_str(), 921600));
    EXPECT_EQ(OpenDescriptors(), open + 1);
    Bytes frame = Frame({'W', 1});
    second.SendBytewise(frame);
    bool got = false;
    for (size_t i = 0; i < frame.size(); ++i)
        got = link.GetPacket(&packet);
    EXPECT_TRUE(got);
    EXPECT_EQ(Bytes(packet.payload, packet.payload + packet.payloadLength), Bytes({'W', 1}));
}

TEST(ClosedPort, RefusedConnectionLeavesThePortClosed)
{
    SerialProtocol link;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link.Connect("/dev/null", 921600));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: /dev/null is not a terminal, so it cannot be a serial port\n");
    uint8_t d[4];
    unsigned long n = sizeof d;
    EXPECT_EQ(link.ReadLocalOD(0x1000, 0, &n, d), 0x20000000u);
}
} // namespace
