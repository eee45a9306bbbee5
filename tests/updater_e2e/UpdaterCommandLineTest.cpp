// SPDX-License-Identifier: Apache-2.0
// The updater's command line as the program shows it: refusals and help end
// with status 1 before any connection is tried.
#include <gtest/gtest.h>

#include "tests/e2e/E2eHarness.h"
#include "tests/updater/UpdaterHelpText.h"

namespace
{

const std::string Banner = "VORAUpdater version 1.13.5535\n";

struct Expected
{
    std::vector<std::string> args;
    std::string out; // after the banner (the notice line left out)
    std::string err;
};

TEST(UpdaterCommandLine, RefusalsAndHelpEndWithStatusOneBeforeConnecting)
{
    const std::string parser = "ERROR: parsing command line: ";
    const Expected cases[] = {
        {{}, "Nothing to do. Use -h to get some help.\n", ""},
        {{"-i", "-h"}, updater_help::Help, ""},
        {{"--help-all"}, updater_help::HelpAll, ""},
        {{"-n", "5"}, "No port name specified. Use -p\n", ""},
        {{"-p", "COM3", "-i"}, "", "ERROR: Port name is invalid. Use '/dev/<name>'\n"},
        {{"-p", "/dev/ttyUSB0", "-l", "300"}, "", parser + "Invalid option: -l\n"},
        {{"-p", "/dev/ttyUSB0", "--node-id=x"},
         "",
         parser + "Invalid value for option --node-id: x\n"},
        {{"-p", "/dev/ttyUSB0", "-c", "/no/such/file"},
         "",
         "ERROR: Failed to open command file /no/such/file\n"},
    };
    for (const Expected& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        e2e::RunResult run = e2e::Run(e2e::ProgramPath("VORAUpdater"), c.args, 10);
        run.out = e2e::DropNoticeLine(run.out);
        EXPECT_TRUE(e2e::Matches(run, {Banner + c.out, c.err, 1}));
    }
}

} // namespace
