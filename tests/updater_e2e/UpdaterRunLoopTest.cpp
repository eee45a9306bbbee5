// SPDX-License-Identifier: Apache-2.0
// The updater's run as a whole: the default command, the refusals before and
// after the connection, and their exit statuses.
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/common/PortHintText.h"
#include "tests/updater_e2e/UpdaterSession.h"

namespace
{

using namespace updater_e2e;

// Runs the updater program as a separate process and compares the whole outcome of a run, standard
// output, error text and exit status, with an expected result. Most tests start a simulated device
// through UpdaterSession, pass arguments to its Run, and build the expected text from Framed for a
// completed run or Connected for one that stops early. Where a refusal matters, the simulator's
// trace or its stored image then shows how far the run got. A scenario has to be started before
// Run, which asks the simulator for its port.
TEST(UpdaterRunLoop, WithoutACommandTheDeviceReportIsShown)
{
    UpdaterSession session;
    ASSERT_TRUE(session.Start("bootloader.running = yes\n"));
    const e2e::RunResult run = session.Run({"-u"});
    // The assumption line stands between the banner and the connection line, so the banner is cut
    // from the framed text and put in front by hand. sizeof counts the closing zero, hence the
    // minus one.
    EXPECT_TRUE(e2e::Matches(
        run,
        {std::string(Banner) + "No commands specified, assuming '-i' for info...\n" +
             session.Framed("Show device info...\n" + Report(), 115200).substr(sizeof Banner - 1),
         "", 0}));
}

// An info command stands alone: refused before the port is opened.
TEST(UpdaterRunLoop, InfoWithAnotherActionEndsWithStatusOneBeforeConnecting)
{
    // The second case names an image that the test does not create and repeats the info option;
    // the answer is still the one message about combining.
    const std::vector<std::string> cases[] = {
        {"-i", "-n", "5"},
        {"-f", "x.bin", "--info", "--info"},
    };
    UpdaterSession session;
    ASSERT_TRUE(session.Start(""));
    for (const auto& args : cases)
    {
        SCOPED_TRACE(testing::PrintToString(args));
        const e2e::RunResult run = session.Run(args, 10);
        EXPECT_TRUE(e2e::Matches(
            run,
            {Banner, "ERROR: Combining '-i'/info with another action is not supported.\n", 1}));
    }
    // Both cases ran against the same simulator, so a single look at its trace covers them
    // together.
    EXPECT_EQ(session.sim.Trace().find("connect"), std::string::npos);
}

// Refused once connected: the records before have run, the rest and the
// configuration step do not, and the run ends without its disconnect line.
TEST(UpdaterRunLoop, ARefusedNodeIdOrBitrateStopsTheRunWithStatusOne)
{
    // With two refused values the first on the command line is reported: 164 before 90, but 100
    // before 200. The case with node ID 5 shows that an accepted value is not written when a later
    // one is refused.
    const struct
    {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-n", "128"}, "ERROR: Node ID 128 is out of range\n"},
        {{"-n", "0"}, "ERROR: Node ID 0 is out of range\n"},
        {{"-n", "164", "-r", "90"}, "ERROR: Node ID 164 is out of range\n"},
        {{"-n", "4294967295"}, "ERROR: Node ID 4294967295 is out of range\n"},
        {{"-n", "5", "-r", "100"}, "ERROR: CAN bitrate 100 kbps is not supported\n"},
        {{"-r", "100", "-n", "200"}, "ERROR: CAN bitrate 100 kbps is not supported\n"},
        {{"-r", "80"}, "ERROR: CAN bitrate 80 kbps is not supported\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A new simulator for each case keeps the trace, and so Requests(), limited to that run.
        UpdaterSession session;
        ASSERT_TRUE(session.Start(""));
        const e2e::RunResult run = session.Run(c.args, 10);
        EXPECT_TRUE(e2e::Matches(run, {session.Connected(), c.err, 1}));
        EXPECT_EQ(session.Requests(), std::vector<std::string>());
    }
}

TEST(UpdaterRunLoop, RecordsBeforeARefusedValueHaveRun)
{
    UpdaterSession session;
    ASSERT_TRUE(session.Start(""));
    const std::string bytes = ImageBytes(64);
    const std::string path = session.Image("image.bin", bytes);
    const e2e::RunResult run = session.Run({"-f", path, "-n", "200", "-l", "1"});
    // The image fits one 992-byte piece, so one dot is expected: (64 + 991) / 992 = 1.
    EXPECT_TRUE(e2e::Matches(run, {session.Connected() + "Firmware file to write: " + path + "\n" +
                                       Entry() + Programmed(64),
                                   "ERROR: Node ID 200 is out of range\n", 1}));
    EXPECT_TRUE(ReadFile(session.sim.ImageFile(1)) == bytes);
    // Only the start of a request is compared, so a write to this entry would be found whatever
    // value it carried.
    EXPECT_EQ(session.RequestsTo("57 FB 5F B1"), std::vector<std::string>());
}

TEST(UpdaterRunLoop, APortThatCannotBeOpenedEndsWithStatusOne)
{
    // No simulator is involved, so the notice line that UpdaterSession::Run would remove has to be
    // dropped here.
    e2e::RunResult run =
        e2e::Run(e2e::ProgramPath("VORAUpdater"), {"-p", "/dev/no-such-vora-port", "-i"}, 10);
    run.out = e2e::DropNoticeLine(run.out);
    EXPECT_TRUE(e2e::Matches(
        run, {Banner,
              "ERROR: 2 opening /dev/no-such-vora-port: No such file or directory\n" +
                  PortHintText(ENOENT) + "ERROR: Failed to connect to /dev/no-such-vora-port\n",
              1}));
}

// The path from the current directory to an absolute one, through "..".
std::string RelativeToHere(const std::string& absolute)
{
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr)
    {
        return absolute;
    }
    std::string up;
    for (const char* c = here; *c != '\0'; ++c)
    {
        // One step up for each directory: "/home/ci" gives "../../", while the root's lone slash
        // gives none.
        if (*c == '/' && c[1] != '\0')
        {
            up += "../";
        }
    }
    // The argument must start with a slash, which is dropped here: "/tmp/a" seen from "/home/ci"
    // becomes "../../tmp/a".
    return up + absolute.substr(1);
}

// A relative name in a command file, through a link: the record holds the
// target's absolute path.
TEST(UpdaterRunLoop, ACommandFileImagePathIsResolvedWhenParsed)
{
    UpdaterSession session;
    ASSERT_TRUE(session.Start("bootloader.running = yes\n"));
    const std::string bytes = ImageBytes(33);
    const std::string path = session.Image("image.bin", bytes);
    const std::string link = session.sim.TempDir() + "/current.bin";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    const std::string commands = session.sim.TempDir() + "/commands";
    ASSERT_TRUE(WriteFile(commands, "-f " + RelativeToHere(link) + "\n"));
    char target[PATH_MAX];
    // The temporary folder may itself lie behind a link, so the expected name is resolved too
    // instead of using path as built.
    ASSERT_NE(realpath(path.c_str(), target), nullptr);
    const e2e::RunResult run = session.Run({"-c", commands});
    EXPECT_TRUE(e2e::Matches(run, {session.Framed("Firmware file to write: " + std::string(target) +
                                                  "\n" + Report() + Programmed(33)),
                                   "", 0}));
    EXPECT_TRUE(ReadFile(session.sim.ImageFile(1)) == bytes);
}

} // namespace
