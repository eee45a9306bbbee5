// SPDX-License-Identifier: Apache-2.0
// The process-data monitor: its lines, its two ways of ending, and what it
// does with notifications that come before or after it.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "tests/tool_e2e/ToolSession.h"

namespace
{
using tool_e2e::ToolSession;

const int kInterruptExitStatus = 128 + SIGINT;

// Notifications while the monitor runs, and one that answers a read after
// it, which nobody may print any more.
const char kChanges[] = "local 0x2000 1 u8 0x12\n"
                        "at 100 notify 5 0x6000 1 12 34\n"
                        "at 150 notify 10 0x1A00 2\n"
                        "at 200 notify 127 0x5F04 7 9F\n"
                        "at 250 notify 1 0x2000 0x20 00 01 02 03 04 05 06 07 08 09 0A 0B\n"
                        "on read 0x2000 1 notify 5 0x6000 1 FF\n";

const char kChangeLines[] = "{5:6000,01; 12 34}\n"
                            "{10:1A00,02;}\n"
                            "{127:5F04,07; 9F}\n"
                            "{1:2000,20; 00 01 02 03 04 05 06 07 08 09 0A 0B}\n";

TEST(LimitedMonitor, PrintsEveryChangeForItsTimeOnly)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(kChanges));
    e2e::RunResult result = session.Run({"--limited-monitor", "600", "-r", "0x2000,1"});
    EXPECT_TRUE(e2e::Matches(
        result,
        {session.Framed(std::string("Monitoring process data for 600 ms...\n") + kChangeLines +
                        "Stopped monitoring process data\n"
                        "Read from local object dictionary [0x2000,0x01]: 0x12\n"),
         "", 0}));
    EXPECT_GE(result.seconds, 0.6);
}

TEST(LimitedMonitor, ZeroMillisecondsMonitorsNothing)
{
    ToolSession session;
    ASSERT_TRUE(session.Start("at 0 notify 5 0x6000 1 12\n"));
    e2e::RunResult result = session.Run({"--limited-monitor", "0", "-d", "100"});
    EXPECT_TRUE(e2e::Matches(result, {session.Framed("Monitoring process data for 0 ms...\n"
                                                     "Stopped monitoring process data\n"
                                                     "Delaying for 100 ms...\n"),
                                      "", 0}));
}

// The interrupt of a limited monitor ends the run: the monitor stops, the
// commands after it do not run, and the port is closed with the disconnect
// line before the program ends as interrupted.
TEST(LimitedMonitor, InterruptEndsTheRun)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(kChanges));
    e2e::RunResult result = session.Run({"--limited-monitor", "20000", "-r", "0x2000,1"}, 30, 1000);
    EXPECT_TRUE(e2e::Matches(
        result, {session.Framed(std::string("Monitoring process data for 20000 ms...\n") +
                                kChangeLines + "Stopped monitoring process data\n"),
                 "", kInterruptExitStatus}));
    EXPECT_LT(result.seconds, 5.0);
}

TEST(UnlimitedMonitor, RunsUntilInterruptedThenTheRunGoesOn)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(kChanges));
    e2e::RunResult result = session.Run({"-m", "-r", "0x2000,1"}, 30, 1000);
    EXPECT_TRUE(e2e::Matches(
        result,
        {session.Framed(std::string("Monitoring process data, press Ctrl-C to cancel...\n") +
                        kChangeLines +
                        "Stopped monitoring process data\n"
                        "Read from local object dictionary [0x2000,0x01]: 0x12\n"),
         "", 0}));
}

// Each unlimited monitor ends at its own interrupt and the run goes on; an
// interrupt outside them, here during a limited monitor, ends the run. The
// link is quiet between the changes, so each stop may lag its interrupt by
// one read time-out of the port.
TEST(UnlimitedMonitor, EveryInterruptEndsOneMonitorAndOutsideThemEndsTheRun)
{
    ToolSession session;
    ASSERT_TRUE(session.Start("local 0x2000 1 u8 0x12\n"
                              "at 200 notify 5 0x6000 1 01\n"
                              "at 1400 notify 5 0x6000 1 02\n"
                              "at 3900 notify 5 0x6000 1 03\n"));
    e2e::RunResult result = session.RunInterrupted(
        {"-m", "-m", "--limited-monitor", "2000", "-r", "0x2000,1"}, {800, 2000, 3200});
    EXPECT_TRUE(
        e2e::Matches(result, {session.Framed("Monitoring process data, press Ctrl-C to cancel...\n"
                                             "{5:6000,01; 01}\n"
                                             "Stopped monitoring process data\n"
                                             "Monitoring process data, press Ctrl-C to cancel...\n"
                                             "{5:6000,01; 02}\n"
                                             "Stopped monitoring process data\n"
                                             "Monitoring process data for 2000 ms...\n"
                                             "Stopped monitoring process data\n"),
                              "", kInterruptExitStatus}));
    EXPECT_GE(result.seconds, 3.2);
}

// A flood of notifications, noise and damaged frames: every notification
// that arrives whole is one well-formed line (the receiver reports the
// damaged ones in lines of its own), and the monitor ends on time.
TEST(LimitedMonitor, SurvivesAFloodAndNoise)
{
    ToolSession session;
    ASSERT_TRUE(session.Start("every 1 notify 3 0x6000 1 01\n"
                              "link noise every 7 AA 11 03\n"
                              "link crc every 11\n"));
    e2e::RunResult result = session.Run({"--limited-monitor", "1000"}, 30);
    const std::string head = std::string(tool_e2e::kBanner) + "Connected to " + session.sim.Port() +
                             " at 921600 bps\n" + "Monitoring process data for 1000 ms...\n";
    const std::string tail =
        "Stopped monitoring process data\nDisconnected from " + session.sim.Port() + "\n";
    // How many changes came is up to the timing; each line between head and
    // tail must be the change or a damaged frame's report, so the expected
    // output is built from the known lines of the run's and compared whole.
    std::istringstream lines(result.out.compare(0, head.size(), head) == 0
                                 ? result.out.substr(head.size())
                                 : std::string());
    std::string known;
    std::string line;
    int changes = 0;
    while (std::getline(lines, line))
    {
        if (line == "{3:6000,01; 01}")
        {
            known += line + "\n";
            ++changes;
            continue;
        }
        std::string report;
        std::string message;
        if (line.empty() && std::getline(lines, report) && report == "ERROR GetPacket: CRC fail " &&
            std::getline(lines, message) && message.compare(0, 5, "MSG: ") == 0)
        {
            known += "\n" + report + "\n" + message + "\n";
            continue;
        }
        break;
    }
    EXPECT_TRUE(e2e::Matches(result, {head + known + tail, "", 0}));
    EXPECT_GT(changes, 10);
    EXPECT_LT(result.seconds, 5.0);
}
} // namespace
