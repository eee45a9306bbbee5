// SPDX-License-Identifier: Apache-2.0
// How a connection learns whether its device echoes the request's address,
// and which answers it then drops: each case is one connection, a run of
// requests, each sent and then met by one answer (or by none: its time-out).
#include "common/AnswerEcho.h"
#include "PtyLink.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace
{
// What becomes of each answer.
constexpr AnswerEcho::Verdict kTaken = AnswerEcho::ANSWER_TAKEN;
constexpr AnswerEcho::Verdict kStale = AnswerEcho::ANSWER_STALE;
constexpr AnswerEcho::Verdict kUntied = AnswerEcho::ANSWER_UNTIED;

struct Answered
{
    Bytes request; // payload sent
    Bytes answer;  // payload received
    AnswerEcho::Verdict verdict;
};

struct EchoCase
{
    const char* name;
    std::vector<Answered> steps;
    AnswerEcho::State learnt; // what the connection has learnt at the end
};

void PrintTo(const EchoCase& c, std::ostream* os)
{
    *os << c.name;
}

// Requests: local read and write, remote read; answers: type, the echo
// bytes given, node error 0, data.
Bytes Read(uint16_t index, uint8_t sub)
{
    return {'R', uint8_t(index & 0xFF), uint8_t(index >> 8), sub};
}
Bytes Write(uint16_t index, uint8_t sub)
{
    return {'W', uint8_t(index & 0xFF), uint8_t(index >> 8), sub, 0x01};
}
Bytes NodeRead(uint8_t node, uint16_t index, uint8_t sub)
{
    return {'U', node, uint8_t(index & 0xFF), uint8_t(index >> 8), sub};
}
// The answer to `request` as an echoing device builds it.
Bytes Echoed(const Bytes& request, uint8_t type = 0)
{
    size_t address = request[0] == 'U' || request[0] == 'S' ? 5 : 4;
    Bytes p(request.begin(), request.begin() + address);
    if (type != 0)
        p[0] = type;
    p.insert(p.end(), {0x00, 0x00, 0x2A});
    return p;
}
// An answer whose unexamined bytes hold `filler`.
Bytes Filled(uint8_t type, Bytes filler)
{
    Bytes p = {type};
    p.insert(p.end(), filler.begin(), filler.end());
    p.insert(p.end(), {0x00, 0x00, 0x2A});
    return p;
}

const Bytes kA = Read(0x1000, 0);
const Bytes kB = Read(0x1018, 1);
const Bytes kC = Read(0x2000, 1);
const Bytes kD = Read(0x2000, 2);

const Bytes kNone = {}; // the request ran into its time-out

const EchoCase kCases[] = {
    {"two different echoes decide, then a late answer is stale",
     {{kA, Echoed(kA), kTaken},
      {kB, Echoed(kB), kTaken},
      {kC, kNone, kTaken},
      {kD, Echoed(kC), kStale},
      {kD, Echoed(kD), kTaken}},
     AnswerEcho::ECHOING},
    {"a repeated answer to an earlier write is stale",
     {{kA, Echoed(kA), kTaken},
      {kB, Echoed(kB), kTaken},
      {Write(0x5F01, 4), Echoed(Write(0x5F01, 4)), kTaken},
      {kC, Echoed(Write(0x5F01, 4)), kStale},
      {kC, Echoed(kC), kTaken}},
     AnswerEcho::ECHOING},
    {"an answer of the wrong type with the right address is not stale",
     {{kA, Echoed(kA), kTaken}, {kB, Echoed(kB), kTaken}, {kC, Echoed(kC, 'W'), kTaken}},
     AnswerEcho::ECHOING},
    {"remote answers: another node is another address",
     {{NodeRead(2, 0x1000, 0), Echoed(NodeRead(2, 0x1000, 0)), kTaken},
      {NodeRead(3, 0x1000, 0), Echoed(NodeRead(3, 0x1000, 0)), kTaken},
      {NodeRead(4, 0x1000, 0), kNone, kTaken},
      {NodeRead(5, 0x1000, 0), Echoed(NodeRead(4, 0x1000, 0)), kStale}},
     AnswerEcho::ECHOING},
    {"a short answer is taken",
     {{kA, Echoed(kA), kTaken},
      {kB, Echoed(kB), kTaken},
      {kC, {'R', 0x00, 0x20}, kTaken},
      {kD, {'R', 0x18}, kTaken}},
     AnswerEcho::ECHOING},
    // Another firmware answers, say, with zeros where the echo was: the first
    // such answer is dropped (the true one may still come), later ones fail
    // their request, and a late answer is still known by its address, until
    // the device echoes again.
    {"an echoing device that stops echoing gives failures, never another request's value",
     {{kA, Echoed(kA), kTaken},
      {kB, Echoed(kB), kTaken},
      {kC, Filled('R', {0, 0, 0}), kStale},
      {kD, Filled('R', {0, 0, 0}), kUntied},
      {kA, Echoed(kB), kStale},
      {kB, Filled('R', {0, 0, 0}), kUntied},
      {kD, Echoed(kD), kTaken}},
     AnswerEcho::ECHOING},
    // One answer carries a sub-index no request had (0x99): it is tied to no
    // request, and the late answer of a timed-out read after it is still
    // known for what it is.
    {"one odd echo does not end the check",
     {{Read(0x2000, 1), Echoed(Read(0x2000, 1)), kTaken},
      {Read(0x2000, 2), Echoed(Read(0x2000, 2)), kTaken},
      {Read(0x2000, 3), Echoed(Read(0x2000, 0x99)), kStale},
      {Read(0x2000, 4), kNone, kTaken},
      {Read(0x2000, 5), Echoed(Read(0x2000, 4)), kStale},
      {Read(0x2000, 5), Echoed(Read(0x2000, 5)), kTaken}},
     AnswerEcho::ECHOING},
    {"an odd echo while in doubt fails the request",
     {{kA, Echoed(kA), kTaken},
      {kB, Echoed(kB), kTaken},
      {kC, Echoed(kD), kStale},
      {kC, Echoed(Read(0x2000, 0x99)), kUntied}},
     AnswerEcho::STOPPED},
    // A read answered 7 s late, while the write after it to the same entry
    // waits: whatever the connection has learnt, the read's answer does not
    // end the write.
    {"a timed-out read's late answer does not fail the write that waits",
     {{Read(0x2000, 1), kNone, kTaken},
      {Write(0x2000, 1), Echoed(Read(0x2000, 1)), kStale},
      {Write(0x2000, 1), Echoed(Write(0x2000, 1)), kTaken}},
     AnswerEcho::UNDECIDED},
    {"a late answer of another type is stale on an echoing connection",
     {{kA, Echoed(kA), kTaken},
      {kB, Echoed(kB), kTaken},
      {Read(0x2000, 1), kNone, kTaken},
      {Write(0x2000, 1), Echoed(Read(0x2000, 1)), kStale},
      {Write(0x2000, 1), Echoed(Write(0x2000, 1)), kTaken}},
     AnswerEcho::ECHOING},
    {"a late answer of another type is stale on a connection that does not echo",
     {{kA, Filled('R', {0xA5, 0x5A, 0x11}), kTaken},
      {Read(0x2000, 1), kNone, kTaken},
      {Write(0x2000, 1), Echoed(Read(0x2000, 1)), kStale},
      {Write(0x2000, 1), Filled('W', {0xA5, 0x5A, 0x11}), kTaken}},
     AnswerEcho::NOT_ECHOING},
    {"the same address twice decides nothing",
     {{kA, Echoed(kA), kTaken}, {kA, Echoed(kA), kTaken}, {kB, Echoed(kA), kTaken}},
     AnswerEcho::NOT_ECHOING},
    {"noise in the bytes: never stale",
     {{kA, Filled('R', {0xA5, 0x5A, 0x11}), kTaken},
      {kB, Echoed(kB), kTaken},
      {kC, Echoed(kC), kTaken},
      {kD, Echoed(kC), kTaken}},
     AnswerEcho::NOT_ECHOING},
    {"zeros in the bytes, also for requests of address zero",
     {{Read(0, 0), Filled('R', {0, 0, 0}), kTaken},
      {Read(0, 0), Filled('R', {0, 0, 0}), kTaken},
      {kA, Filled('R', {0, 0, 0}), kTaken},
      {Read(0, 0), kNone, kTaken},
      {kB, Filled('R', {0, 0, 0}), kTaken}},
     AnswerEcho::NOT_ECHOING},
    // Before the decision, the late answer of a request that timed out is
    // known by its address; it decides nothing itself.
    {"the late answer of a timed-out request is stale before the decision",
     {{kA, Echoed(kA), kTaken},
      {kB, kNone, kTaken},
      {kC, Echoed(kB), kStale},
      {kC, Echoed(kC), kTaken},
      {kD, Echoed(kC), kStale}},
     AnswerEcho::ECHOING},
    {"the first request's late answer is stale before anything is learnt",
     {{kC, kNone, kTaken},
      {kD, Echoed(kC), kStale},
      {kD, Echoed(kD), kTaken},
      {kC, Echoed(kC), kTaken}},
     AnswerEcho::ECHOING},
    // A device whose filler happens to be a timed-out request's address.
    {"a filler like a timed-out address loses one answer at most",
     {{Read(0, 0), kNone, kTaken},
      {kA, Filled('R', {0, 0, 0}), kStale},
      {kA, Filled('R', {0, 0, 0}), kTaken},
      {kB, Filled('R', {0, 0, 0}), kTaken}},
     AnswerEcho::NOT_ECHOING},
    {"an answer for an earlier request that was answered decides against the echo",
     {{kA, Echoed(kA), kTaken}, {kB, Echoed(kA), kTaken}, {kC, Echoed(kB), kTaken}},
     AnswerEcho::NOT_ECHOING},
    {"answers of another type or too short decide nothing",
     {{kA, Filled('W', {0xA5, 0x5A, 0x11}), kTaken},
      {kA, {'R'}, kTaken},
      {kA, {'R', 0x00, 0x10}, kTaken},
      {kA, Echoed(kA), kTaken},
      {kB, Echoed(kB), kTaken},
      {kC, Echoed(kB), kStale}},
     AnswerEcho::ECHOING},
    // The last requests are remembered, older ones are not: an answer nine
    // requests late is tied to none.
    {"a late answer nine requests on is tied to no request",
     {{kA, Echoed(kA), kTaken},
      {kB, Echoed(kB), kTaken},
      {kC, kNone, kTaken},
      {Read(0x3000, 1), Echoed(Read(0x3000, 1)), kTaken},
      {Read(0x3000, 2), Echoed(Read(0x3000, 2)), kTaken},
      {Read(0x3000, 3), Echoed(Read(0x3000, 3)), kTaken},
      {Read(0x3000, 4), Echoed(Read(0x3000, 4)), kTaken},
      {Read(0x3000, 5), Echoed(Read(0x3000, 5)), kTaken},
      {Read(0x3000, 6), Echoed(Read(0x3000, 6)), kTaken},
      {Read(0x3000, 7), Echoed(Read(0x3000, 7)), kTaken},
      {kD, Echoed(kC), kStale}},
     AnswerEcho::DOUBTING},
};

class Echo : public testing::TestWithParam<EchoCase>
{
};

TEST_P(Echo, TakesOnlyWhatCanBeTiedToTheWaitingRequest)
{
    const EchoCase& c = GetParam();
    AnswerEcho echo;
    for (size_t i = 0; i < c.steps.size(); ++i)
    {
        const Answered& s = c.steps[i];
        const unsigned long echoLength = s.request[0] == 'U' ? 4 : 3;
        echo.Sent(s.request.data(), echoLength);
        if (s.answer.empty())
        {
            echo.NotAnswered();
            continue;
        }
        EXPECT_EQ(s.verdict,
                  echo.Judge(s.request.data(), echoLength, s.answer.data(), s.answer.size()))
            << "step " << i + 1;
    }
    EXPECT_EQ(c.learnt, echo.GetState());
    echo.Reset();
    EXPECT_EQ(AnswerEcho::UNDECIDED, echo.GetState());
}

INSTANTIATE_TEST_SUITE_P(Connections, Echo, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EchoCase>& param)
                         { return Identifier(param.param.name); });
} // namespace
