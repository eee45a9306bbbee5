// SPDX-License-Identifier: Apache-2.0
// A device that leaves the answer bytes after the type unused (zeros there,
// no echo of the request's address): both programs work against it exactly
// as against the simulator's echoing device.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/E2eHarness.h"
#include "tests/tool_e2e/SimulatedDevices.h"
#include "tests/updater_e2e/UpdaterSession.h"

namespace
{
// Runs a fixed table of command lines through the real programs against a simulated device, once
// with address echo and once without, and compares the two outcomes. Each table entry carries its
// arguments and its whole expected output, so a run is checked by itself before the comparison.
// The entries of one pass share a simulator, so what one run changes in the device is there for
// the next. A pass also collects the device's read answers from the trace, which prove that the
// two devices behaved differently on the wire.
const char kPort[] = "PORT";
// Serves in both directions: an argument equal to this word becomes the real path before a run,
// and the real path becomes this word in the output.
const char kImage[] = "IMAGE";

// Replaces each occurrence from left to right. `from` must not be empty: an empty text is found at
// every position, and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again: "aa" with "a" to "aa" gives "aaaa" and stops.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct ProgramRun
{
    const char* program;
    std::vector<std::string> args; // after -p PORT
    std::string out;               // the port as "<port>", the image path as IMAGE
};

const char kToolBanner[] = "VORA version 1.80.5535\n";

std::string Framed(const char* banner, const std::string& body)
{
    // The std::string in the middle makes this a string concatenation; two plain character
    // pointers cannot be added.
    return banner + std::string("Connected to <port> at 921600 bps\n") + body +
           "Disconnected from <port>\n";
}

// The reports, every kind of request of the tool, and the updater's flash,
// configuration and report, one after the other on one simulator.
const ProgramRun kRuns[] = {
    {"VORA",
     {"-i", "--net-info", "--node-status", "--node-info", "3", "--tpdos", "2", "--rpdos", "2"},
     Framed(kToolBanner, tool_e2e::kDefaultReport + tool_e2e::DefaultNetInfo() +
                             tool_e2e::kDefaultNodeStatus + tool_e2e::kDefaultDriveInfo +
                             "TPDO 1: 0x00000182, transmission type 255, inhibit time 5.00 ms, "
                             "event time 500 ms, 1 mappings\n"
                             "  Mapping 1: [0x6000,0x01], 8 bits\n"
                             "RPDO 1: 0x00000202, transmission type 255, 1 mappings\n"
                             "  Mapping 1: [0x6200,0x01], 8 bits\n")},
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
      "--reset"},
     Framed(kToolBanner, "Read from local object dictionary [0x1018,0x01]: 0x0000001B\n"
                         "Wrote 0x000001F4 to local object dictionary [0x5F01,0x05]\n"
                         "Read from node 0x03 object dictionary [0x1000,0x00]: 0x00020192\n"
                         "Wrote 0x0000000F to node 0x02 object dictionary [0x6200,0x01]\n"
                         "Read from node 0x02 object dictionary [0x6200,0x01]: 0x0F\n"
                         "Set keep nodes operational setting to yes\n"
                         "Set use cache setting to no\n"
                         "Sent network management message\n"
                         "Requested rescan of node 0x04...\n"
                         "Node 0x04 rescanned\n"
                         "Requested transmission of CAN message 0x00000123\n"
                         "Reset node\n")},
    {"VORAUpdater",
     {"-f", kImage, "-n", "5", "-r", "250"},
     Framed(updater_e2e::Banner,
            std::string("Firmware file to write: IMAGE\n") + updater_e2e::Entry() +
                updater_e2e::Programmed(100) + "Set configuration...\n" + updater_e2e::Entry() +
                "New Node ID configured.\nNew CAN bitrate configured.\n" +
                updater_e2e::Report(updater_e2e::Config("5 (0x05)", "250 kbps", "disabled")))},
    {"VORAUpdater",
     {"-i"},
     Framed(updater_e2e::Banner,
            "Show device info...\n" +
                updater_e2e::Entry(updater_e2e::Config("5 (0x05)", "250 kbps", "disabled")))},
};

// Everything the runs printed, the port and the image written as words, and
// the answers to the local reads the device sent.
struct Outcome
{
    std::string printed;
    std::vector<std::string> readAnswers;
};

// One pass over kRuns on a simulator of its own. The checks in here are EXPECT, since gtest's
// ASSERT macros return without a value and do not compile in a function that returns one.
Outcome RunAll(bool echo)
{
    e2e::Sim sim;
    std::vector<std::string> simArgs;
    if (!echo)
        simArgs = {"--set", "device echo no"};
    EXPECT_TRUE(sim.StartFile(e2e::ScenarioPath("default.scn"), simArgs));
    const std::string image = sim.TempDir() + "/image.bin";
    // The temporary stream closes at the end of this statement, so the image is complete on disk
    // before a program opens it. Its 100 bytes are the size that Programmed(100) in kRuns counts
    // on.
    std::ofstream(image, std::ios::binary) << std::string(100, '\x5A');
    Outcome outcome;
    // The order of the table matters: the third run sets node ID 5 and 250 kbps, and the fourth
    // expects to read them back.
    for (const ProgramRun& run : kRuns)
    {
        std::vector<std::string> args = {"-p", sim.Port()};
        for (const std::string& arg : run.args)
            args.push_back(arg == kImage ? image : arg);
        e2e::RunResult result = e2e::Run(e2e::ProgramPath(run.program), args, 30);
        e2e::RunResult shown = result;
        // Only this copy is trimmed for the check; `result` stays whole for the comparison of the
        // two passes.
        shown.out = Replace(e2e::DropNoticeLine(result.out), image, kImage);
        EXPECT_TRUE(e2e::Matches(shown, {run.out, "", 0}, sim.Port()))
            << run.program
            << (echo ? " against the echoing device" : " against the device without echo");
        // Port and temporary directory belong to one simulator, so both are turned into words;
        // otherwise equal runs could differ by their paths alone.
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
    // Equal outcomes could also be two equal failures, so the text itself is checked for errors
    // and for a finished update.
    EXPECT_EQ(std::string::npos, echoing.printed.find("ERROR")) << echoing.printed;
    EXPECT_NE(std::string::npos, echoing.printed.find("Update completed.\n"));
    // The answers really differ: the echo, or zeros, after the type.
    ASSERT_FALSE(silent.readAnswers.empty());
    // The loop uses one index for both lists, so a difference in length has to end the test here.
    ASSERT_EQ(echoing.readAnswers.size(), silent.readAnswers.size());
    for (size_t i = 0; i < silent.readAnswers.size(); ++i)
    {
        // Eleven characters are four bytes in hex with three spaces between them: the type 52
        // ('R') and the three address bytes. For a read of 0x1018,1 an echo would give 52 18 10 01
        // instead.
        EXPECT_EQ("52 00 00 00", silent.readAnswers[i].substr(0, 11)) << silent.readAnswers[i];
        EXPECT_NE(silent.readAnswers[i], echoing.readAnswers[i]);
    }
}
} // namespace
