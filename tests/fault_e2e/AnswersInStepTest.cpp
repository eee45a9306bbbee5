// SPDX-License-Identifier: Apache-2.0
// The network tool against a device whose answers fall out of step with its
// requests: an odd echo, an echo that stops, a late answer of another type,
// a cut answer, and ports that could never answer. Each row is one device,
// one command line and the whole outcome: standard output and error
// exactly, and the exit status. Whatever the device does, every value
// printed is the one the device gave for that request; what cannot be tied
// to its request is a failure.
#include <gtest/gtest.h>

#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/E2eHarness.h"

namespace
{
const char kBanner[] = "VORA version 1.80.5535\n";

// Five entries whose values tell them apart.
const char kFiveEntries[] = "local 0x2000 1 u8 0x11 rw\n"
                            "local 0x2000 2 u8 0x22 rw\n"
                            "local 0x2000 3 u8 0x33 rw\n"
                            "local 0x2000 4 u8 0x44 rw\n"
                            "local 0x2000 5 u8 0x55 rw\n";

std::string Read(int sub, int value)
{
    char line[96];
    snprintf(line, sizeof line, "Read from local object dictionary [0x2000,0x%02X]: 0x%02X\n", sub,
             value);
    return line;
}

std::string ReadFailed(int sub, const char* code)
{
    char line[96];
    snprintf(line, sizeof line,
             "ERROR: Failed to read from local object dictionary [0x2000,0x%02X]: %s\n", sub, code);
    return line;
}

std::string Session(const std::string& body)
{
    return std::string(kBanner) + "Connected to <port> at 921600 bps\n" + body +
           "Disconnected from <port>\n";
}

struct StepCase
{
    const char* name;
    std::string scenario;
    std::vector<std::string> args; // after -p PORT
    std::string out;               // the banner's notice line left out
    std::string err;
    int status;
    int boundSeconds; // the time-outs the row meets, and slack
};

void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

const StepCase kCases[] = {
    // Two correct echoes, then one answer with sub-index 0x99; read 4 is
    // answered only after its time-out, right before read 5's answer.
    // Before, the connection stopped trusting echoes at the odd one and
    // printed read 4's late value as read 5's.
    {"OneOddEchoLeavesTheCheckOn",
     std::string(kFiveEntries) + "fault local any echo 0x2000 0x99 from 3 times 1\n"
                                 "fault local 0x2000 4 read late\n",
     {"-r", "0x2000,1", "-r", "0x2000,2", "-r", "0x2000,3", "-r", "0x2000,4", "-r", "0x2000,5"},
     Session(Read(1, 0x11) + Read(2, 0x22) + Read(5, 0x55)),
     ReadFailed(3, "0x40000000") + ReadFailed(4, "0x40000000"),
     0,
     20},
    // The device stops echoing at its third answer, which also comes late:
    // the first answer without echo is waited past, the later ones fail.
    {"ADeviceThatStopsEchoingGivesFailuresNotOtherValues",
     std::string(kFiveEntries) + "device echo stops 3\nfault local 0x2000 3 read late\n",
     {"-r", "0x2000,1", "-r", "0x2000,2", "-r", "0x2000,3", "-r", "0x2000,4", "-r", "0x2000,1"},
     Session(Read(1, 0x11) + Read(2, 0x22)),
     ReadFailed(3, "0x40000000") + ReadFailed(4, "0x80000000") + ReadFailed(1, "0x80000000"),
     0,
     14},
    // The read is answered 7 s late, while the write after it waits; the
    // write is acknowledged 1.5 s later. Before, the read's answer failed the
    // write with 0x80000000.
    {"ALateAnswerOfAnotherTypeLeavesTheWaitingWriteAlone",
     std::string(kFiveEntries) + "fault local 0x2000 1 read delay 7000 times 1\n"
                                 "fault local 0x2000 1 write delay 1500\n",
     {"-r", "0x2000,1", "-w", "0x2000,1,1,0x34", "-r", "0x2000,1"},
     Session("Wrote 0x00000034 to local object dictionary [0x2000,0x01]\n" + Read(1, 0x34)),
     ReadFailed(1, "0x40000000"),
     0,
     16},
    // The answer to read 1 stops after 5 bytes; read 2 is answered at once
    // and in full. Before, the half packet ate read 2's answer (a CRC
    // failure) and read 2 failed too.
    {"ACutAnswerDoesNotEatTheNextOne",
     std::string(kFiveEntries) + "fault local 0x2000 1 read cut 5 times 1\n",
     {"-r", "0x2000,1", "-r", "0x2000,2"},
     Session(Read(2, 0x22)),
     ReadFailed(1, "0x40000000"),
     0,
     10},
};

class AnswersInStep : public testing::TestWithParam<StepCase>
{
};

TEST_P(AnswersInStep, EveryValueIsTheDevicesAnswerToItsRequest)
{
    const StepCase& c = GetParam();
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(c.scenario));
    std::vector<std::string> args = {"-p", sim.Port()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::RunResult run = e2e::Run(e2e::ProgramPath("VORA"), args, c.boundSeconds);
    run.out = e2e::DropNoticeLine(run.out);
    EXPECT_TRUE(e2e::Matches(run, {c.out, c.err, c.status}, sim.Port()));
}

INSTANTIATE_TEST_SUITE_P(Findings, AnswersInStep, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StepCase>& param)
                         { return std::string(param.param.name); });

struct PortCase
{
    const char* port;
    const char* reason;
};

// A port that could never answer is refused at once: a pseudo-terminal's
// master side (which before blocked in one read for good) and a device that
// is no terminal. Nothing is sent, the run ends with status 1.
TEST(PortsThatCannotAnswer, AreRefusedAtConnect)
{
    const PortCase cases[] = {
        {"/dev/ptmx", "ERROR: /dev/ptmx is the master side of a pseudo-terminal, not a serial "
                      "port\n"},
        {"/dev/null", "ERROR: /dev/null is not a terminal, so it cannot be a serial port\n"},
    };
    for (const PortCase& c : cases)
    {
        e2e::RunResult run =
            e2e::Run(e2e::ProgramPath("VORA"), {"-p", c.port, "-r", "0x1000,0"}, 5);
        run.out = e2e::DropNoticeLine(run.out);
        EXPECT_TRUE(e2e::Matches(
            run,
            {kBanner, std::string(c.reason) + "ERROR: Failed to connect to " + c.port + "\n", 1}))
            << c.port;
    }
}
} // namespace
