// SPDX-License-Identifier: Apache-2.0
// The way into the bootloader and the device report it ends with, as the
// info command shows them.
#include <gtest/gtest.h>

#include "common/Unlock.h"
#include "tests/updater_e2e/UpdaterSession.h"

namespace
{

using namespace updater_e2e;

const std::string ShowInfo = "Show device info...\n";

std::string Hex(const uint8_t* bytes, size_t size)
{
    std::string text;
    for (size_t i = 0; i < size; ++i)
    {
        char byte[4];
        snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

TEST(UpdaterBootloaderEntry, FromTheApplicationTheConversationRunsInItsOrder)
{
    UpdaterSession session;
    ASSERT_TRUE(session.Start("device node-id 0x22\n"
                              "device identity 0x1B 0x5641 0x00020003 0x00C0FFEE\n"));
    const e2e::RunResult run = session.Run({"-i"});
    EXPECT_TRUE(e2e::Matches(run, {session.Framed(ShowInfo + Entry()), "", 0}));

    // The unlock comes from the serial number just read, as it crossed the link.
    const uint8_t serialNumber[UNLOCK_SERIAL_NUMBER_SIZE] = {0xEE, 0xFF, 0xC0, 0x00};
    uint8_t unlock[UNLOCK_VALUE_SIZE];
    Unlock_DeriveBytes(serialNumber, unlock);
    const std::vector<std::string> expected = {
        // In the application: device type, node ID, pre-operational (the
        // node ID just read), serial number, unlock, stop.
        "52 00 10 00",
        "52 00 5F 01",
        "57 0A 5F 01 80 22",
        "52 18 10 04",
        "57 50 1F 01 " + Hex(unlock, sizeof unlock),
        "57 51 1F 01 00",
        // The report from the bootloader, then the start of the application.
        "52 18 10 03",
        "52 00 5F 05",
        "52 FD 5F 01",
        "52 FB 5F B1",
        "57 51 1F 01 01",
    };
    EXPECT_EQ(session.Requests(), expected);
}

TEST(UpdaterBootloaderEntry, ARunningBootloaderGoesStraightToTheReport)
{
    UpdaterSession session;
    ASSERT_TRUE(session.Start("bootloader.running = yes\n"));
    const e2e::RunResult run = session.Run({"-i", "--info=0"});
    // Each info record runs; the first restart leaves the bootloader, so the
    // second enters it again.
    EXPECT_TRUE(
        e2e::Matches(run, {session.Framed(ShowInfo + Report() + ShowInfo + Entry()), "", 0}));
    const std::vector<std::string> requests = session.Requests();
    ASSERT_GE(requests.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 6),
              (std::vector<std::string>{"52 00 10 00", "52 18 10 03", "52 00 5F 05", "52 FD 5F 01",
                                        "52 FB 5F B1", "57 51 1F 01 01"}));
}

// These wait the full 2000 ms each.
TEST(UpdaterBootloaderEntry, WithoutTheBootNotificationTheUpdaterGivesUpAfterTwoSeconds)
{
    const char* const faults[] = {
        "bootloader.fault.never-start = yes",
        "bootloader.fault.notify = 62 6F 6F 78", // other letters
        "bootloader.fault.notify = 62 6F 6F 74 00",
    };
    for (const char* fault : faults)
    {
        SCOPED_TRACE(fault);
        UpdaterSession session;
        ASSERT_TRUE(session.Start(std::string(fault) + "\n"));
        const std::string path = session.Image("image.bin", ImageBytes(40));
        const e2e::RunResult run = session.Run({"-f", path});
        EXPECT_TRUE(
            e2e::Matches(run, {session.Framed("Firmware file to write: " + path + "\n" + Waiting),
                               "ERROR: Bootloader took too long to start, giving up\n", 1}));
        EXPECT_GE(run.seconds, 2.0);
        EXPECT_EQ(session.RequestsTo("57 51 1F"), std::vector<std::string>{"57 51 1F 01 00"})
            << "no erase";
    }
}

TEST(UpdaterBootloaderEntry, EachRefusalOnTheWayInHasItsLine)
{
    const struct
    {
        const char* scenario;
        std::string err;
        size_t requests; // sent before giving up
    } cases[] = {
        {"fault local 0x1000 0 read error 0x0602",
         "ERROR: Unable to get VORA device type: 0x00001000\n", 1},
        {"fault local 0x5F00 1 read error 0x0602",
         "ERROR: Unable to get VORA node ID: 0x00001000\n", 2},
        // Without the node ID the network-management message would go to
        // every node (node 0): it is not sent.
        {"fault local 0x5F00 1 read short 6",
         "ERROR: Unable to get VORA node ID: the answer holds 0 of 1 bytes\n", 2},
        {"fault local 0x5F0A 1 write error 0x0800\nfault local 0x1018 4 read error 0x0602",
         "ERROR: Unable to get VORA serial number: 0x00001000\n", 4},
        {"bootloader.fault.unlock = 0x0800", "ERROR: Failed to unlock VORA device: 0x00001000\n",
         5},
        {"bootloader.fault.stop = 0x0800", "ERROR: Failed to start bootloader: 0x00001000\n", 6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        UpdaterSession session;
        ASSERT_TRUE(session.Start(std::string(c.scenario) + "\n"));
        const std::string path = session.Image("image.bin", ImageBytes(40));
        const e2e::RunResult run = session.Run({"-f", path});
        EXPECT_TRUE(e2e::Matches(
            run, {session.Framed("Firmware file to write: " + path + "\n"), c.err, 1}));
        EXPECT_EQ(session.Requests().size(), c.requests);
    }
}

TEST(UpdaterReport, StoredConfigurationAndApplicationAsTheDeviceHoldsThem)
{
    const struct
    {
        const char* scenario;
        std::string report;
    } cases[] = {
        {"config.lss = enabled\nconfig.node-id = 5\nconfig.bitrate = 125\n"
         "bootloader.application = none\n",
         Config("5 (0x05)", "125 kbps", "enabled") + "No application found.\n"},
        {"bootloader.application = 1 3.10\n",
         DefaultConfig() +
             "Application found:\n  Type:                 0x01 (Quillon BEDS Device)\n"
             "  Version:              3.10\n"},
        // Fields out of their tables under a matching check byte.
        {"config.record = 41 7F 05 3B\nbootloader.application = 0xABCD0000\n",
         Config("127 (0x7F)", "invalid", "invalid") +
             "Application found:\n  Type:                 0xABCD (unknown)\n"
             "  Version:              0.0\n"},
        {"config.record = 4C 20 08 8C\n",
         Config("32 (0x20)", "10 kbps", "enabled") + std::string(ManagerApplication)},
        // The check byte of L, 5, 125 kbit/s would be 0xAB.
        {"config.record = 4C 05 04 5C\n",
         "Stored configuration: default/invalid\n" + std::string(ManagerApplication)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        UpdaterSession session;
        ASSERT_TRUE(session.Start(std::string("bootloader.running = yes\n") + c.scenario));
        const e2e::RunResult run = session.Run({"-i"});
        EXPECT_TRUE(e2e::Matches(run, {session.Framed(ShowInfo + Report(c.report, "")), "", 0}));
    }
}

// A read of the report that fails or brings another size ends the report;
// the info command restarts the device all the same.
TEST(UpdaterReport, AReportReadThatFailsOrHasAnotherSizeEndsTheReport)
{
    const struct
    {
        const char* fault;
        std::string printed; // of the report, after "Bootloader is running."
        std::string err;
    } cases[] = {
        {"fault local 0x1018 3 read error 0x0602", "",
         "ERROR: Unable to read bootloader version: 0x00001000\n"},
        {"fault local 0x5F00 5 read short 17", "Bootloader version:     1.4\n",
         "ERROR: Unable to read serial number: 0x00000000\n"},
        {"fault local 0x5FFD 1 read short 9",
         "Bootloader version:     1.4\nHardware serial number: 565241002411081500001234\n",
         "ERROR: Unable to read application version: 0x00000000\n"},
        {"fault local 0x5FFB 0xB1 read error 0x0602",
         "Bootloader version:     1.4\nHardware serial number: 565241002411081500001234\n",
         "ERROR: Unable to read configuration: 0x00001000\n"},
        {"fault local 0x1000 0 read error 0x0602", "-",
         "ERROR: Unable to get VORA device type: 0x00001000\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        UpdaterSession session;
        ASSERT_TRUE(session.Start(std::string("bootloader.running = yes\n") + c.fault + "\n"));
        const e2e::RunResult run = session.Run({"-i"});
        const std::string report = c.printed == "-" ? "" : "Bootloader is running.\n" + c.printed;
        EXPECT_TRUE(e2e::Matches(run, {session.Framed(ShowInfo + report), c.err, 1}));
        EXPECT_EQ(session.RequestsTo("57 51 1F 01 01").size(), 1u) << "restarted";
    }
}

// No answer at all: each request waits out its 6 s.
TEST(UpdaterReport, ASilentDeviceGetsTheTypeErrorAndTheResetError)
{
    UpdaterSession session;
    ASSERT_TRUE(session.Start("fault local any silence\n"));
    const e2e::RunResult run = session.Run({"-i"}, 30);
    EXPECT_TRUE(e2e::Matches(run, {session.Framed(ShowInfo),
                                   "ERROR: Unable to get VORA device type: 0x40000000\n"
                                   "ERROR: Failed to reset device: 0x40000000\n",
                                   1}));
}

} // namespace
