// SPDX-License-Identifier: Apache-2.0
// The front end of the command line: port name and rate options, the checks
// after the parse and their messages, and the command list it builds.
#include <gtest/gtest.h>
#include <string.h>

#include "common/ClosestOption.h"
#include "tests/common/CommandLineRun.h"
#include "tool/CommandLine.h"

namespace
{

const char PortInvalid[] = "ERROR: Port name is invalid. Use '/dev/<name>'\n";

struct FrontEndCase
{
    std::vector<std::string> args;
    ParseOutcome outcome;
    const char* portName; // expected after the parse; null = none
};

TEST(ToolFrontEnd, PortNameAndParserErrors)
{
    const FrontEndCase cases[] = {
        {{}, {false, "Nothing to do. Use -h to get some help.\n", ""}, nullptr},
        {{"-p", "/dev/ttyUSB0"}, {true, "", ""}, "/dev/ttyUSB0"},
        {{"-p=/dev/ttyUSB0"}, {true, "", ""}, "/dev/ttyUSB0"},
        {{"--port=/dev/ttyUSB0"}, {true, "", ""}, "/dev/ttyUSB0"},
        {{"--port", "/dev/"}, {true, "", ""}, "/dev/"},
        {{"-p", "/dev/a", "-p", "/dev/b"}, {true, "", ""}, "/dev/b"},
        {{"-p", "ttyUSB0"}, {false, "", PortInvalid}, "ttyUSB0"},
        {{"-p", "3"}, {false, "", PortInvalid}, "3"},
        {{"-p", "x/dev/ttyS0"}, {false, "", PortInvalid}, "x/dev/ttyS0"},
        {{"-p", "--reset"}, {false, "", PortInvalid}, "--reset"},
        {{"--reset"}, {false, "No port name specified. Use -p\n", ""}, nullptr},
        {{"-p/dev/ttyUSB0"},
         {false, "", "ERROR: parsing command line: Value required after option -p\n"},
         nullptr},
        {{"-p"},
         {false, "", "ERROR: parsing command line: Value required after option -p\n"},
         nullptr},
        {{"-p", "/dev/x", "--nosuch=5"},
         {false, "", "ERROR: parsing command line: Invalid option: --nosuch\n"},
         "/dev/x"},
        {{"-b", "115k", "-p", "/dev/x"},
         {false, "", "ERROR: parsing command line: Invalid value for option -b: 115k\n"},
         nullptr},
        // Everything after the first argument that is not an option is ignored.
        {{"-p", "/dev/x", "stray", "--nosuch"}, {true, "", ""}, "/dev/x"},
    };
    for (const FrontEndCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CommandLine line;
        ParseRunner<CommandLine> runner("VORA");
        EXPECT_EQ(runner.Run(line, c.args), c.outcome);
        if (c.portName == nullptr)
        {
            EXPECT_EQ(line.portName, nullptr);
        }
        else
        {
            ASSERT_NE(line.portName, nullptr);
            EXPECT_STREQ(line.portName, c.portName);
        }
    }
}

TEST(ToolFrontEnd, RateOptions)
{
    struct RateCase
    {
        std::vector<std::string> args;
        uint32_t baudRate;
        bool useSafeBaudRate;
    };
    const RateCase cases[] = {
        {{"-p", "/dev/x"}, 921600, false},
        {{"-p", "/dev/x", "-u", "-b", "500000"}, 500000, true},
        {{"-p", "/dev/x", "--baudrate=0x1C200"}, 115200, false},
        {{"-up", "/dev/x"}, 921600, true},
    };
    for (const RateCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CommandLine line;
        ParseRunner<CommandLine> runner("VORA");
        EXPECT_EQ(runner.Run(line, c.args), (ParseOutcome{true, "", ""}));
        EXPECT_EQ(line.baudRate, c.baudRate);
        EXPECT_EQ(line.useSafeBaudRate, c.useSafeBaudRate);
    }
}

std::vector<COMMANDS> ListedCommands(const CommandLine& line)
{
    std::vector<COMMANDS> commands;
    for (const _command* record = line.commandListHead; record != nullptr; record = record->next)
    {
        commands.push_back(record->command);
        if (record->next == nullptr)
        {
            EXPECT_EQ(record, line.commandListTail);
        }
    }
    return commands;
}

TEST(ToolCommandList, RecordsFollowTheOrderOfTheOptionsAndRepeat)
{
    CommandLine line;
    ParseRunner<CommandLine> runner("VORA");
    EXPECT_EQ(runner.Run(line, {"--reset", "-p", "/dev/x", "-i", "-d", "5", "--reset", "-s"}),
              (ParseOutcome{true, "", ""}));
    EXPECT_EQ(ListedCommands(line),
              (std::vector<COMMANDS>{CMD_RESET, CMD_INFO, CMD_DELAY, CMD_RESET, CMD_NODE_STATUS}));
}

TEST(ToolCommandList, AFailedCommandLeavesNoRecord)
{
    CommandLine line;
    ParseRunner<CommandLine> runner("VORA");
    runner.Run(line, {"-p", "/dev/x", "--reset", "--nmt", "5"});
    EXPECT_EQ(ListedCommands(line), (std::vector<COMMANDS>{CMD_RESET}));
}

TEST(ToolCommandList, EachParseStartsAfreshAndKeepsTheRates)
{
    CommandLine line;
    ParseRunner<CommandLine> runner("VORA");
    EXPECT_TRUE(runner.Run(line, {"-p", "/dev/x", "-u", "-b", "9600", "--reset", "-i"}).result);
    EXPECT_EQ(runner.Run(line, {"-p", "/dev/y", "-s"}), (ParseOutcome{true, "", ""}));
    EXPECT_EQ(ListedCommands(line), (std::vector<COMMANDS>{CMD_NODE_STATUS}));
    EXPECT_STREQ(line.portName, "/dev/y");
    EXPECT_EQ(line.baudRate, 9600u);
    EXPECT_TRUE(line.useSafeBaudRate);

    line.FreeCommandList();
    EXPECT_EQ(line.commandListHead, nullptr);
    EXPECT_EQ(line.commandListTail, nullptr);
}

// The name offered under "Invalid option": slips of a few letters and the
// unambiguous start of a name count; a name that exists, another word, an
// ambiguous start and the hidden options do not.
TEST(ClosestOption, SlipsAndStartsGetANameOtherWordsNone)
{
    const struct
    {
        const char* typed;
        const char* closest; // null: no hint
    } cases[] = {
        {"--node-stauts", "node-status"}, // two letters swapped
        {"--nodestatus", "node-status"},  // one left out
        {"--node-statuss", "node-status"},
        {"--limited-moniter=100", "limited-monitor"}, // the value is not looked at
        {"--hb-producer", "hb-producer-time"},        // the start of one name
        {"node-inf", "node-info"},
        {"--node-status", nullptr}, // exists: a wrong value, not a slip
        {"--node-", nullptr},       // the start of several names
        {"--flash", nullptr},
        {"--tx-cn", nullptr}, // hidden options are not offered
        {"--help-al", nullptr},
        {"--x", nullptr},
        {"--", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    CommandLine line;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed != nullptr ? c.typed : "(null)");
        const char* found = ClosestOption::Find(line.optionTable, c.typed);
        EXPECT_STREQ(found, c.closest);
    }
    // Names longer than the comparison holds are compared by their start.
    const std::string longName = "--" + std::string(500, 'n');
    EXPECT_EQ(ClosestOption::Find(line.optionTable, longName.c_str()), nullptr);
    EXPECT_EQ(ClosestOption::Find(nullptr, "--node-stauts"), nullptr);
}

} // namespace
