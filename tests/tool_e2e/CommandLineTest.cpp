// SPDX-License-Identifier: Apache-2.0
// The network tool's command line as the program shows it: refusals and help
// end with status 1 before any connection, and a command file can carry the
// port and commands that run after those of the command line.
#include <gtest/gtest.h>

#include "tests/commandline/ToolHelpText.h"
#include "tests/e2e/E2eHarness.h"

namespace
{

// The refused runs print this line too, so every expected output in both tests starts with it.
const std::string Banner = "VORA version 1.80.5535\n";

// The exit status has no field here because the loop expects 1 for each case.
struct Refusal
{
    std::vector<std::string> args;
    std::string out; // after the banner (the notice line left out)
    std::string err;
};

TEST(ToolCommandLine, RefusalsAndHelpEndWithStatusOneBeforeConnecting)
{
    const std::string parser = "ERROR: parsing command line: ";
    // With "128,op" the node ID is refused first, and the parser's line then names only the text
    // before the comma, 128. A lone --reset is refused for its missing port, but next to
    // --help-all it needs none.
    const Refusal cases[] = {
        {{}, "Nothing to do. Use -h to get some help.\n", ""},
        {{"-h"}, tool_help::Help, ""},
        {{"--reset", "--help-all"}, tool_help::HelpAll, ""},
        {{"--reset"}, "No port name specified. Use -p\n", ""},
        {{"-p", "ttyUSB0", "-i"}, "", "ERROR: Port name is invalid. Use '/dev/<name>'\n"},
        {{"-p", "/dev/ttyUSB0", "--nosuch"}, "", parser + "Invalid option: --nosuch\n"},
        {{"-p", "/dev/ttyUSB0", "--nmt", "128,op"},
         "",
         "ERROR: Invalid node ID for nmt\n" + parser + "Invalid value for option --nmt: 128\n"},
        {{"-p", "/dev/ttyUSB0", "-c", "/no/such/file"},
         "",
         "ERROR: Failed to open command file /no/such/file\n"},
    };
    for (const Refusal& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        e2e::RunResult run = e2e::Run(e2e::ProgramPath("VORA"), c.args, 10);
        run.out = e2e::DropNoticeLine(run.out);
        EXPECT_TRUE(e2e::Matches(run, {Banner + c.out, c.err, 1}));
    }
}

TEST(ToolCommandLine, CommandFileCommandsRunAfterThoseOfTheCommandLine)
{
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start("device type 0x00020191\n"
                          "device identity 0x000001A3 0x00001234 0x00010002 0x12345678\n"));
    const std::string file = sim.TempDir() + "/commands";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The port stands only in this file, so the tool must have read it before it can connect. The
    // text also mixes a comment, a CRLF line end and an indented line, and the run must accept
    // them all.
    fprintf(f, "# read the vendor after the device type\n-p %s\r\n  -r 0x1018,1\n",
            sim.Port().c_str());
    // Closing flushes the buffered text; the tool started below could otherwise find the file
    // empty.
    fclose(f);

    // The -c stands before -r 0x1000,0, yet the read of 0x1000 is expected first and the file's
    // read of 0x1018 second.
    e2e::RunResult run =
        e2e::Run(e2e::ProgramPath("VORA"), {"-u", "-c", file, "-r", "0x1000,0"}, 30);
    run.out = e2e::DropNoticeLine(run.out);
    EXPECT_TRUE(e2e::Matches(run,
                             {Banner + "Connected to <port> at 115200 bps\n" +
                                  "Read from local object dictionary [0x1000,0x00]: 0x00020191\n"
                                  "Read from local object dictionary [0x1018,0x01]: 0x000001A3\n"
                                  "Disconnected from <port>\n",
                              "", 0},
                             sim.Port()));
}

} // namespace
