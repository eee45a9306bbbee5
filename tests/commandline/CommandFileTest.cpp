// SPDX-License-Identifier: Apache-2.0
// Command files: which lines count, how they are split, where their
// commands go in the list, and what a file that cannot be used prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/common/CommandLineRun.h"
#include "tool/CommandLine.h"

namespace
{

// The message for a command file that cannot be opened. The caller passes the path as the message
// shows it, which for a symbolic link is the target and not the name given.
std::string OpenFailure(const std::string& path)
{
    return "ERROR: Failed to open command file " + path + "\n";
}

// GoogleTest builds a new fixture for each test, so tests do not see each other's files or
// commands. Within one test all runs parse into the same CommandLine, and the loops below hold
// only if a parse drops the commands and port of the run before.
class CommandFile : public testing::Test
{
protected:
    ParseOutcome Run(const std::vector<std::string>& args) { return runner.Run(line, args); }

    // The file's content with the port on its first line.
    ParseOutcome RunFile(const std::string& content)
    {
        // The command line here has no -p, so the content must set the port itself or the parse is
        // refused.
        return Run({"-c", folder.Write("commands", content)});
    }

    // Copies the list from its head in link order, so comparing the result checks the order of the
    // commands as well as their number.
    std::vector<COMMANDS> Commands() const
    {
        std::vector<COMMANDS> commands;
        for (const _command* r = line.commandListHead; r != nullptr; r = r->next)
        {
            commands.push_back(r->command);
        }
        return commands;
    }

    ScratchFolder folder;
    CommandLine line;
    ParseRunner<CommandLine> runner{"VORA"};
};

// The whole literal, NUL bytes included.
template <size_t Size> std::string WithNul(const char (&text)[Size])
{
    // Size counts the literal's closing NUL, hence the minus one: "a\0b" has Size 4 and gives 3
    // characters. Building the string from the pointer alone would stop at the first NUL.
    return std::string(text, Size - 1);
}

// Success with both output texts empty, so a stray warning fails the comparison too.
const ParseOutcome Accepted = {true, "", ""};

// The -s stands after -c and still comes ahead of the file's --reset: the file's commands are not
// inserted where -c appears.
TEST_F(CommandFile, ItsCommandsFollowEveryCommandOfTheCommandLine)
{
    const std::string file = folder.Write("commands", "-p /dev/ttyS1\n--reset\n");
    EXPECT_EQ(Run({"--info", "-c", file, "-s"}), Accepted);
    EXPECT_STREQ(line.portName, "/dev/ttyS1");
    EXPECT_EQ(Commands(), (std::vector<COMMANDS>{CMD_INFO, CMD_NODE_STATUS, CMD_RESET}));
}

struct LineCase
{
    const char* name;
    // A std::string and not a plain pointer, because one case has NUL bytes inside.
    std::string content;
    std::vector<COMMANDS> commands;
    // Null when the file sets no port; the /dev/ttyS9 of the command line must then remain.
    const char* portName;
};

TEST_F(CommandFile, LinesThatCountAndHowTheyAreSplit)
{
    // 7 characters of --reset and 248 spaces make 255, exactly one piece, so --info begins the
    // next piece whole. With one space fewer its first dash would end up in the first piece.
    const std::string longLine = "--reset" + std::string(248, ' ') + "--info";
    const LineCase cases[] = {
        {"comments and blank lines",
         "# -p /dev/ttyS0\n\n  \t\n   -p /dev/ttyS1\nx --reset\n",
         {},
         "/dev/ttyS1"},
        {"Windows line ends",
         "-p /dev/ttyS1\r\n--reset \r\n-s\r\n",
         {CMD_RESET, CMD_NODE_STATUS},
         "/dev/ttyS1"},
        {"runs of spaces", "-p    /dev/ttyS1   --node-info   5\n", {CMD_NODE_INFO}, "/dev/ttyS1"},
        {"no final line end", "-p /dev/ttyS1\n--reset", {CMD_RESET}, "/dev/ttyS1"},
        {"empty file", "", {}, nullptr},
        // A line is read in pieces of 255 characters; the rest counts as a
        // line of its own.
        {"long line", "-p /dev/ttyS1\n" + longLine + "\n", {CMD_RESET, CMD_INFO}, "/dev/ttyS1"},
        {"binary bytes",
         WithNul("-p /dev/ttyS1\n\x01\x02\xff\xfe\n--reset\0 --info\n-s\n"),
         {CMD_RESET, CMD_NODE_STATUS},
         "/dev/ttyS1"},
        {"non-option token ends the options", "-p /dev/ttyS1 stray\n--reset\n", {}, "/dev/ttyS1"},
        {"help ends the options without output", "-p /dev/ttyS1\n-h\n--reset\n", {}, "/dev/ttyS1"},
        {"a command file inside a command file",
         "-p /dev/ttyS1 -c /no/such/file\n--reset\n",
         {CMD_RESET},
         "/dev/ttyS1"},
    };
    for (const LineCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = folder.Write("commands", c.content);
        // The port of the command line counts unless the file gives one.
        EXPECT_EQ(Run({"-p", "/dev/ttyS9", "-c", file}), Accepted);
        EXPECT_STREQ(line.portName, c.portName != nullptr ? c.portName : "/dev/ttyS9");
        EXPECT_EQ(Commands(), c.commands);
    }
}

TEST_F(CommandFile, AValueOnALineOfItsOwnIsLost)
{
    // --node-info then takes the next option as its value.
    EXPECT_EQ(RunFile("-p /dev/ttyS1 --node-info\n5\n--reset\n"),
              (ParseOutcome{false, "",
                            "ERROR: parsing command file: Invalid value for option --node-info: "
                            "--reset\n"
                            "Hint: the option is on line 1 of " +
                                folder.path.string() + "/commands\n"}));
}

TEST_F(CommandFile, AnErrorNamesTheLineOfTheOptionThatFailed)
{
    const std::string longComment = "# " + std::string(300, 'x') + "\n";
    const struct
    {
        std::string content;
        std::string err; // ahead of the line hint
        unsigned line;
    } cases[] = {
        // Blank and comment lines count; Windows line ends too.
        {"-p /dev/ttyS1\r\n\n# node 128 is no node\n  --nmt 128,op\n",
         "ERROR: Invalid node ID for nmt\n"
         "ERROR: parsing command file: Invalid value for option --nmt: 128\n",
         4},
        // A line longer than the read buffer is still one line.
        {"-p /dev/ttyS1\n" + longComment + "--reset --hb-producer-time 70000\n",
         "ERROR: Time above 65535 ms for hb-producer-time\n"
         "ERROR: parsing command file: Value too large for option --hb-producer-time: 70000\n",
         3},
        {"-p /dev/ttyS1 --reset\n-s --node-stauts\n",
         "ERROR: parsing command file: Invalid option: --node-stauts\n"
         "Hint: did you mean --node-status?\n",
         2},
        {"--reset\n-x\n", "ERROR: parsing command file: Invalid option: -x\n", 2},
    };
    // The last case has no port at all, yet the bad option is what gets reported: it is found
    // before the missing port is.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.content);
        const std::string file = folder.Write("commands", c.content);
        EXPECT_EQ(Run({"-c", file}),
                  (ParseOutcome{false, "",
                                c.err + "Hint: the option is on line " + std::to_string(c.line) +
                                    " of " + file + "\n"}));
    }
}

TEST_F(CommandFile, FilesThatCannotBeUsed)
{
    const std::string folderName = folder.path.string();
    // The link points at the scratch folder itself. An assertion, because without the link its
    // case would test a missing file instead.
    ASSERT_EQ(symlink(folderName.c_str(), (folder.path / "link").c_str()), 0);
    // The files are written while this table is built, before the first run, so each needs a name
    // of its own. The last two cases carry no line hint, as their errors concern the port and not
    // an option that failed to parse.
    const struct
    {
        std::vector<std::string> args;
        ParseOutcome outcome;
    } cases[] = {
        {{"-p", "/dev/x", "-c", folderName + "/missing"},
         {false, "", OpenFailure(folderName + "/missing")}},
        {{"-p", "/dev/x", "-c", "relative/missing"}, {false, "", OpenFailure("relative/missing")}},
        // A folder is no file; the message names it as resolved.
        {{"-p", "/dev/x", "-c", folderName + "/link"}, {false, "", OpenFailure(folderName)}},
        // So is a device, which might never end.
        {{"-p", "/dev/x", "-c", "/dev/zero"}, {false, "", OpenFailure("/dev/zero")}},
        {{"-p", "/dev/x", "-c", folder.Write("bad", "--nosuch\n")},
         {false, "",
          "ERROR: parsing command file: Invalid option: --nosuch\n"
          "Hint: the option is on line 1 of " +
              folderName + "/bad\n"}},
        {{"-c", folder.Write("portless", "--reset\n")},
         {false, "No port name specified. Use -p\n", ""}},
        {{"-c", folder.Write("badport", "-p ttyS1\n")},
         {false, "", "ERROR: Port name is invalid. Use '/dev/<name>'\n"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(Run(c.args), c.outcome);
    }
}

// The port takes 2 words and the resets 1000, together 1002, which is 2 too many. The parse still
// succeeds and only warns.
TEST_F(CommandFile, OnlyTheFirstThousandTokensAreUsed)
{
    std::string content = "-p /dev/ttyS1\n";
    for (unsigned i = 0; i < 1000; ++i)
    {
        content += "--reset\n";
    }
    const std::string file = folder.Write("commands", content);
    EXPECT_EQ(Run({"-c", file}),
              (ParseOutcome{true, "",
                            "WARNING: Only the first 1000 words of command file " + file +
                                " are used\n"}));
    // 1000 words less the 2 for the port leave 998 resets.
    EXPECT_EQ(Commands().size(), 998u);
    // The last slot must hold a word as well, which shows that the limit does not cut one short.
    EXPECT_EQ(line.commandFileArgs[CommandLineCore::CommandFileSlots - 1], std::string("--reset"));
}

// The other side of the limit: 2 words for the port and 499 times 2 for "-d 1" make exactly 1000.
TEST_F(CommandFile, ExactlyAThousandTokensAreUsedWithoutAWarning)
{
    std::string content = "-p /dev/ttyS1\n";
    for (unsigned i = 0; i < 499; ++i)
    {
        content += "-d 1\n";
    }
    EXPECT_EQ(RunFile(content), Accepted);
    EXPECT_EQ(Commands().size(), 499u);
}

// --reset=0 adds no command and does not cancel the file's --reset, so the single CMD_RESET comes
// from the file. The second run must again show one and not two, which proves that the first run's
// list is gone.
TEST_F(CommandFile, ParsingAgainReadsTheFileAfresh)
{
    const std::string file = folder.Write("commands", "-p /dev/ttyS1 --reset\n");
    EXPECT_EQ(Run({"-c", file, "--reset=0"}), Accepted);
    EXPECT_EQ(Commands(), (std::vector<COMMANDS>{CMD_RESET}));
    EXPECT_EQ(Run({"-c", file, "--reset=0", "-i"}), Accepted);
    EXPECT_EQ(Commands(), (std::vector<COMMANDS>{CMD_INFO, CMD_RESET}));
    EXPECT_STREQ(line.portName, "/dev/ttyS1");
}

} // namespace
