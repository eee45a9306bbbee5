// SPDX-License-Identifier: Apache-2.0
// A first-time user's commands against VORAsim started without a scenario:
// it serves the built-in default scenario, the same network as the shipped
// default.scn, and --empty gives the bare device that an empty scenario
// describes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/E2eHarness.h"

namespace
{

// The commands a new user tries first: the device report, the network and
// the node statuses.
const std::vector<std::vector<std::string>> kFirstCommands = {
    {}, {"--net-info"}, {"--node-status"}, {"--node-read", "3,0x6041,0"}};

// The tool's run against the simulator, with the port's name taken out so
// that runs against two simulators compare.
e2e::RunResult RunTool(const e2e::Sim& sim, const std::vector<std::string>& command)
{
    std::vector<std::string> args = {"-p", sim.Port()};
    args.insert(args.end(), command.begin(), command.end());
    e2e::RunResult result = e2e::Run(e2e::ProgramPath("VORA"), args, 30);
    for (std::string* text : {&result.out, &result.err})
    {
        for (size_t at; (at = text->find(sim.Port())) != std::string::npos;)
            text->replace(at, sim.Port().size(), "PORT");
    }
    return result;
}

void ExpectSameRuns(e2e::Sim& first, e2e::Sim& second, const std::vector<std::string>& command)
{
    const e2e::RunResult a = RunTool(first, command);
    const e2e::RunResult b = RunTool(second, command);
    const std::string what = command.empty() ? "(info)" : command[0];
    EXPECT_EQ(b.out, a.out) << what;
    EXPECT_EQ(b.err, a.err) << what;
    EXPECT_EQ(b.status, a.status) << what;
}

TEST(FirstRun, WithoutAScenarioTheSimulatorServesTheDefaultNetwork)
{
    e2e::Sim builtIn;
    e2e::Sim file;
    ASSERT_TRUE(builtIn.StartFile(""));
    ASSERT_TRUE(file.StartFile(e2e::ScenarioPath("default.scn")));
    for (const std::vector<std::string>& command : kFirstCommands)
        ExpectSameRuns(builtIn, file, command);

    // The network is there: the first node report shows the I/O module.
    const e2e::RunResult net = RunTool(builtIn, {"--net-info"});
    EXPECT_NE(std::string::npos, net.out.find("Node 0x02: Device type 0x000F0191\n")) << net.out;
    EXPECT_EQ(0, builtIn.Stop());
    EXPECT_EQ("", builtIn.Errors());
}

TEST(FirstRun, EmptyServesTheBareDevice)
{
    e2e::Sim bare;
    e2e::Sim emptyFile;
    ASSERT_TRUE(bare.StartFile("", {"--empty"}));
    ASSERT_TRUE(emptyFile.Start(""));
    for (const std::vector<std::string>& command : kFirstCommands)
        ExpectSameRuns(bare, emptyFile, command);

    const e2e::RunResult net = RunTool(bare, {"--net-info"});
    EXPECT_EQ(std::string::npos, net.out.find("Device type")) << net.out;
}

TEST(FirstRun, EmptyAndAScenarioFileExcludeEachOther)
{
    const e2e::RunResult both = e2e::Run(
        e2e::ProgramPath("VORAsim"), {"--check", "--empty", e2e::ScenarioPath("default.scn")}, 10);
    EXPECT_EQ(1, both.status);
    EXPECT_EQ("", both.out);
    EXPECT_EQ("VORAsim: --empty takes no scenario file\n", both.err);
    // The built-in scenario and the bare device both pass the check.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--check"}, {"--check", "--empty"}})
    {
        const e2e::RunResult check = e2e::Run(e2e::ProgramPath("VORAsim"), args, 10);
        EXPECT_EQ(0, check.status) << args.size();
        EXPECT_EQ("", check.err) << args.size();
    }
}

} // namespace
