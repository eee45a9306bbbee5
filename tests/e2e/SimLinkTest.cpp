// SPDX-License-Identifier: Apache-2.0
// The link as VORAsim serves it on the pseudo-terminal: faults on the wire,
// a hang-up, what happens between program runs, and its two logs.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

namespace
{
typedef std::vector<unsigned char> Bytes;

const Bytes kReadType = {'R', 0x00, 0x10, 0x00};
const Bytes kTypeAnswer = {'R', 0x00, 0x10, 0x00, 0x00, 0x00, 0x91, 0x01, 0x02, 0x00};
const char kDevice[] = "device type 0x00020191\n";

TEST(LinkFaults, TheDevicesPacketsAreDamagedAsScripted)
{
    const Bytes good = e2e::Frame(kTypeAnswer);
    Bytes noisy{0xAA, 0xBB};
    noisy.insert(noisy.end(), good.begin(), good.end());
    Bytes badCrc = good;
    badCrc[badCrc.size() - 2] ^= 0xFF;
    Bytes dropped = good;
    dropped.erase(dropped.begin() + 3);
    const Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    struct Case
    {
        const char* fault;
        Bytes first; // what the first answer looks like on the wire
    };
    const Case cases[] = {
        {"link noise at 1 AA BB", noisy},
        {"link crc at 1", badCrc},
        {"link drop at 1", dropped},
        {"link cut at 1", cut},
    };
    for (const Case& c : cases)
    {
        e2e::Sim sim;
        ASSERT_TRUE(sim.Start(std::string(kDevice) + c.fault + "\n")) << c.fault;
        Bytes bytes;
        ASSERT_TRUE(e2e::ExchangeRaw(sim.Port(), {kReadType, kReadType}, &bytes)) << c.fault;
        // The second answer is whole again.
        Bytes expected = c.first;
        expected.insert(expected.end(), good.begin(), good.end());
        EXPECT_EQ(expected, bytes) << c.fault;
    }
}

TEST(LinkFaults, HangupAfterNPacketsClosesThePortAndEndsTheSimulator)
{
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(std::string(kDevice) + "link hangup after 2\n"));
    std::vector<Bytes> packets;
    ASSERT_TRUE(e2e::Exchange(sim.Port(), {kReadType, kReadType, kReadType}, &packets, 300));
    EXPECT_EQ((std::vector<Bytes>{kTypeAnswer}), packets);
    EXPECT_EQ(0, sim.Stop());
    EXPECT_NE(std::string::npos, sim.Trace().find(" D>H ! hangup |"));
}

TEST(LinkBetweenRuns, NothingIsSentWhileThePortIsClosedAndNothingStaleWaits)
{
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(std::string(kDevice) + "every 20 notify 5 0x6000 1 01\n"));
    std::vector<Bytes> packets;
    ASSERT_TRUE(e2e::Exchange(sim.Port(), {}, &packets, 110));
    EXPECT_GE(packets.size(), 4u);
    // A notification queued as the first program left is not delivered to
    // the next one, and the schedule starts again with the new program.
    usleep(200000);
    ASSERT_TRUE(e2e::Exchange(sim.Port(), {kReadType}, &packets, 10));
    EXPECT_EQ((std::vector<Bytes>{kTypeAnswer}), packets);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(LinkLogs, TraceHasOneParseableLinePerPacketAndTheBusLogIsCandumpForm)
{
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(std::string(kDevice) + "node 3 status 5\n"));
    std::vector<Bytes> packets;
    ASSERT_TRUE(e2e::Exchange(sim.Port(),
                              {{'W', 0x0A, 0x5F, 0x01, 0x02, 0x03},
                               {'U', 0x03, 0x00, 0x10, 0x00},
                               {'W', 0x0B, 0x5F, 0x00, 0x23, 0x01, 0x00, 0x00, 0x02, 0x11, 0x22}},
                              &packets, 100));
    sim.Stop();
    // connect; NMT write, answer, status notification; remote read, answer;
    // transmit request, answer; disconnect
    std::vector<std::string> trace = Lines(sim.Trace());
    ASSERT_EQ(9u, trace.size());
    const std::regex line(R"(^\d+\.\d{6} (H>D|D>H) [A-Z!] [a-z-]+.* \|( [0-9A-F]{2})*$)");
    for (const std::string& text : trace)
    {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    }
    EXPECT_NE(std::string::npos, trace[3].find(" D>H D notify 0x03 [0x5F04,0x03] data 04 | "));
    EXPECT_EQ((std::vector<std::string>{"57 0A 5F 01 02 03", "57 0B 5F 00 23 01 00 00 02 11 22"}),
              e2e::TracePayloads(sim.Trace(), "H>D", 'W'));

    // NMT stop of node 3; the stopped node does not answer the SDO request;
    // the requested frame.
    std::vector<std::string> can = Lines(sim.CanLog());
    ASSERT_EQ(3u, can.size());
    const std::regex candump(R"(^\(\d+\.\d{6}\) vcan0 ([0-9A-F]{3}|[0-9A-F]{8})#[0-9A-F]*$)");
    for (const std::string& text : can)
    {
        EXPECT_TRUE(std::regex_match(text, candump)) << text;
    }
    EXPECT_EQ("vcan0 000#0203", can[0].substr(can[0].find(' ') + 1));
    EXPECT_EQ("vcan0 603#4000100000000000", can[1].substr(can[1].find(' ') + 1));
    EXPECT_EQ("vcan0 123#1122", can[2].substr(can[2].find(' ') + 1));
}
} // namespace
