// SPDX-License-Identifier: Apache-2.0
// A first-time user's commands against VORAsim started without a scenario:
// it serves the built-in default scenario, the same network as the shipped
// default.scn, and --empty gives the bare device that an empty scenario
// describes.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "tests/e2e/E2eHarness.h"
#include "tests/tool_e2e/SimulatedDevices.h"

namespace
{

const char kConnected[] = "VORA version 1.80.5535\nConnected to <port> at 921600 bps\n";
const char kDisconnected[] = "Disconnected from <port>\n";
const char kAssumingInfo[] = "No commands specified, assuming '-i' for info...\n";

// One line for each node of the range: the head, the node as "0x%2.2X" and
// the rest of the line.
std::string NodeLines(int first, int last, const std::string& head, const std::string& rest)
{
    std::string lines;
    for (int node = first; node <= last; ++node)
    {
        char number[8];
        snprintf(number, sizeof number, "0x%2.2X", node);
        lines += head + number + rest;
    }
    return lines;
}

// A command a new user tries first and what it gives.
struct FirstCommand
{
    std::vector<std::string> args;
    e2e::Expected expected;
};

// The tool's run against the simulator, the notice line dropped.
e2e::RunResult RunTool(const e2e::Sim& sim, const std::vector<std::string>& command)
{
    std::vector<std::string> args = {"-p", sim.Port()};
    args.insert(args.end(), command.begin(), command.end());
    e2e::RunResult result = e2e::Run(e2e::ProgramPath("VORA"), args, 30);
    result.out = e2e::DropNoticeLine(result.out);
    return result;
}

// Both simulators serve the same device: every command gives the same.
void ExpectBothServe(const e2e::Sim& first, const e2e::Sim& second,
                     const std::vector<FirstCommand>& commands)
{
    for (const FirstCommand& command : commands)
    {
        SCOPED_TRACE(command.args.empty() ? "(info)" : command.args[0]);
        EXPECT_TRUE(e2e::Matches(RunTool(first, command.args), command.expected, first.Port()));
        EXPECT_TRUE(e2e::Matches(RunTool(second, command.args), command.expected, second.Port()));
    }
}

std::string NotSeen(int first, int last)
{
    return NodeLines(first, last, "No information available for node ",
                     " - not yet seen on network?\n");
}

std::string Unknown(int first, int last)
{
    return NodeLines(first, last, "Node ", " status: Unknown\n");
}

TEST(FirstRun, WithoutAScenarioTheSimulatorServesTheDefaultNetwork)
{
    e2e::Sim builtIn;
    e2e::Sim file;
    ASSERT_TRUE(builtIn.StartFile(""));
    ASSERT_TRUE(file.StartFile(e2e::ScenarioPath("default.scn")));
    const std::string connected = kConnected;
    const std::vector<FirstCommand> commands = {
        {{},
         {std::string("VORA version 1.80.5535\n") + kAssumingInfo +
              "Connected to <port> at 921600 bps\n" + tool_e2e::kDefaultReport + kDisconnected,
          "", 0}},
        // The network is there: the I/O module, the drive and the sensor.
        {{"--net-info"}, {connected + tool_e2e::DefaultNetInfo() + kDisconnected, "", 0}},
        {{"--node-status"}, {connected + tool_e2e::kDefaultNodeStatus + kDisconnected, "", 0}},
        {{"--node-read", "3,0x6041,0"},
         {connected + "Read from node 0x03 object dictionary [0x6041,0x00]: 0x0237\n" +
              kDisconnected,
          "", 0}},
    };
    ExpectBothServe(builtIn, file, commands);
    EXPECT_EQ(0, builtIn.Stop());
    EXPECT_EQ("", builtIn.Errors());
}

TEST(FirstRun, EmptyServesTheBareDevice)
{
    e2e::Sim bare;
    e2e::Sim emptyFile;
    ASSERT_TRUE(bare.StartFile("", {"--empty"}));
    ASSERT_TRUE(emptyFile.Start(""));
    const std::string connected = kConnected;
    // No node but the device itself: every node of the range is unknown.
    const std::vector<FirstCommand> commands = {
        {{},
         {std::string("VORA version 1.80.5535\n") + kAssumingInfo +
              "Connected to <port> at 921600 bps\n" + tool_e2e::BareReport() + kDisconnected,
          "", 0}},
        {{"--net-info"},
         {connected + NotSeen(1, 0x7E) + kDisconnected,
          "ERROR: Cannot show information for VORA device. use --info instead\n", 0}},
        {{"--node-status"}, {connected + Unknown(1, 0x7F) + kDisconnected, "", 0}},
        {{"--node-read", "3,0x6041,0"},
         {connected + kDisconnected,
          "ERROR: Failed to read from node 0x03 object dictionary [0x6041,0x00]: 0x00001000\n"
          "ERROR: Node error: 0x0504\n",
          0}},
    };
    ExpectBothServe(bare, emptyFile, commands);
}

TEST(FirstRun, EmptyAndAScenarioFileExcludeEachOther)
{
    const e2e::RunResult both = e2e::Run(
        e2e::ProgramPath("VORAsim"), {"--check", "--empty", e2e::ScenarioPath("default.scn")}, 10);
    EXPECT_TRUE(e2e::Matches(both, {"", "VORAsim: --empty takes no scenario file\n", 1}));
    // The built-in scenario and the bare device both pass the check.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--check"}, {"--check", "--empty"}})
    {
        const e2e::RunResult check = e2e::Run(e2e::ProgramPath("VORAsim"), args, 10);
        EXPECT_TRUE(e2e::Matches(check, {"", "", 0})) << args.size();
    }
}

} // namespace
