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
struct Answered
{
    Bytes request; // payload sent
    Bytes answer;  // payload received
    bool stale;    // dropped as belonging to another request
};

struct EchoCase
{
    const char* name;
    std::vector<Answered> steps;
    bool echoing; // what the connection has learnt at the end
    bool notEchoing;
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
     {{kA, Echoed(kA), false},
      {kB, Echoed(kB), false},
      {kC, kNone, false},
      {kD, Echoed(kC), true},
      {kD, Echoed(kD), false}},
     true,
     false},
    {"a repeated answer to an earlier write is stale",
     {{kA, Echoed(kA), false},
      {kB, Echoed(kB), false},
      {Write(0x5F01, 4), Echoed(Write(0x5F01, 4)), false},
      {kC, Echoed(Write(0x5F01, 4)), true},
      {kC, Echoed(kC), false}},
     true,
     false},
    {"an answer of the wrong type with the right address is not stale",
     {{kA, Echoed(kA), false}, {kB, Echoed(kB), false}, {kC, Echoed(kC, 'W'), false}},
     true,
     false},
    {"remote answers: another node is another address",
     {{NodeRead(2, 0x1000, 0), Echoed(NodeRead(2, 0x1000, 0)), false},
      {NodeRead(3, 0x1000, 0), Echoed(NodeRead(3, 0x1000, 0)), false},
      {NodeRead(4, 0x1000, 0), kNone, false},
      {NodeRead(5, 0x1000, 0), Echoed(NodeRead(4, 0x1000, 0)), true}},
     true,
     false},
    {"a short answer is taken",
     {{kA, Echoed(kA), false},
      {kB, Echoed(kB), false},
      {kC, {'R', 0x00, 0x20}, false},
      {kD, {'R', 0x18}, false}},
     true,
     false},
    // Another firmware answers, say: its answers are taken from then on.
    {"an echoing device that stops echoing is taken at its word",
     {{kA, Echoed(kA), false},
      {kB, Echoed(kB), false},
      {kC, Filled('R', {0, 0, 0}), false},
      {kD, Echoed(kC), false}},
     false,
     true},
    {"an answer for a request not sent lately is no stale one",
     {{kA, Echoed(kA), false}, {kB, Echoed(kB), false}, {kC, Echoed(kD), false}},
     false,
     true},
    {"the same address twice decides nothing",
     {{kA, Echoed(kA), false}, {kA, Echoed(kA), false}, {kB, Echoed(kA), false}},
     false,
     true},
    {"noise in the bytes: never stale",
     {{kA, Filled('R', {0xA5, 0x5A, 0x11}), false},
      {kB, Echoed(kB), false},
      {kC, Echoed(kC), false},
      {kD, Echoed(kC), false}},
     false,
     true},
    {"zeros in the bytes, also for requests of address zero",
     {{Read(0, 0), Filled('R', {0, 0, 0}), false},
      {Read(0, 0), Filled('R', {0, 0, 0}), false},
      {kA, Filled('R', {0, 0, 0}), false},
      {Read(0, 0), kNone, false},
      {kB, Filled('R', {0, 0, 0}), false}},
     false,
     true},
    // Before the decision, the late answer of a request that timed out is
    // known by its address; it decides nothing itself.
    {"the late answer of a timed-out request is stale before the decision",
     {{kA, Echoed(kA), false},
      {kB, kNone, false},
      {kC, Echoed(kB), true},
      {kC, Echoed(kC), false},
      {kD, Echoed(kC), true}},
     true,
     false},
    {"the first request's late answer is stale before anything is learnt",
     {{kC, kNone, false}, {kD, Echoed(kC), true}, {kD, Echoed(kD), false}, {kC, Echoed(kC), false}},
     true,
     false},
    // A device whose filler happens to be a timed-out request's address.
    {"a filler like a timed-out address loses one answer at most",
     {{Read(0, 0), kNone, false},
      {kA, Filled('R', {0, 0, 0}), true},
      {kA, Filled('R', {0, 0, 0}), false},
      {kB, Filled('R', {0, 0, 0}), false}},
     false,
     true},
    {"an answer for an earlier request that was answered decides against the echo",
     {{kA, Echoed(kA), false}, {kB, Echoed(kA), false}, {kC, Echoed(kB), false}},
     false,
     true},
    {"answers of another type or too short decide nothing",
     {{kA, Filled('W', {0xA5, 0x5A, 0x11}), false},
      {kA, {'R'}, false},
      {kA, {'R', 0x00, 0x10}, false},
      {kA, Echoed(kA), false},
      {kB, Echoed(kB), false},
      {kC, Echoed(kB), true}},
     true,
     false},
    // The last requests are remembered, older ones are not.
    {"a late answer nine requests on is no stale one",
     {{kA, Echoed(kA), false},
      {kB, Echoed(kB), false},
      {kC, kNone, false},
      {Read(0x3000, 1), Echoed(Read(0x3000, 1)), false},
      {Read(0x3000, 2), Echoed(Read(0x3000, 2)), false},
      {Read(0x3000, 3), Echoed(Read(0x3000, 3)), false},
      {Read(0x3000, 4), Echoed(Read(0x3000, 4)), false},
      {Read(0x3000, 5), Echoed(Read(0x3000, 5)), false},
      {Read(0x3000, 6), Echoed(Read(0x3000, 6)), false},
      {Read(0x3000, 7), Echoed(Read(0x3000, 7)), false},
      {kD, Echoed(kC), false}},
     false,
     true},
};

class Echo : public testing::TestWithParam<EchoCase>
{
};

TEST_P(Echo, DropsOnlyWhatAnEchoingDeviceMarksAsAnotherRequests)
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
        EXPECT_EQ(s.stale,
                  echo.IsStale(s.request.data(), echoLength, s.answer.data(), s.answer.size()))
            << "step " << i + 1;
    }
    EXPECT_EQ(c.echoing, echo.Echoing());
    EXPECT_EQ(c.notEchoing, echo.NotEchoing());
    echo.Reset();
    EXPECT_FALSE(echo.Echoing());
    EXPECT_FALSE(echo.NotEchoing());
}

INSTANTIATE_TEST_SUITE_P(Connections, Echo, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EchoCase>& param)
                         { return Identifier(param.param.name); });
} // namespace
