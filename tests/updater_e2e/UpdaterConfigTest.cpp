// SPDX-License-Identifier: Apache-2.0
// The stored configuration: what the run gathers from the list, the bytes it
// writes to the device, and the reports before and after the write.
#include <gtest/gtest.h>

#include "tests/updater_e2e/UpdaterSession.h"

namespace
{

using namespace updater_e2e;

const char SetConfiguration[] = "Set configuration...\n";
const char NodeIdLine[] = "New Node ID configured.\n";
const char BitrateLine[] = "New CAN bitrate configured.\n";
const char LssLine[] = "New LSS mode configured.\n";

// One change of the stored record, seen from both sides: the bytes sent to the device and the
// reports around the write.
struct ConfigCase
{
    const char* record; // scenario line of the stored record
    std::vector<std::string> args;
    // Three bytes in every case, even when one option is given: LSS mode, node ID, bitrate. The
    // fourth byte of a scenario record is its check byte and is not part of the write.
    std::string written; // data bytes of the write
    std::string before;  // the record as the first report shows it
    std::string lines;   // the confirmations
    std::string after;   // the record as the second report shows it
};

// With a valid record, -r 250 changes only the last byte: 4C 0A 02 becomes 4C 0A 03. With a wrong
// check byte nothing old is kept: -n 5 alone turns 4C 0A 02 into 5A 05 FF, reported as node 5 with
// the other two at their defaults. When an option is repeated the last one counts, so -r 800 -r 20
// ends at 20 kbps.
TEST(UpdaterConfig, OnlyTheGivenFieldsChangeUnlessTheRecordDoesNotAddUp)
{
    const std::string wrongCheck = "Stored configuration: default/invalid\n";
    const ConfigCase cases[] = {
        // The record's check byte is wrong: all three fields are written.
        {"config.record = 4C 0A 02 00",
         {"-n", "5"},
         "5A 05 FF",
         wrongCheck,
         NodeIdLine,
         Config("5 (0x05)", "default", "disabled")},
        {"config.record = 4C 0A 02 A8",
         {"-r", "250"},
         "4C 0A 03",
         Config("10 (0x0A)", "500 kbps", "enabled"),
         BitrateLine,
         Config("10 (0x0A)", "250 kbps", "enabled")},
        // The lines keep their order whatever the order of the options.
        {"config.lss = disabled",
         {"-l", "1", "-n", "7"},
         "4C 07 FF",
         DefaultConfig(),
         std::string(NodeIdLine) + LssLine,
         Config("7 (0x07)", "default", "enabled")},
        {"config.lss = enabled",
         {"-l", "0", "-r", "800", "-r", "20"},
         "5A FF 07",
         Config("default", "default", "enabled"),
         std::string(BitrateLine) + LssLine,
         Config("default", "20 kbps", "disabled")},
        // 10 kbit/s, which the device stores, as the network tool takes it.
        {"config.record = 4C 0A 02 A8",
         {"-r", "10"},
         "4C 0A 08",
         Config("10 (0x0A)", "500 kbps", "enabled"),
         BitrateLine,
         Config("10 (0x0A)", "10 kbps", "enabled")},
        {"config.node-id = 9",
         {"-n", "0x7F", "--bitrate=1000"},
         "5A 7F 00",
         Config("9 (0x09)", "default", "disabled"),
         std::string(NodeIdLine) + BitrateLine,
         Config("127 (0x7F)", "1000 kbps", "disabled")},
        // 165 and 90 return to the defaults; with -l the LSS mode is set too.
        {"config.record = 4C 0A 02 A8",
         {"-n", "165", "-r", "90", "-l", "0"},
         "5A A5 5A",
         Config("10 (0x0A)", "500 kbps", "enabled"),
         std::string(NodeIdLine) + BitrateLine + LssLine,
         DefaultConfig()},
    };
    for (const ConfigCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A run changes the stored record, so each case needs its own session with a fresh device.
        UpdaterSession session;
        ASSERT_TRUE(session.Start(std::string(c.record) + "\n"));
        const e2e::RunResult run = session.Run(c.args);
        EXPECT_TRUE(e2e::Matches(
            run, {session.Framed(SetConfiguration + Entry(c.before) + c.lines + Report(c.after)),
                  "", 0}));
        // However many options are given, the run sends a single write with all the changes
        // gathered in it.
        EXPECT_EQ(session.RequestsTo("57 FB 5F B1"),
                  std::vector<std::string>{"57 FB 5F B1 " + c.written});
        // The application runs again at the end.
        EXPECT_EQ(session.Requests().back(), "57 51 1F 01 01");
    }
}

// 165 is 0xA5 and 90 is 0x5A, which are the last two bytes written. The order of the two options
// does not matter. Without -l the LSS byte stays 4C as stored and the initialization message
// appears; the case above that adds -l 0 writes 5A there and prints no such message.
TEST(UpdaterConfig, NodeId165WithBitrate90InitializesTheRecord)
{
    UpdaterSession session;
    ASSERT_TRUE(session.Start("config.record = 4C 0A 02 A8\n"));
    const e2e::RunResult run = session.Run({"-r", "90", "-n", "165"});
    EXPECT_TRUE(e2e::Matches(
        run,
        {session.Framed(SetConfiguration + Entry(Config("10 (0x0A)", "500 kbps", "enabled")) +
                        NodeIdLine + BitrateLine + Report(Config("default", "default", "enabled")) +
                        "EEPROM memory initialized with value: 0x5A\n"),
         "", 0}));
    EXPECT_EQ(session.RequestsTo("57 FB 5F B1"), std::vector<std::string>{"57 FB 5F B1 4C A5 5A"});
}

// The value 2 passes the parse and is refused only when the run gathers its changes. The valid
// node ID and bitrate are dropped with it. The message goes to stdout, and the run still ends with
// status 0.
TEST(UpdaterConfig, AnLssValueAboveOneDropsTheWholeChange)
{
    UpdaterSession session;
    ASSERT_TRUE(session.Start(""));
    const e2e::RunResult run = session.Run({"-n", "5", "-l", "2", "-r", "125"});
    EXPECT_TRUE(e2e::Matches(
        run, {session.Framed("ERROR: parsing command line: Invalid value for option -l: 0x02\n"),
              "", 0}));
    EXPECT_EQ(session.Requests(), std::vector<std::string>()) << "the device is not touched";
}

// The old record is read before the new one is written, so a failed read means no write at all,
// while a refused write has been sent once. Neither case prints a confirmation, and both end with
// status 1.
TEST(UpdaterConfig, RefusalsOfTheStoredRecordEndTheChangeInTheBootloader)
{
    const struct
    {
        const char* fault;
        std::string lines;
        std::string err;
        size_t writes; // of the record
    } cases[] = {
        {"fault local 0x5FFB 0xB1 read short 9 from 2", "",
         "ERROR: Unable to read old configuration: 0x00000000\n", 0},
        {"fault local 0x5FFB 0xB1 write error 0x0800", "",
         "ERROR: Unable to write new configuration: 0x00001000\n", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        UpdaterSession session;
        ASSERT_TRUE(session.Start(std::string(c.fault) + "\n"));
        const e2e::RunResult run = session.Run({"-n", "5"});
        EXPECT_TRUE(
            e2e::Matches(run, {session.Framed(SetConfiguration + Entry() + c.lines), c.err, 1}));
        EXPECT_EQ(session.RequestsTo("57 FB 5F B1").size(), c.writes);
        // This request starts the application, the last step of a change that succeeds. After a
        // refusal it must not be sent.
        EXPECT_EQ(session.RequestsTo("57 51 1F 01 01").size(), 0u) << "stays in the bootloader";
    }
}

// The node ID is typed first, yet the image is programmed before it is set. Programming ends by
// starting the application, so the configuration change has to enter the bootloader again, which
// is why Entry() is expected twice.
TEST(UpdaterConfig, TheImageIsProgrammedFirstWhateverTheOptionOrder)
{
    UpdaterSession session;
    ASSERT_TRUE(session.Start(""));
    const std::string bytes = ImageBytes(500);
    const std::string path = session.Image("image.bin", bytes);
    const e2e::RunResult run = session.Run({"-n", "5", "-f", path});
    EXPECT_TRUE(e2e::Matches(
        run, {session.Framed("Firmware file to write: " + path + "\n" + Entry() + Programmed(500) +
                             SetConfiguration + Entry() + NodeIdLine +
                             Report(Config("5 (0x05)", "default", "disabled"))),
              "", 0}));
    // Compared inside EXPECT_TRUE, so a mismatch is reported without printing the binary contents.
    EXPECT_TRUE(ReadFile(session.sim.ImageFile(1)) == bytes);
}

} // namespace
