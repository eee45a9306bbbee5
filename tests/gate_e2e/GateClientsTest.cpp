// SPDX-License-Identifier: Apache-2.0
// Many clients on one gateway: each gets its answers in its own order, a
// long transfer of one leaves the others served, a client that does not
// read, that goes away mid-transfer, that sends garbage or a line beyond
// the limit, and hundreds of short visits leave everyone else served. And a
// stop while a transfer runs.
#include "tests/gate_e2e/GateHarness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace
{
using gate_e2e::PatternHex;

std::string Network()
{
    return "device node-id 0x7F\n"
           "node 5 status 0x05\n"
           "node 5 entry 0x1017 0 u16 1000\n"
           "node 5 entry 0x3000 0 bytes " +
           PatternHex(889, 1) + "\nnode 5 entry 0x3001 0 bytes " + PatternHex(8890, 2) +
           "\n"
           "node 6 status 0x05\n"
           "node 6 entry 0x1017 0 u16 600\n";
}

std::string Expected(const std::string& prefix, int count, const std::string& answer)
{
    std::string text;
    for (int i = 0; i < count; ++i)
    {
        text += "[" + prefix + std::to_string(i) + "] " + answer + "\r\n";
    }
    return text;
}

// One abort frame, with the code: the gateway's own for a transfer it ends
// ("because of local control"). Its object address is whatever the frame
// held, as the client sends it.
bool OneAbortWithCode(const std::vector<std::string>& aborts, const std::string& code)
{
    return aborts.size() == 1 && aborts[0].size() > code.size() &&
           aborts[0].compare(aborts[0].size() - code.size(), code.size(), code) == 0;
}

class GateClients : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(talk.Begin(Network())); }
    // Whatever the clients did, the gateway printed only its own lines and
    // ends as it should (a test that stopped it already gets that run again).
    void TearDown() override
    {
        if (!HasFatalFailure())
        {
            EXPECT_TRUE(gate_e2e::Stopped(talk));
        }
    }
    gate_e2e::Conversation talk;
};

// Three clients send their requests all at once; each gets every answer,
// in its own order.
TEST_F(GateClients, EachClientGetsItsAnswersInItsOwnOrder)
{
    const int kEach = 30;
    gate_e2e::Client second, third;
    ASSERT_TRUE(second.Connect(talk.gate.SocketPath()));
    ASSERT_TRUE(third.Connect(talk.gate.SocketPath()));
    std::string a, b, c;
    for (int i = 0; i < kEach; ++i)
    {
        a += "[a" + std::to_string(i) + "] 5 r 0x1017 0 u16\n";
        b += "[b" + std::to_string(i) + "] 6 r 0x1017 0 u16\n";
        c += "[c" + std::to_string(i) + "] 0x7F r 0x5F00 1 u8\n";
    }
    ASSERT_TRUE(talk.client.Send(a));
    ASSERT_TRUE(second.Send(b));
    ASSERT_TRUE(third.Send(c));
    EXPECT_EQ(talk.client.Receive(kEach), Expected("a", kEach, "1000"));
    EXPECT_EQ(second.Receive(kEach), Expected("b", kEach, "600"));
    EXPECT_EQ(third.Receive(kEach), Expected("c", kEach, "127"));
}

// A client that closes its sending half after its requests, as socat does
// at the end of its input, still gets every answer, then the end.
TEST_F(GateClients, AClientThatClosesItsSendingHalfGetsItsAnswers)
{
    ASSERT_TRUE(talk.client.Send("[1] 5 r 0x1017 0 u16\n[2] 6 r 0x1017 0 u16\n[3] 5 start"));
    talk.client.ShutdownSending();
    EXPECT_EQ(talk.client.Receive(3), "[1] 1000\r\n[2] 600\r\n[3] OK\r\n");
    EXPECT_TRUE(talk.client.Closed());
}

// While one client downloads to node 5 (1270 paced segments, seconds),
// another's reads of node 6 are answered all along: every one of them
// before the download ends.
TEST_F(GateClients, ALongTransferLeavesTheOtherNodesServed)
{
    gate_e2e::Client reader;
    ASSERT_TRUE(reader.Connect(talk.gate.SocketPath()));
    ASSERT_TRUE(talk.client.Send("[long] 5 w 0x3001 0 hex " + PatternHex(8890, 9) + "\n"));
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(reader.Ask("[" + std::to_string(i) + "] 6 r 0x1017 0 u16"),
                  "[" + std::to_string(i) + "] 600\r\n");
    }
    EXPECT_EQ(talk.client.Receive(1, 0), "");
    EXPECT_EQ(talk.client.Receive(1, 60000), "[long] OK\r\n");
}

// A second client of the same node waits for the first one's transfer and
// then gets its turn.
TEST_F(GateClients, ClientsOfOneNodeTakeTurns)
{
    gate_e2e::Client other;
    ASSERT_TRUE(other.Connect(talk.gate.SocketPath()));
    ASSERT_TRUE(talk.client.Send("[w] 5 w 0x3000 0 hex " + PatternHex(100, 3) + "\n"));
    ASSERT_TRUE(other.Send("[r] 5 r 0x1017 0 u16\n"));
    EXPECT_EQ(talk.client.Receive(), "[w] OK\r\n");
    EXPECT_EQ(other.Receive(), "[r] 1000\r\n");
}

// A client that sends and never reads: its answers wait (it is not read
// meanwhile), the others are served, and it gets every answer once it
// reads.
TEST_F(GateClients, AClientThatDoesNotReadHoldsUpNoOne)
{
    const int kRequests = 20000;
    gate_e2e::Client silent;
    ASSERT_TRUE(silent.Connect(talk.gate.SocketPath()));
    std::string many;
    for (int i = 0; i < kRequests; ++i)
    {
        many += "help\n";
    }
    // Far more answers than any buffer holds.
    std::thread sender([&] { silent.Send(many); });
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(talk.client.Ask("[" + std::to_string(i) + "] 5 r 0x1017 0 u16", 2000),
                  "[" + std::to_string(i) + "] 1000\r\n");
    }
    const std::string answers = silent.Receive(kRequests, 60000);
    sender.join();
    size_t count = 0;
    for (size_t at = answers.find("\r\n"); at != std::string::npos;
         at = answers.find("\r\n", at + 2))
    {
        ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(kRequests));
}

// A client that goes away in the middle of a download: the node gets an
// abort at once, and the next client finds it free.
TEST_F(GateClients, AClientGoneMidTransferCostsNothing)
{
    ASSERT_TRUE(talk.client.Send("5 w 0x3000 0 hex " + PatternHex(889, 4) + "\n"));
    // Once the transfer is under way.
    ASSERT_TRUE(gate_e2e::AwaitSdoRequests(talk.sim, "download-segment", 3));
    talk.client.Close();
    gate_e2e::Client next;
    ASSERT_TRUE(next.Connect(talk.gate.SocketPath()));
    EXPECT_EQ(next.Ask("5 r 0x1017 0 u16"), "1000\r\n");
    EXPECT_TRUE(OneAbortWithCode(gate_e2e::SdoRequests(talk.sim.Trace(), "abort"), " 0x08000021"));
    // The object keeps its old value: the half download was never stored.
    EXPECT_EQ(next.Ask("5 r 0x3000 0 hex"), gate_e2e::SpacedHex(PatternHex(889, 1)) + "\r\n");
}

// Garbage, a line beyond the limit, and hundreds of short visits: the
// gateway refuses what it must and serves on.
TEST_F(GateClients, GarbageOverlongLinesAndManyVisitsLeaveTheGatewayServing)
{
    gate_e2e::Client rude;
    ASSERT_TRUE(rude.Connect(talk.gate.SocketPath()));
    ASSERT_TRUE(rude.Send(std::string("\x00\xFF\x01\x7F garbage\x80\n", 14)));
    EXPECT_EQ(rude.Receive(), "ERROR:100 #Request not supported\r\n");

    // 1.5 MiB and one more byte before the line end: refused, read to its
    // end, and nothing of it goes to the node.
    const size_t before = gate_e2e::SdoRequests(talk.sim.Trace(), "").size();
    std::string huge = "[7] 5 w 0x3000 0 d ";
    huge += std::string(1536 * 1024 + 1 - huge.size(), 'A');
    ASSERT_TRUE(rude.Send(huge + "\n[8] 5 r 0x1017 0 u16\n"));
    EXPECT_EQ(rude.Receive(2), "[7] ERROR:101 #Syntax error\r\n[8] 1000\r\n");
    EXPECT_EQ(gate_e2e::SdoRequests(talk.sim.Trace(), "").size(), before + 1);

    for (int i = 0; i < 300; ++i)
    {
        gate_e2e::Client visitor;
        ASSERT_TRUE(visitor.Connect(talk.gate.SocketPath()));
        if (i % 3 == 0)
        {
            visitor.Send("5 r 0x1017 0 u16\n");
        }
    }
    EXPECT_EQ(talk.client.Ask("[9] 5 r 0x1017 0 u16"), "[9] 1000\r\n");
}

// A stop while a transfer runs: the node gets its abort, the client its
// error, and what waited behind it too; the gateway ends with 0.
TEST_F(GateClients, AStopAbortsTheTransferAndAnswersWhatWaits)
{
    // A download of seconds, so that the stop meets it running.
    ASSERT_TRUE(talk.client.Send("[1] 5 w 0x3001 0 hex " + PatternHex(8890, 4) +
                                 "\n[2] 6 r 0x1017 0 u16\n"));
    ASSERT_TRUE(gate_e2e::AwaitSdoRequests(talk.sim, "download-segment", 3));
    const e2e::RunResult run = talk.gate.Stop(SIGTERM);
    EXPECT_EQ(talk.client.Receive(2),
              "[1] ERROR:102 #Request not processed due to internal state\r\n"
              "[2] ERROR:102 #Request not processed due to internal state\r\n");
    EXPECT_TRUE(
        e2e::Matches(run, {gate_e2e::ServedLines(talk.sim.Port(), talk.gate.SocketPath()), "", 0},
                     talk.sim.Port()));
    EXPECT_TRUE(gate_e2e::AwaitSdoRequests(talk.sim, "abort", 1));
    EXPECT_TRUE(OneAbortWithCode(gate_e2e::SdoRequests(talk.sim.Trace(), "abort"), " 0x08000021"));
}
} // namespace
