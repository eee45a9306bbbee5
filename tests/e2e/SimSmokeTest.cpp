// SPDX-License-Identifier: Apache-2.0
// VORAsim as a process: it prints its port, answers over it, serves one
// program after another and ends cleanly on SIGINT and SIGTERM.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace
{
// Runs the simulator as a child process and checks what its user sees: answers on the port,
// messages and exit status. The tests of a live process hold an e2e::Sim, start it from kScenario,
// talk to it or signal it, and then judge how it ends. Command-line checks go through e2e::Run
// instead, whose runs end by themselves and are compared as a whole: output, errors and status.
// LongOptions reduces the help text and the README to sets of names, and the help's set then
// drives one run per option.
typedef std::vector<unsigned char> Bytes;

// The tests expect these very numbers back: the type at index 0x1000, sub-index 0, and the second
// identity number at 0x1018, sub-index 2.
const char kScenario[] = "device type 0x00020191\n"
                         "device identity 0x000001A3 0x00001234 0x00010002 0x12345678\n";

TEST(SimProcess, PrintsItsPortAndAnswersReadsOnEachConnection)
{
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(kScenario));
    EXPECT_EQ(0u, sim.Port().find("/dev/pts/"));
    // Two programs one after the other: the port stays usable.
    std::vector<Bytes> packets;
    ASSERT_TRUE(e2e::Exchange(sim.Port(), {{'R', 0x00, 0x10, 0x00}}, &packets));
    ASSERT_EQ(1u, packets.size());
    // Index and value travel low byte first: 00 10 is index 0x1000, and 91 01 02 00 is 0x00020191.
    // The request's first four bytes come back at the head of the answer.
    EXPECT_EQ((Bytes{'R', 0x00, 0x10, 0x00, 0x00, 0x00, 0x91, 0x01, 0x02, 0x00}), packets[0]);
    ASSERT_TRUE(e2e::Exchange(sim.Port(), {{'R', 0x18, 0x10, 0x02}}, &packets));
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ((Bytes{'R', 0x18, 0x10, 0x02, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00}), packets[0]);

    // 0x52 is 'R'. Both requests stand in one trace, in order, which shows that the same process
    // served both connections.
    std::vector<std::string> sent = e2e::TracePayloads(sim.Trace(), "H>D", 'R');
    EXPECT_EQ((std::vector<std::string>{"52 00 10 00", "52 18 10 02"}), sent);
    // A clean end, and nothing on standard error (no sanitizer report either).
    EXPECT_EQ(0, sim.Stop());
    EXPECT_EQ("", sim.Errors());
}

TEST(SimProcess, EndsWithStatusZeroOnSigintAndSigterm)
{
    // Each signal needs a simulator of its own, since the first one ends the process.
    for (int signalNumber : {SIGINT, SIGTERM})
    {
        e2e::Sim sim;
        ASSERT_TRUE(sim.Start(kScenario));
        EXPECT_EQ(0, sim.Signal(signalNumber)) << signalNumber;
    }
}

TEST(SimProcess, RefusesABadScenarioNamingTheLine)
{
    e2e::Sim sim;
    EXPECT_FALSE(sim.Start("device type 0x1\nnode 5 bogus\n"));
    EXPECT_NE(std::string::npos, sim.Errors().find("scenario.scn:2: unknown node setting 'bogus'"));
    e2e::RunResult check =
        e2e::Run(e2e::ProgramPath("VORAsim"), {"--check", "-e", "node 200 status 5"}, 10);
    EXPECT_TRUE(e2e::Matches(
        check, {"", "VORAsim: node 200 status 5: expected a node ID (1 to 127)\n", 1}));
}

// The long options a text lists: help lines "  -t, --trace FILE", README
// table rows "| `-t`, `--trace FILE` |".
std::set<std::string> LongOptions(const std::string& text, const std::regex& pattern)
{
    std::set<std::string> options;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    {
        options.insert((*it)[1]);
    }
    return options;
}

TEST(SimProcess, EveryOptionOfTheHelpWorksAndTheReadmeListsTheSame)
{
    e2e::RunResult help = e2e::Run(e2e::ProgramPath("VORAsim"), {"--help"}, 10);
    EXPECT_EQ(0, help.status);
    EXPECT_EQ("", help.err);
    EXPECT_EQ(0u, help.out.find("Usage: VORAsim [options] [scenario-file]\n"));

    // A value each option takes, as a user would give it.
    const std::map<std::string, std::vector<std::string>> values = {
        {"--help", {}},
        {"--trace", {"/dev/null"}},
        {"--can-log", {"/dev/null"}},
        {"--images", {"/tmp"}},
        {"--xsdo-report", {"/dev/null"}},
        {"--bitrate", {"port"}},
        {"--turnaround-us", {"50"}},
        {"--usb-latency-ms", {"16"}},
        {"--set", {"node 3 status 0x05"}},
        {"--check", {}},
        {"--empty", {}},
    };
    // The leading newline and fixed indent keep out options merely mentioned inside a description.
    // Both "  -t, --trace FILE" and a line with six blanks before its long option match.
    const std::set<std::string> inHelp =
        LongOptions(help.out, std::regex("\n  (?:-[a-zA-Z], |    )(--[a-z-]+)"));
    std::ifstream file(e2e::ScenarioPath("../README.md"));
    std::stringstream readme;
    readme << file.rdbuf();
    const std::set<std::string> inReadme =
        LongOptions(readme.str(), std::regex("\n\\| (?:`-[a-zA-Z]`, )?`(--[a-z-]+)[ `]"));
    EXPECT_EQ(inHelp, inReadme);
    for (const std::string& option : inHelp)
    {
        auto value = values.find(option);
        ASSERT_NE(values.end(), value) << option << " is new: give it a value here";
        // With --check in front, each run ends by itself instead of serving a port. The option
        // --check is therefore given twice in its own round.
        std::vector<std::string> args = {"--check", option};
        args.insert(args.end(), value->second.begin(), value->second.end());
        e2e::RunResult r = e2e::Run(e2e::ProgramPath("VORAsim"), args, 10);
        EXPECT_TRUE(e2e::Matches(r, {option == "--help" ? help.out : "", "", 0})) << option;
    }
    e2e::RunResult unknown = e2e::Run(e2e::ProgramPath("VORAsim"), {"--tracing", "x"}, 10);
    EXPECT_TRUE(e2e::Matches(unknown, {"", "VORAsim: unknown option --tracing (see --help)\n", 1}));
    e2e::RunResult noValue = e2e::Run(e2e::ProgramPath("VORAsim"), {"--bitrate"}, 10);
    EXPECT_TRUE(e2e::Matches(noValue, {"", "VORAsim: --bitrate needs a value\n", 1}));
}
} // namespace
