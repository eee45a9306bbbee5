// SPDX-License-Identifier: Apache-2.0
// A device that leaves the answer bytes after the type unused (zeros there,
// no echo of the request's address): both programs work against it exactly
// as against the simulator's echoing device.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/E2eHarness.h"

namespace
{
const char kPort[] = "PORT";
const char kImage[] = "IMAGE";

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct ProgramRun
{
    const char* program;
    std::vector<std::string> args; // after -p PORT
};

// The reports, every kind of request of the tool, and the updater's flash,
// configuration and report, one after the other on one simulator.
const ProgramRun kRuns[] = {
    {"VORA",
     {"-i", "--net-info", "--node-status", "--node-info", "3", "--tpdos", "2", "--rpdos", "2"}},
    {"VORA",
     {"-r",
      "0x1018,1",
      "-w",
      "0x5F01,5,2,500",
      "--node-read",
      "3,0x1000,0",
      "--node-write",
      "2,0x6200,1,1,0x0F",
      "--node-read",
      "2,0x6200,1",
      "--keep-nodes-op",
      "yes",
      "--use-cache",
      "no",
      "--nmt",
      "2,op",
      "--rescan",
      "4",
      "--tx-can",
      "0x123,2,0x11,0x22",
      "--reset"}},
    {"VORAUpdater", {"-f", kImage, "-n", "5", "-r", "250"}},
    {"VORAUpdater", {"-i"}},
};

// Everything the runs printed, the port and the image written as words, and
// the answers to the local reads the device sent.
struct Outcome
{
    std::string printed;
    std::vector<std::string> readAnswers;
};

Outcome RunAll(bool echo)
{
    e2e::Sim sim;
    std::vector<std::string> simArgs;
    if (!echo)
        simArgs = {"--set", "device echo no"};
    EXPECT_TRUE(sim.StartFile(e2e::ScenarioPath("default.scn"), simArgs));
    const std::string image = sim.TempDir() + "/image.bin";
    std::ofstream(image, std::ios::binary) << std::string(100, '\x5A');
    Outcome outcome;
    for (const ProgramRun& run : kRuns)
    {
        std::vector<std::string> args = {"-p", sim.Port()};
        for (const std::string& arg : run.args)
            args.push_back(arg == kImage ? image : arg);
        e2e::RunResult result = e2e::Run(e2e::ProgramPath(run.program), args, 30);
        outcome.printed +=
            Replace(Replace(result.out + result.err, sim.Port(), kPort), image, kImage) +
            "status " + std::to_string(result.status) + "\n";
    }
    outcome.readAnswers = e2e::TracePayloads(sim.Trace(), "D>H", 'R');
    return outcome;
}

TEST(DeviceWithoutEcho, EveryProgramWorksAsAgainstAnEchoingDevice)
{
    const Outcome echoing = RunAll(true);
    const Outcome silent = RunAll(false);
    EXPECT_EQ(echoing.printed, silent.printed);
    EXPECT_EQ(std::string::npos, echoing.printed.find("ERROR")) << echoing.printed;
    EXPECT_NE(std::string::npos, echoing.printed.find("Update completed.\n"));
    // The answers really differ: the echo, or zeros, after the type.
    ASSERT_FALSE(silent.readAnswers.empty());
    ASSERT_EQ(echoing.readAnswers.size(), silent.readAnswers.size());
    for (size_t i = 0; i < silent.readAnswers.size(); ++i)
    {
        EXPECT_EQ("52 00 00 00", silent.readAnswers[i].substr(0, 11)) << silent.readAnswers[i];
        EXPECT_NE(silent.readAnswers[i], echoing.readAnswers[i]);
    }
}
} // namespace
