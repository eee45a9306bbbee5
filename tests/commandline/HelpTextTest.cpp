// SPDX-License-Identifier: Apache-2.0
// The help options print the usage lines and the option list, and end the
// parse with false so that nothing runs.
#include <gtest/gtest.h>

#include "tests/commandline/ToolHelpText.h"
#include "tests/common/CommandLineRun.h"
#include "tool/CommandLine.h"

namespace
{

using tool_help::Help;
using tool_help::HelpAll;

struct HelpCase
{
    std::vector<std::string> args;
    std::string out;
};

TEST(ToolHelp, PrintsTheOptionListAndRefusesToRun)
{
    const HelpCase cases[] = {
        {{"-h"}, Help},
        {{"--help"}, Help},
        {{"-?"}, Help},
        {{"--help-all"}, HelpAll},
        // The parse stops at a help option: what follows is never looked at.
        {{"-h", "--nosuch"}, Help},
        {{"-p", "/dev/ttyUSB0", "--help-all", "-c", "/no/such/file"}, HelpAll},
    };
    for (const HelpCase& c : cases)
    {
        SCOPED_TRACE(c.args[0]);
        CommandLine line;
        ParseRunner<CommandLine> runner("VORA");
        EXPECT_EQ(runner.Run(line, c.args), (ParseOutcome{false, c.out, ""}));
    }
}

TEST(ToolHelp, CommandsBeforeTheHelpOptionAreParsedButDoNotRun)
{
    CommandLine line;
    ParseRunner<CommandLine> runner("VORA");
    EXPECT_EQ(runner.Run(line, {"--reset", "-h"}), (ParseOutcome{false, Help, ""}));
    ASSERT_NE(line.commandListHead, nullptr);
    EXPECT_EQ(line.commandListHead->command, CMD_RESET);
}

TEST(ToolHelp, AnUnknownOptionBeforeTheHelpOptionIsAnError)
{
    CommandLine line;
    ParseRunner<CommandLine> runner("VORA");
    EXPECT_EQ(runner.Run(line, {"--nosuch", "-h"}),
              (ParseOutcome{false, "", "ERROR: parsing command line: Invalid option: --nosuch\n"}));
}

} // namespace
