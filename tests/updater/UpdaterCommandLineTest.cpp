// SPDX-License-Identifier: Apache-2.0
// The updater's command line: its help text, the values of its command
// options and the records they become.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/common/CommandLineRun.h"
#include "tests/updater/UpdaterHelpText.h"
#include "updater/CommandLine.h"

namespace
{

using updater_help::Help;
using updater_help::HelpAll;

// Builds the whole stderr line of a refusal by the option parser, so the cases below hold just the
// message. Errors without this prefix, such as the one for a bad port name, are written out in
// full.
std::string Parser(const std::string& message)
{
    return "ERROR: parsing command line: " + message + "\n";
}

// Help counts as a stop, not a success: the outcome is false although the text goes to stdout and
// stderr stays empty. A valid port is given too, and it does not keep the help from ending the
// parse.
TEST(UpdaterHelp, PrintsTheOptionListWithTheProgramName)
{
    const struct
    {
        const char* option;
        std::string out;
    } cases[] = {
        {"-h", Help},
        {"-?", Help},
        {"--help-all", HelpAll},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.option);
        CommandLine line;
        ParseRunner<CommandLine> runner("VORAUpdater");
        EXPECT_EQ(runner.Run(line, {"-p", "/dev/x", c.option}), (ParseOutcome{false, c.out, ""}));
    }
}

// Parses into one line object that the tests share across several Run calls. The loops expect
// exactly the records of the latest parse, so each parse has to start from an empty command list.
class UpdaterCommands : public testing::Test
{
protected:
    ParseOutcome Run(const std::vector<std::string>& args) { return runner.Run(line, args); }

    // Walks the linked list from its head, so the records come in the order in which they will be
    // compared. The pointers lead to the line's own nodes, not to copies, so the tests collect
    // them anew after each Run.
    std::vector<const _command*> Records() const
    {
        std::vector<const _command*> records;
        for (const _command* r = line.commandListHead; r != nullptr; r = r->next)
        {
            records.push_back(r);
        }
        return records;
    }

    ScratchFolder folder;
    CommandLine line;
    ParseRunner<CommandLine> runner{"VORAUpdater"};
};

// The parse does not check the ranges that the help text names: 0 and 0x80 (8 * 16 = 128) lie just
// outside 1-127, and 800 is not a listed bitrate, yet all are stored.
TEST_F(UpdaterCommands, NumbersAreStoredAsTyped)
{
    const struct
    {
        std::vector<std::string> args;
        COMMANDS command;
        uint32_t number;
    } cases[] = {
        {{"-n", "5"}, CMD_NODE_ID, 5},         {{"--node-id", "0x80"}, CMD_NODE_ID, 128},
        {{"-n", "0"}, CMD_NODE_ID, 0},         {{"-r", "800"}, CMD_BITRATE, 800},
        {{"--bitrate=100"}, CMD_BITRATE, 100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The port comes first in every case because a command without one is refused with "No
        // port name specified".
        std::vector<std::string> args = {"-p", "/dev/x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(args), (ParseOutcome{true, "", ""}));
        // The port option leaves no record of its own, so one command gives one record. ASSERT
        // ends the test here, since indexing an empty vector below would be undefined.
        ASSERT_EQ(Records().size(), 1u);
        EXPECT_EQ(Records()[0]->command, c.command);
        EXPECT_EQ(Records()[0]->number, c.number);
    }
}

// The parse takes whatever fits the eight bits of lssSetting, beyond the 0 and 1 of the help text.
// Values above 1 are turned down later, when the commands are run.
TEST_F(UpdaterCommands, LssValuesUpTo255PassTheParse)
{
    const struct
    {
        const char* value;
        uint8_t lssSetting;
    } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"0xFF", 255}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Run({"-p", "/dev/x", "-l", c.value}), (ParseOutcome{true, "", ""}));
        ASSERT_EQ(Records().size(), 1u);
        EXPECT_EQ(Records()[0]->command, CMD_LSS);
        EXPECT_EQ(Records()[0]->lssSetting, c.lssSetting);
    }
}

// 256 is one more than eight bits hold and is reported as an invalid option, without the value;
// text that is no number is reported with it. 4294967296 is 2^32, one more than a uint32_t holds.
// The option is named as typed, short or long.
TEST_F(UpdaterCommands, RefusedValues)
{
    const struct
    {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-l", "256"}, Parser("Invalid option: -l")},
        {{"--lss", "300"}, Parser("Invalid option: --lss")},
        {{"-l", "one"}, Parser("Invalid value for option -l: one")},
        {{"-n", "abc"}, Parser("Invalid value for option -n: abc")},
        {{"-r", "4294967296"}, Parser("Value too large for option -r: 4294967296")},
        {{"-f"}, Parser("Value required after option -f")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"-p", "/dev/x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(args), (ParseOutcome{false, "", c.err}));
    }
}

// Each spelling adds a record, even with 0 or junk as its value, so three options give three
// records.
TEST_F(UpdaterCommands, InfoIgnoresItsValue)
{
    EXPECT_EQ(Run({"-p", "/dev/x", "--info=0", "-i", "--info=junk"}), (ParseOutcome{true, "", ""}));
    ASSERT_EQ(Records().size(), 3u);
    for (const _command* record : Records())
    {
        EXPECT_EQ(record->command, CMD_INFO);
    }
}

TEST_F(UpdaterCommands, ImagePathsAreResolvedWhenParsed)
{
    folder.Write("firmware.bin", "image");
    ASSERT_EQ(mkdir((folder.path / "sub").c_str(), 0700), 0);
    // The target of a symlink is relative to the folder that holds the link, so sub/link.bin leads
    // to firmware.bin one level up.
    ASSERT_EQ(symlink("../firmware.bin", (folder.path / "sub" / "link.bin").c_str()), 0);
    const std::string commands = folder.Write("commands", "-f firmware.bin\n-d sub/link.bin\n");

    char startedIn[PATH_MAX];
    ASSERT_NE(getcwd(startedIn, sizeof startedIn), nullptr);
    // Relative names are resolved against the current directory, so the parse has to run inside
    // the scratch folder.
    ASSERT_EQ(chdir(folder.path.c_str()), 0);
    // Shows that the folder part is resolved even when the file is missing:
    // folder-link/missing.bin becomes sub/missing.bin.
    ASSERT_EQ(symlink("sub", (folder.path / "folder-link").c_str()), 0);
    const ParseOutcome outcome =
        Run({"-p", "/dev/x", "-d", "missing.bin", "-f", "folder-link/missing.bin", "-d",
             "no-folder/../missing.bin", "-f", "/no-folder/missing.bin", "--flashdata=", "-f",
             "sub/../sub/link.bin", "-c", commands});
    // Goes back before the checks, so that a failing ASSERT below does not leave later tests in
    // the scratch folder.
    ASSERT_EQ(chdir(startedIn), 0);

    EXPECT_EQ(outcome, (ParseOutcome{true, "", ""}));
    const std::string firmware = (folder.path / "firmware.bin").string();
    // Command line records come first, then the two from the command file, which is processed
    // last.
    const struct
    {
        COMMANDS command;
        std::string filePath;
    } expected[] = {
        // A file that cannot be found is named by its full path: the command
        // reports it.
        {CMD_FLASHDATA, (folder.path / "missing.bin").string()},
        {CMD_FLASHFIRMWARE, (folder.path / "sub" / "missing.bin").string()},
        // A folder that cannot be found either: the name joined to the
        // current directory, unresolved.
        {CMD_FLASHDATA, (folder.path / "no-folder/../missing.bin").string()},
        {CMD_FLASHFIRMWARE, "/no-folder/missing.bin"},
        // No name at all does not become the current directory.
        {CMD_FLASHDATA, ""},
        {CMD_FLASHFIRMWARE, firmware},
        {CMD_FLASHFIRMWARE, firmware},
        {CMD_FLASHDATA, firmware},
    };
    const std::vector<const _command*> records = Records();
    // Six options on the command line and two in the file make 8. The loop indexes the expected
    // array by the record count, so a longer list must stop here.
    ASSERT_EQ(records.size(), 8u);
    for (size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i]->command, expected[i].command);
        EXPECT_EQ(records[i]->filePath, expected[i].filePath);
    }
}

TEST_F(UpdaterCommands, FrontEndChecksAreThoseOfTheNetworkTool)
{
    EXPECT_EQ(Run({}), (ParseOutcome{false, "Nothing to do. Use -h to get some help.\n", ""}));
    EXPECT_EQ(Run({"-i"}), (ParseOutcome{false, "No port name specified. Use -p\n", ""}));
    EXPECT_EQ(Run({"-p", "COM3", "-i"}),
              (ParseOutcome{false, "", "ERROR: Port name is invalid. Use '/dev/<name>'\n"}));
    // The port is found only in the command file, so the check for a missing port has to wait
    // until that file is read. Its -i gives the single record.
    EXPECT_EQ(Run({"-u", "-b", "57600", "-c", folder.Write("commands", "-p /dev/ttyS1 -i\n")}),
              (ParseOutcome{true, "", ""}));
    EXPECT_STREQ(line.portName, "/dev/ttyS1");
    EXPECT_EQ(line.baudRate, 57600u);
    EXPECT_TRUE(line.useSafeBaudRate);
    ASSERT_EQ(Records().size(), 1u);
}

} // namespace
