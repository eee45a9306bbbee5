// SPDX-License-Identifier: Apache-2.0
// The second line under an error that says what to do: the group to join
// for a port the user may not open, the ports that exist for a wrong name,
// the option meant by a mistyped one, the line of a command file that holds
// the failed option; and a command file read from standard input.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/common/PortHintText.h"
#include "tests/e2e/E2eHarness.h"
#include "tests/tool_e2e/SimulatedDevices.h"

namespace
{

const std::string Banner = "VORA version 1.80.5535\n";
// The account a refused open is tried under when the tests run as root,
// whom no file mode refuses.
const char NobodyId[] = "65534";

// The run's output without the notice line, its errors and its status.
void ExpectRun(e2e::RunResult run, const std::string& out, const std::string& err, int status)
{
    run.out = e2e::DropNoticeLine(run.out);
    EXPECT_TRUE(e2e::Matches(run, {out, err, status}));
}

TEST(ErrorHints, APortTheUserMayNotOpenPointsToTheDialoutGroup)
{
    // A port node under /dev that refuses the user: a file of mode 0600 that
    // another user owns, in a folder of /dev/shm.
    char folder[] = "/dev/shm/vora-hint-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ASSERT_EQ(chmod(folder, 0755), 0);
    const std::string port = std::string(folder) + "/ttyUSB0";
    std::ofstream(port).put('\0');
    std::vector<std::string> args = {e2e::ProgramPath("VORA"), "-p", port, "-i"};
    std::string program = args[0];
    if (geteuid() == 0)
    {
        ASSERT_EQ(chmod(port.c_str(), 0600), 0);
        args.insert(args.begin(), {std::string("--reuid=") + NobodyId,
                                   std::string("--regid=") + NobodyId, "--clear-groups", "--"});
        program = "/usr/bin/setpriv";
    }
    else
    {
        ASSERT_EQ(chmod(port.c_str(), 0), 0);
        args.erase(args.begin());
    }
    const e2e::RunResult run = e2e::Run(program, args, 10);
    unlink(port.c_str());
    rmdir(folder);
    ExpectRun(run, Banner,
              "ERROR: 13 opening " + port +
                  ": Permission denied\n"
                  "Hint: serial ports belong to the group dialout; join it with "
                  "'sudo usermod -aG dialout \"$USER\"' and log in again "
                  "(user guide: \"Permissions: the dialout group\")\n"
                  "ERROR: Failed to connect to " +
                  port + "\n",
              1);
}

TEST(ErrorHints, APortThatDoesNotExistListsThoseThatDo)
{
    // Which ports exist is this machine's matter; the hint's wording is
    // fixed by the port-hint tests.
    const std::string port = "/dev/ttyUSB-vora-none";
    const e2e::RunResult run = e2e::Run(e2e::ProgramPath("VORA"), {"-p", port, "-s"}, 10);
    ExpectRun(run, Banner,
              "ERROR: 2 opening " + port + ": No such file or directory\n" + PortHintText(ENOENT) +
                  "ERROR: Failed to connect to " + port + "\n",
              1);
    EXPECT_NE(PortHintText(ENOENT), "");
}

TEST(ErrorHints, AMistypedOptionGetsTheNearestName)
{
    const std::string parser = "ERROR: parsing command line: Invalid option: ";
    const struct
    {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-p", "/dev/x", "--node-stauts"},
         parser + "--node-stauts\nHint: did you mean --node-status?\n"},
        {{"-p", "/dev/x", "--netinfo"}, parser + "--netinfo\nHint: did you mean --net-info?\n"},
        {{"--limited-moniter=100", "-p", "/dev/x"},
         parser + "--limited-moniter\nHint: did you mean --limited-monitor?\n"},
        {{"-p", "/dev/x", "--hb-producer"},
         parser + "--hb-producer\nHint: did you mean --hb-producer-time?\n"},
        // The start of more than one option names none of them.
        {{"-p", "/dev/x", "--node-"}, parser + "--node-\n"},
        // Nothing near enough, and hidden options are not offered.
        {{"-p", "/dev/x", "--flash"}, parser + "--flash\n"},
        {{"-p", "/dev/x", "--tx-cn"}, parser + "--tx-cn\n"},
        {{"-p", "/dev/x", "-x"}, "ERROR: parsing command line: Invalid option: -x\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ExpectRun(e2e::Run(e2e::ProgramPath("VORA"), c.args, 10), Banner, c.err, 1);
    }
    // The updater's options are its own.
    ExpectRun(
        e2e::Run(e2e::ProgramPath("VORAUpdater"), {"-p", "/dev/x", "--flashfirmwre", "f"}, 10),
        "VORAUpdater version 1.13.5535\n",
        parser + "--flashfirmwre\nHint: did you mean --flashfirmware?\n", 1);
}

class CommandFiles : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(sim.Start("device type 0x00020191\n")); }

    // Runs the program through the shell, with the text on standard input.
    e2e::RunResult RunWithInput(const std::string& program, const std::string& input,
                                const std::string& args)
    {
        const std::string file = sim.TempDir() + "/input";
        std::ofstream(file, std::ios::binary) << input;
        return e2e::Run(
            "/bin/sh", {"-c", "exec " + e2e::ProgramPath(program) + " " + args + " < " + file}, 30);
    }

    e2e::Sim sim;
};

TEST_F(CommandFiles, AnErrorNamesTheLineOfTheFailedOption)
{
    const std::string file = sim.TempDir() + "/commands";
    std::ofstream(file) << "# the device first\n-p " << sim.Port()
                        << " -i\n\n  --node-read 3,0x1000,300\n";
    const e2e::RunResult run = e2e::Run(e2e::ProgramPath("VORA"), {"-c", file}, 10);
    ExpectRun(run, Banner,
              "ERROR: Subindex above 0xFF for node-read\n"
              "ERROR: parsing command file: Value too large for option --node-read: 3\n"
              "Hint: the option is on line 4 of " +
                  file + "\n",
              1);
    EXPECT_EQ(sim.Trace(), "");
}

TEST_F(CommandFiles, ADashReadsTheCommandsFromStandardInput)
{
    // The port comes from standard input too, and the default command
    // parses the line a second time with the same text: the same run as
    // with the port on the command line.
    const std::string report = Banner + "No commands specified, assuming '-i' for info...\n" +
                               "Connected to " + sim.Port() + " at 921600 bps\n" +
                               tool_e2e::BareReport("0x00020191") + "Disconnected from " +
                               sim.Port() + "\n";
    ExpectRun(e2e::Run(e2e::ProgramPath("VORA"), {"-p", sim.Port()}, 30), report, "", 0);
    ExpectRun(RunWithInput("VORA", "-p " + sim.Port() + "\n", "-c -"), report, "", 0);
    const e2e::RunResult run = RunWithInput("VORA", "# read it twice\r\n-r 0x1000,0\n-r 0x1000,0\n",
                                            "-p " + sim.Port() + " -c -");
    ExpectRun(run,
              Banner + "Connected to " + sim.Port() + " at 921600 bps\n" +
                  "Read from local object dictionary [0x1000,0x00]: 0x00020191\n"
                  "Read from local object dictionary [0x1000,0x00]: 0x00020191\n"
                  "Disconnected from " +
                  sim.Port() + "\n",
              "", 0);
    ExpectRun(RunWithInput("VORA", "-p /dev/x\n--nmt 4,start\n--nmt 4,begin\n", "-c -"), Banner,
              "ERROR: Invalid command for nmt\n"
              "ERROR: parsing command file: Invalid value for option --nmt: 4\n"
              "Hint: the option is on line 3 of standard input\n",
              1);
    // Empty input holds no options: the port is missing.
    ExpectRun(RunWithInput("VORAUpdater", "", "-c -"),
              "VORAUpdater version 1.13.5535\n"
              "No port name specified. Use -p\n",
              "", 1);
}

} // namespace
