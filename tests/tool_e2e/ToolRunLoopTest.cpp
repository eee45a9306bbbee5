// SPDX-License-Identifier: Apache-2.0
// The run of the network tool as a whole: banner, refused command lines, the
// default command, the rate, the connection, the order of the commands and
// the exit status.
#include <errno.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/common/PortHintText.h"
#include "tests/tool_e2e/SimulatedDevices.h"
#include "tests/tool_e2e/ToolSession.h"

namespace
{
using tool_e2e::kBanner;
using tool_e2e::ToolSession;
// Runs the tool as a separate process against a simulated device and compares its standard output,
// standard error and exit status with expected text. Runs that need the simulator's port go
// through ToolSession, which puts "-p" and the port ahead of the arguments and drops the notice
// line. Runs that test the port argument itself call the program directly and drop that line
// themselves. Where output alone does not show what reached the device, the simulator's trace is
// examined too. A session must be started before it is run, because its port and trace come from
// the simulator.
typedef std::vector<std::string> Lines;

// The value 0x12 stored here is what every successful read in these tests prints, so changing it
// means changing the expected lines as well.
const char kDevice[] = "local 0x2000 1 u8 0x12\n";

std::string Vora()
{
    return e2e::ProgramPath("VORA");
}

std::string WriteFile(const std::string& path, const std::string& text)
{
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the path is returned to a caller that hands it to the tool.
    std::ofstream(path) << text;
    return path;
}

TEST(ProgramEntry, RefusedCommandLinesEndWithStatusOneAndNeverOpenThePort)
{
    // Run directly because a session would add "-p", and then the command line would no longer be
    // empty.
    e2e::RunResult bare = e2e::Run(Vora(), {}, 10);
    bare.out = e2e::DropNoticeLine(bare.out);
    EXPECT_TRUE(e2e::Matches(
        bare, {std::string(kBanner) + "Nothing to do. Use -h to get some help.\n", "", 1}));

    ToolSession session;
    ASSERT_TRUE(session.Start(kDevice));
    // The valid --reset comes first to show that parsing finishes before anything runs: the
    // missing value after --nmt refuses the whole line, reset included.
    e2e::RunResult refused = session.Run({"--reset", "--nmt", "5"});
    EXPECT_TRUE(e2e::Matches(refused, {kBanner,
                                       "ERROR: Not enough or too many parameters for nmt\n"
                                       "ERROR: parsing command line: Value required after option "
                                       "--nmt\n",
                                       1}));
    EXPECT_EQ(std::string::npos, session.sim.Trace().find("connect")) << session.sim.Trace();
}

TEST(ProgramEntry, NoCommandRunsTheDeviceReport)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(kDevice));
    // This output is the reference for the runs below, hence the ASSERT: with a wrong reference
    // their comparisons would mean nothing.
    e2e::RunResult withInfo = session.Run({"-i"});
    ASSERT_TRUE(e2e::Matches(withInfo, {session.Framed(tool_e2e::BareReport()), "", 0}));

    // Also with the port given in a command file, which the second parse
    // reads again.
    const std::string file =
        WriteFile(session.sim.TempDir() + "/port.txt", "-p " + session.sim.Port() + "\n");
    // Neither argument list holds a command, and the command file holds only the port, so both
    // must fall back to the default.
    for (const Lines& args : {Lines{"-p", session.sim.Port()}, Lines{"-c", file}})
    {
        e2e::RunResult defaulted = e2e::Run(Vora(), args, 30);
        defaulted.out = e2e::DropNoticeLine(defaulted.out);
        // sizeof counts the terminating null, so sizeof(kBanner) - 1 is the banner's length, 23
        // characters. Cutting that off the reference leaves the text from "Connected to" onwards,
        // and the extra notice is expected between the banner and that text.
        EXPECT_TRUE(
            e2e::Matches(defaulted, {std::string(kBanner) +
                                         "No commands specified, assuming '-i' for info...\n" +
                                         withInfo.out.substr(sizeof(kBanner) - 1),
                                     "", 0}))
            << args[0];
    }
}

TEST(ProgramEntry, SafeRateWinsOverTheRateOption)
{
    struct RateCase
    {
        Lines args;
        unsigned long baud;
    };
    // The last two rows give -u before and after -b with the same result, 115200, so the order of
    // the two options does not matter.
    const RateCase cases[] = {
        {{}, 921600},
        {{"-b", "500000"}, 500000},
        {{"-u", "-b", "500000"}, 115200},
        {{"-b", "230400", "-u"}, 115200},
    };
    ToolSession session;
    ASSERT_TRUE(session.Start(kDevice));
    // One simulator serves all the cases, so each run also shows that the port can be opened again
    // after the previous run closed it.
    for (const RateCase& c : cases)
    {
        Lines args = c.args;
        args.push_back("-r");
        args.push_back("0x2000,1");
        e2e::RunResult result = session.Run(args);
        EXPECT_TRUE(e2e::Matches(
            result,
            {session.Framed("Read from local object dictionary [0x2000,0x01]: 0x12\n", c.baud), "",
             0}));
    }
}

TEST(ProgramEntry, FailedConnectionRunsNothingAndEndsWithStatusOne)
{
    const std::string missing = "/dev/vora-test-no-such-port";
    e2e::RunResult result = e2e::Run(Vora(), {"-p", missing, "--reset"}, 10);
    result.out = e2e::DropNoticeLine(result.out);
    // The 2 in the message is ENOENT, the same error number passed to PortHintText. Standard
    // output ends after the banner: without a connection there is neither a connect nor a
    // disconnect line.
    EXPECT_TRUE(e2e::Matches(result, {kBanner,
                                      "ERROR: 2 opening " + missing +
                                          ": No such file or directory\n" + PortHintText(ENOENT) +
                                          "ERROR: Failed to connect to " + missing + "\n",
                                      1}));

    ToolSession session;
    ASSERT_TRUE(session.Start(kDevice));
    // Here the port exists and only the rate is unsupported. The expected text says <port>, and
    // the real port name is passed to Matches as the last argument.
    e2e::RunResult badRate = session.Run({"-b", "12345", "--reset"});
    EXPECT_TRUE(e2e::Matches(
        badRate,
        {kBanner, "ERROR: Baudrate 12345 is not supported\nERROR: Failed to connect to <port>\n",
         1},
        session.sim.Port()));
    // Reset is sent as a 'W' payload, as the next test shows, so an empty list proves that it
    // never left the tool.
    EXPECT_EQ(Lines{}, session.Sent('W'));
}

TEST(RunLoop, CommandsRunInListOrderCommandFileLast)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(kDevice));
    // The file is named first on the command line, yet its two commands are expected after all the
    // others, in the order of its lines.
    const std::string file = WriteFile(session.sim.TempDir() + "/commands.txt",
                                       "--pdo-update-time 7\n-w 0x2000,1,1,0x55\n");
    e2e::RunResult result =
        session.Run({"-c", file, "-r", "0x2000,1", "--reset", "-r", "0x2000,1"});
    EXPECT_TRUE(e2e::Matches(
        result, {session.Framed("Read from local object dictionary [0x2000,0x01]: 0x12\n"
                                "Reset node\n"
                                "Read from local object dictionary [0x2000,0x01]: 0x12\n"
                                "Set PDO update time to 7 ms\n"
                                "Wrote 0x00000055 to local object dictionary [0x2000,0x01]\n"),
                 "", 0}));
    // Only 'W' payloads are listed, so the two reads do not appear. In the last one 0x2000 travels
    // low byte first as 00 20, followed by subindex 01 and the single data byte 55.
    EXPECT_EQ((Lines{"57 01 5F 01 81", "57 01 5F 07 07", "57 00 20 01 55"}), session.Sent('W'));
}

// A device that keeps sending things nobody asked for: the answers are still
// found among them and the run ends normally.
TEST(RunLoop, NoiseAndUnaskedNotificationsDoNotDisturbTheCommands)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(std::string(kDevice) + "every 2 notify 3 0x6000 1 01 02\n"
                                                     "link noise every 2 AA 55\n"));
    // The delay leaves time for unasked traffic to arrive between the two reads. No monitor is
    // running, so none of it may be printed.
    e2e::RunResult result = session.Run({"-r", "0x2000,1", "-d", "200", "-r", "0x2000,1"});
    EXPECT_TRUE(e2e::Matches(
        result, {session.Framed("Read from local object dictionary [0x2000,0x01]: 0x12\n"
                                "Delaying for 200 ms...\n"
                                "Read from local object dictionary [0x2000,0x01]: 0x12\n"),
                 "", 0}));
}

// The only cases that wait out the full 6 s answer time: a device that
// stays silent fails every command, and the run still ends with status 0.
TEST(RunLoopSlow, SilentDeviceFailsEveryCommandAndTheRunEndsNormally)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(std::string(kDevice) + "fault local any silence\n"));
    // Both commands wait out the answer time one after the other, about 12 s in total, which must
    // stay below the session's default limit of 60 s.
    e2e::RunResult result = session.Run({"-r", "0x2000,1", "--keep-nodes-op", "yes"});
    EXPECT_TRUE(e2e::Matches(
        result, {session.Framed(""),
                 "ERROR: Failed to read from local object dictionary [0x2000,0x01]: 0x40000000\n"
                 "ERROR: Failed to read manager control settings: 0x40000000\n",
                 0}));
}
} // namespace
