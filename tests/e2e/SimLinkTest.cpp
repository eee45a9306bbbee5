// SPDX-License-Identifier: Apache-2.0
// The link as VORAsim serves it on the pseudo-terminal: faults on the wire,
// a hang-up, what happens between program runs, and its two logs.
#include "tests/Emulation.h"
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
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

// The notification period and the waits keep their proportions when an
// emulated simulator takes longer for everything.
TEST(LinkBetweenRuns, NothingIsSentWhileThePortIsClosedAndNothingStaleWaits)
{
    const int factor = EmulatedTimeFactor();
    const int periodMs = 20 * factor;
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(std::string(kDevice) + "every " + std::to_string(periodMs) +
                          " notify 5 0x6000 1 01\n"));
    std::vector<Bytes> packets;
    ASSERT_TRUE(e2e::Exchange(sim.Port(), {}, &packets, 110 * factor));
    EXPECT_GE(packets.size(), 4u);
    // A notification queued as the first program left is not delivered to
    // the next one, and the schedule starts again with the new program: the
    // answer alone comes within half a period.
    usleep(10 * periodMs * 1000);
    ASSERT_TRUE(e2e::Exchange(sim.Port(), {kReadType}, &packets, periodMs / 2));
    EXPECT_EQ((std::vector<Bytes>{kTypeAnswer}), packets);
}

// A program that writes its last request and closes the port at once (a
// stop, say) still reaches the device with it, however the simulator sees
// the bytes and the close together.
TEST(LinkBetweenRuns, WhatAProgramWroteBeforeItClosedReachesTheDevice)
{
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(kDevice));
    const Bytes frame = e2e::Frame(kReadType);
    const int kRuns = 30;
    for (int run = 0; run < kRuns; ++run)
    {
        const int fd = open(sim.Port().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(frame.size()), write(fd, frame.data(), frame.size()));
        close(fd);
        usleep(20000 * EmulatedTimeFactor()); // the close seen before the next open
    }
    const std::string trace = sim.Trace();
    size_t requests = 0;
    for (size_t at = trace.find(" H>D R "); at != std::string::npos;
         at = trace.find(" H>D R ", at + 1))
    {
        ++requests;
    }
    EXPECT_EQ(static_cast<size_t>(kRuns), requests);
}

double Seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sends all requests in one write and notes, for each byte that comes back
// within waitMs, how many milliseconds after the write it arrived.
std::vector<double> ArrivalsMs(int fd, const std::vector<Bytes>& requests, int waitMs)
{
    Bytes frames;
    for (const Bytes& request : requests)
    {
        const Bytes frame = e2e::Frame(request);
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    std::vector<double> arrivals;
    const double start = Seconds();
    if (write(fd, frames.data(), frames.size()) != static_cast<ssize_t>(frames.size()))
        return arrivals;
    while ((Seconds() - start) * 1000.0 < waitMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0)
            continue;
        unsigned char buffer[256];
        ssize_t got = read(fd, buffer, sizeof buffer);
        const double at = (Seconds() - start) * 1000.0;
        for (ssize_t i = 0; i < got; ++i)
            arrivals.push_back(at);
    }
    return arrivals;
}

// A USB serial bridge in front of the port: the device's bytes wait for the
// latency timer, counted from the first byte of a batch, or go on at once
// when 62 have collected. The timer is long here, so that the machine's own
// delays cannot be taken for it.
TEST(LinkUsbBridge, BytesWaitForTheLatencyTimerOrAFullUsbPacket)
{
    const int latencyMs = 200;
    const size_t answerBytes = e2e::Frame(kTypeAnswer).size(); // 14
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(std::string(kDevice) + "link usb-latency-ms " +
                          std::to_string(latencyMs) + "\n"));
    int fd = open(sim.Port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio;
    ASSERT_EQ(0, tcgetattr(fd, &tio));
    cfmakeraw(&tio);
    ASSERT_EQ(0, tcsetattr(fd, TCSANOW, &tio));

    // One short answer, then another: each waits out the timer of its own
    // batch, and comes whole.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        const std::vector<double> one = ArrivalsMs(fd, {kReadType}, latencyMs + 300);
        ASSERT_EQ(answerBytes, one.size());
        EXPECT_GE(one.front(), latencyMs - 1);
        EXPECT_EQ(one.front(), one.back());
    }

    // Seven answers, 98 bytes: a full packet of 62 goes on at once, the
    // other 36 when the timer of the next batch runs out.
    const std::vector<double> seven = ArrivalsMs(fd, std::vector<Bytes>(7, kReadType), 600);
    ASSERT_EQ(7 * answerBytes, seven.size());
    EXPECT_LT(seven[61], latencyMs / 2);
    EXPECT_GE(seven[62], latencyMs - 1);
    close(fd);

    // The option is the same line.
    e2e::Sim byOption;
    ASSERT_TRUE(byOption.Start(kDevice, {"--usb-latency-ms", std::to_string(latencyMs)}));
    fd = open(byOption.Port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, tcsetattr(fd, TCSANOW, &tio));
    const std::vector<double> viaOption = ArrivalsMs(fd, {kReadType}, latencyMs + 300);
    ASSERT_EQ(answerBytes, viaOption.size());
    EXPECT_GE(viaOption.front(), latencyMs - 1);
    close(fd);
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
