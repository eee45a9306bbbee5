// SPDX-License-Identifier: Apache-2.0
// Both programs against a device whose link misbehaves: noise, damaged,
// shortened and cut frames, answers of the wrong type or too short, late and
// repeated answers, silence, a notification flood and a line that hangs up in
// the middle of a command.
// Each row is one fault, one command line and the whole outcome: standard
// output and error exactly, the exit status, and a bound on the time that
// the waits of the affected commands allow (a run still going then is
// killed and fails the row). A failed command never prints its success
// line, and the run goes on with the next command.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eHarness.h"
#include "tests/tool_e2e/SimulatedDevices.h"

namespace
{
const char kTool[] = "VORA";
const char kUpdater[] = "VORAUpdater";

// Placeholder for the port and the image in the expected texts.
const char kPort[] = "PORT";
const char kImage[] = "IMAGE";

// An entry the tool's rows read and write.
const char kToolDevice[] = "local 0x2000 1 u8 0x12 rw\n";

// Notifications at fixed times of a connection, for the monitor rows.
const char kNotifications[] = "at 100 notify 2 0x6000 1 01 02\n"
                              "at 200 notify 3 0x6001 2 AB\n"
                              "at 300 notify 4 0x6002 3 CD EF\n"
                              "at 400 notify 5 0x6003 4 77\n";

// What the updater prints from the bootloader entry to the end of the
// device report, with the simulator's default device.
const char kBootReport[] = "Waiting for bootloader to start...\n"
                           "Bootloader is running.\n"
                           "Bootloader version:     1.4\n"
                           "Hardware serial number: 565241002411081500001234\n"
                           "Stored configuration:\n"
                           "  Node ID:              default\n"
                           "  CAN bitrate:          default\n"
                           "  LSS:                  disabled\n"
                           "Application found:\n"
                           "  Type:                 0x02 (Quillon Manager)\n"
                           "  Version:              1.5\n";

// A lost connection ends the run at once: well before any request's 6 s
// time-out, and with next to no CPU (a loop spinning on the dead port would
// use all of it).
const int kLossBoundSeconds = 4;
const double kLossCpuSeconds = 0.5;

// The device's SDO request to the host, answered at once with an abort: a
// packet of the host while it only listens.
const char kSdoRequestAt250[] = "xsdo.raw 250 1 E0 00 10 00 00 00 00 00\n";
const char kTwoNodes[] = "node 2 status 0x05\nnode 3 status 0x05\n";
const char kEndlessRescan[] = "node 5 status 0x05\nnode 5 rescan no-end\n";
// The simulator goes away in the middle of the monitor rows, timed from the
// program's open of the port, so that however slowly the program starts the
// same two notifications come before it.
const char kHangUpAt250[] = "at 250 hangup\n";

struct FaultCase
{
    const char* name;
    const char* program;
    std::string scenario;
    std::vector<std::string> args; // after -p PORT
    std::string out;               // after the banner and its notice line
    std::string err;
    int status;
    // The specified waits of the affected commands, plus slack.
    int boundSeconds;
    // The simulator is stopped this long after the start (-1: not). Rows
    // whose hang-up must come at a point of the program's run script it
    // from the program's open or requests instead (`hangup` events), as an
    // emulated program takes its time to start.
    int hangUpAtMs;
    // One interrupt (Ctrl-C) this long after the start.
    int interruptAtMs;
    // Size of the image file written for IMAGE; 0 for none.
    size_t imageSize;
    // The image must arrive in the device whole.
    bool imageArrives;
    // The program's CPU time (user + system) stays below this; 0: not checked.
    double cpuBoundSeconds = 0;
};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A pseudo-terminal whose master closes fails a read that is already waiting
// with EIO; it is hung up then, and later reads return 0 with POLLHUP. Which
// of the two a program meets depends on where it is at that moment.
std::string OneLossReason(std::string text)
{
    return Replace(text, " (hung up)\n", " (Input/output error)\n");
}

std::string Connected(const char* body)
{
    return std::string("Connected to PORT at 921600 bps\n") + body;
}

std::string Session(const char* body)
{
    return Connected(body) + "Disconnected from PORT\n";
}

std::string Flash(const char* afterReport)
{
    return Session(
        (std::string("Firmware file to write: IMAGE\n") + kBootReport + afterReport).c_str());
}

const FaultCase kCases[] = {
    // ---- line noise -----------------------------------------------------
    {"NoiseBeforeEveryAnswer",
     kTool,
     std::string(kToolDevice) + "link noise every 1 00 5A 13\n",
     {"-r", "0x2000,1", "-w", "0x2000,1,1,0x34", "-r", "0x2000,1"},
     Session("Read from local object dictionary [0x2000,0x01]: 0x12\n"
             "Wrote 0x00000034 to local object dictionary [0x2000,0x01]\n"
             "Read from local object dictionary [0x2000,0x01]: 0x34\n"),
     "",
     0,
     10,
     -1,
     -1,
     0,
     false},
    // Noise that looks like the start of a frame swallows the answer behind
    // it: the first command fails after its wait, without retry.
    {"NoiseLikeAFrameStartSwallowsTheAnswer",
     kUpdater,
     "link noise at 1 11 05 52 00\n",
     {"-f", kImage},
     Session("Firmware file to write: IMAGE\n"
             "\nERROR GetPacket: CRC fail \nMSG: 0x52 0x 0 0x11 0x A\n"),
     "ERROR: Unable to get VORA device type: 0x40000000\n",
     1,
     9,
     -1,
     -1,
     100,
     false},
    {"NoiseAndNotificationFloodDuringAFlash",
     kUpdater,
     "link noise every 1\n"
     "every 1 notify 2 0x6000 1 01 02\nevery 1 notify 3 0x6001 1 03\n"
     "every 1 notify 0 0x1000 0 62 6F 6F 75\nevery 1 notify 4 0x5F04 4 05\n",
     {"-f", kImage},
     Flash("Erasing flash...done.\nProgramming....done.\nUpdate completed.\n"),
     "",
     0,
     20,
     -1,
     -1,
     3000,
     true},

    // ---- damaged frames -------------------------------------------------
    {"CrcDamagedAnswerTimesOutAndTheNextCommandRuns",
     kTool,
     std::string(kToolDevice) + "link crc at 1\n",
     {"-r", "0x2000,1", "-r", "0x2000,1"},
     Session("\nERROR GetPacket: CRC fail \nMSG: 0x52 0x 0 0x20 0x 1\n"
             "Read from local object dictionary [0x2000,0x01]: 0x12\n"),
     "ERROR: Failed to read from local object dictionary [0x2000,0x01]: 0x40000000\n",
     0,
     9,
     -1,
     -1,
     0,
     false},
    {"CrcDamagedNotificationIsLostAlone",
     kTool,
     std::string(kNotifications) + "link crc at 2\n",
     {"--limited-monitor", "600"},
     Session("Monitoring process data for 600 ms...\n{2:6000,01; 01 02}\n"
             "\nERROR GetPacket: CRC fail \nMSG: 0x44 0x 3 0x 1 0x60\n"
             "{4:6002,03; CD EF}\n{5:6003,04; 77}\nStopped monitoring process data\n"),
     "",
     0,
     5,
     -1,
     -1,
     0,
     false},
    // A frame short of one byte takes the next frame's start byte as its
    // CRC: both are lost, the receiver finds the frame after them.
    {"DroppedByteCostsTwoNotifications",
     kTool,
     std::string(kNotifications) + "link drop at 1\n",
     {"--limited-monitor", "600"},
     Session("Monitoring process data for 600 ms...\n"
             "\nERROR GetPacket: CRC fail \nMSG: 0x44 0x 0 0x60 0x 1\n"
             "{4:6002,03; CD EF}\n{5:6003,04; 77}\nStopped monitoring process data\n"),
     "",
     0,
     5,
     -1,
     -1,
     0,
     false},
    // A frame cut after its first half takes the start of the next one in.
    {"CutFrameCostsTwoNotifications",
     kTool,
     std::string(kNotifications) + "link cut at 1\n",
     {"--limited-monitor", "600"},
     Session("Monitoring process data for 600 ms...\n"
             "\nERROR GetPacket: CRC fail \nMSG: 0x44 0x 2 0x 0 0x11\n"
             "{4:6002,03; CD EF}\n{5:6003,04; 77}\nStopped monitoring process data\n"),
     "",
     0,
     5,
     -1,
     -1,
     0,
     false},
    // The bootloader's b,o,o,t notification loses a byte: the updater gives
    // up after its 2 s wait and erases nothing.
    {"DroppedByteInTheBootloaderNotification",
     kUpdater,
     "link drop at 7\n",
     {"-f", kImage},
     Session("Firmware file to write: IMAGE\nWaiting for bootloader to start...\n"),
     "ERROR: Bootloader took too long to start, giving up\n",
     1,
     6,
     -1,
     -1,
     100,
     false},

    // A packet without payload is reported on a line of its own: the next
    // result line does not stick to it. (The second one is never read: the
    // run ends first.)
    {"EmptyPacketIsReportedOnItsOwnLine",
     kTool,
     std::string(kToolDevice) + "on read 0x2000 1 packet\n",
     {"-r", "0x2000,1", "-r", "0x2000,1"},
     Session("Read from local object dictionary [0x2000,0x01]: 0x12\n"
             "Packet with no data! \n"
             "Read from local object dictionary [0x2000,0x01]: 0x12\n"),
     "",
     0,
     5,
     -1,
     -1,
     0,
     false},

    // ---- answers of the wrong type or too short ---------------------------
    {"WrongTypeAnswerToAPiece",
     kUpdater,
     "fault local 0x1F50 1 write type R from 3 times 1\n",
     {"-f", kImage},
     Flash("Erasing flash...done.\nProgramming.\n"),
     "ERROR: Failed to program at offset 0x0000001F: 0x80000000\n",
     1,
     6,
     -1,
     -1,
     100,
     false},
    {"ShortAnswerToTheDeviceType",
     kUpdater,
     "fault local 0x1000 0 short 5\n",
     {"-i"},
     Session("Show device info...\n"),
     "ERROR: Unable to get VORA device type: 0x80000000\n",
     1,
     6,
     -1,
     -1,
     0,
     false},
    // A report entry of the wrong size fails the entry with result 0.
    {"ShortAnswerInTheDeviceReport",
     kUpdater,
     "fault local 0x5F00 5 short 10 from 1 times 1\n",
     {"-f", kImage},
     Session("Firmware file to write: IMAGE\nWaiting for bootloader to start...\n"
             "Bootloader is running.\nBootloader version:     1.4\n"),
     "ERROR: Unable to read serial number: 0x00000000\n",
     1,
     6,
     -1,
     -1,
     100,
     false},

    // ---- late and repeated answers ------------------------------------------
    // Two reads show that the device echoes the request's address; the
    // answer to the third comes only after its time-out, when the fourth
    // has been sent: it is dropped, and the fourth gets its own value.
    {"LateAnswerIsNotTakenByTheNextRead",
     kTool,
     std::string(kToolDevice) + "local 0x2000 2 u8 0x34\n" +
         "fault local 0x2000 1 read late times 1\n",
     {"-r", "0x1018,1", "-r", "0x1018,2", "-r", "0x2000,1", "-r", "0x2000,2", "-r", "0x2000,1"},
     Session("Read from local object dictionary [0x1018,0x01]: 0x00000000\n"
             "Read from local object dictionary [0x1018,0x02]: 0x00000001\n"
             "Read from local object dictionary [0x2000,0x02]: 0x34\n"
             "Read from local object dictionary [0x2000,0x01]: 0x12\n"),
     "ERROR: Failed to read from local object dictionary [0x2000,0x01]: 0x40000000\n",
     0,
     10,
     -1,
     -1,
     0,
     false},
    // The run's very first read is answered only after its time-out, before
    // anything says whether the device echoes: its answer still names the
    // read it belongs to, and is dropped.
    {"LateAnswerToTheFirstReadIsNotTakenByTheNextRead",
     kTool,
     std::string(kToolDevice) + "local 0x2000 2 u8 0x34\n" +
         "fault local 0x2000 1 read late times 1\n",
     {"-r", "0x2000,1", "-r", "0x2000,2", "-r", "0x2000,1"},
     Session("Read from local object dictionary [0x2000,0x02]: 0x34\n"
             "Read from local object dictionary [0x2000,0x01]: 0x12\n"),
     "ERROR: Failed to read from local object dictionary [0x2000,0x01]: 0x40000000\n",
     0,
     10,
     -1,
     -1,
     0,
     false},
    // The first read is answered twice: the second copy waits on the port
    // when the next read is sent, and is dropped before it.
    {"DuplicatedAnswerIsNotTakenByTheNextRead",
     kTool,
     std::string(kToolDevice) + "local 0x2000 2 u8 0x34\n" + "fault local 0x2000 1 read twice\n",
     {"-r", "0x2000,1", "-r", "0x2000,2", "-r", "0x2000,1", "-r", "0x2000,2"},
     Session("Read from local object dictionary [0x2000,0x01]: 0x12\n"
             "Read from local object dictionary [0x2000,0x02]: 0x34\n"
             "Read from local object dictionary [0x2000,0x01]: 0x12\n"
             "Read from local object dictionary [0x2000,0x02]: 0x34\n"),
     "",
     0,
     5,
     -1,
     -1,
     0,
     false},
    // The first two pieces are acknowledged twice each (the first write to
    // [0x1F50,1] is the unlock): the second acknowledgement of the first
    // piece is an answer no request waited for, and the flash ends there,
    // out of step, before a refused verification could be taken for a
    // piece's acknowledgement.
    {"DuplicatedPieceAcknowledgementEndsTheFlashOutOfStep",
     kUpdater,
     "fault local 0x1F50 1 write twice from 2 times 2\n"
     "bootloader.fault.verify = 0x0800\nbootloader.fault.start = 0x0800\n",
     {"-f", kImage},
     Flash("Erasing flash...done.\nProgramming.\n"),
     "ERROR: Out of step with the device after the piece at offset 0x00000000: it sent an answer "
     "that no request waited for\n",
     1,
     6,
     -1,
     -1,
     100,
     false},

    // ---- a device that goes silent ----------------------------------------
    {"SilentFromTheThirdPiece",
     kUpdater,
     "fault local 0x1F50 1 write silence from 4\n",
     {"-f", kImage},
     Flash("Erasing flash...done.\nProgramming.\n"),
     "ERROR: Failed to program at offset 0x0000003E: 0x40000000\n",
     1,
     9,
     -1,
     -1,
     100,
     false},

    // ---- a lost connection -------------------------------------------------
    // The line hangs up (the simulator closes the port: "link hangup after
    // N", or it is stopped mid-run). The command that noticed it fails at
    // once with 0x20000000 (a wait just ends), the loss is said once after
    // it, the run ends there with the disconnect line and status 1, and
    // nothing spins.
    // The 13th request is the second piece; its answer never comes.
    {"HangUpInTheMiddleOfAFlash",
     kUpdater,
     "link hangup after 13\n",
     {"-f", kImage, "-n", "5"},
     Flash("Erasing flash...done.\nProgramming.\n"),
     "ERROR: Failed to program at offset 0x0000001F: 0x20000000\n"
     "ERROR: Lost the connection to PORT (Input/output error)\n",
     1,
     kLossBoundSeconds,
     -1,
     -1,
     100,
     false,
     kLossCpuSeconds},
    {"SimulatorExitsInTheMiddleOfAFlash",
     kUpdater,
     "fault local 0x1F50 1 write silence from 4\n",
     {"-f", kImage, "-n", "5"},
     Flash("Erasing flash...done.\nProgramming.\n"),
     "ERROR: Failed to program at offset 0x0000003E: 0x20000000\n"
     "ERROR: Lost the connection to PORT (Input/output error)\n",
     1,
     kLossBoundSeconds,
     500,
     -1,
     100,
     false,
     kLossCpuSeconds},
    // The wait for the bootloader ends at once, without its give-up line.
    {"SimulatorExitsWhileTheUpdaterWaitsForTheBootloader",
     kUpdater,
     "bootloader.fault.never-start = yes\n"
     "on write 0x1F51 1 after 300 hangup\n",
     {"-f", kImage, "-n", "5"},
     Session("Firmware file to write: IMAGE\nWaiting for bootloader to start...\n"),
     "ERROR: Lost the connection to PORT (Input/output error)\n",
     1,
     kLossBoundSeconds,
     -1,
     -1,
     100,
     false,
     kLossCpuSeconds},
    // The host's answer to the device's SDO request is the packet after
    // which the simulator hangs up, in the middle of a monitor.
    {"HangUpInTheMiddleOfAMonitor",
     kTool,
     std::string(kNotifications) + kSdoRequestAt250 + "link hangup after 1\n",
     {"-m", "-r", "0x2000,1", "--node-status"},
     Session("Monitoring process data, press Ctrl-C to cancel...\n"
             "{2:6000,01; 01 02}\n{3:6001,02; AB}\nStopped monitoring process data\n"),
     "ERROR: Lost the connection to PORT (Input/output error)\n",
     1,
     kLossBoundSeconds,
     -1,
     -1,
     0,
     false,
     kLossCpuSeconds},
    {"SimulatorExitsInTheMiddleOfAMonitor",
     kTool,
     std::string(kNotifications) + kHangUpAt250,
     {"-m", "-r", "0x2000,1", "--node-status"},
     Session("Monitoring process data, press Ctrl-C to cancel...\n"
             "{2:6000,01; 01 02}\n{3:6001,02; AB}\nStopped monitoring process data\n"),
     "ERROR: Lost the connection to PORT (Input/output error)\n",
     1,
     kLossBoundSeconds,
     -1,
     -1,
     0,
     false,
     kLossCpuSeconds},
    {"HangUpInTheMiddleOfALimitedMonitor",
     kTool,
     std::string(kNotifications) + kSdoRequestAt250 + "link hangup after 1\n",
     {"--limited-monitor", "60000", "-r", "0x2000,1"},
     Session("Monitoring process data for 60000 ms...\n"
             "{2:6000,01; 01 02}\n{3:6001,02; AB}\nStopped monitoring process data\n"),
     "ERROR: Lost the connection to PORT (Input/output error)\n",
     1,
     kLossBoundSeconds,
     -1,
     -1,
     0,
     false,
     kLossCpuSeconds},
    {"SimulatorExitsInTheMiddleOfALimitedMonitor",
     kTool,
     std::string(kNotifications) + kHangUpAt250,
     {"--limited-monitor", "60000", "-r", "0x2000,1"},
     Session("Monitoring process data for 60000 ms...\n"
             "{2:6000,01; 01 02}\n{3:6001,02; AB}\nStopped monitoring process data\n"),
     "ERROR: Lost the connection to PORT (Input/output error)\n",
     1,
     kLossBoundSeconds,
     -1,
     -1,
     0,
     false,
     kLossCpuSeconds},
    // Packets 1 to 3: the manager settings, node 1's status and the node ID
    // for node 2, which is not answered. The report stops there.
    {"HangUpInTheMiddleOfTheNetworkReport",
     kTool,
     std::string(kTwoNodes) + "link hangup after 4\n",
     {"--net-info", "-r", "0x2000,1"},
     Session("No information available for node 0x01 - not yet seen on network?\n"),
     "ERROR: Unable to get VORA node ID: 0x20000000\n"
     "ERROR: Lost the connection to PORT (Input/output error)\n",
     1,
     kLossBoundSeconds,
     -1,
     -1,
     0,
     false,
     kLossCpuSeconds},
    // Node 3's status is never answered; the line goes while the report waits.
    {"SimulatorExitsInTheMiddleOfTheNetworkReport",
     kTool,
     std::string(kTwoNodes) + "fault local 0x5F04 3 read delay 600000\n" +
         "on read 0x5F04 3 after 300 hangup\n",
     {"--net-info", "-r", "0x2000,1"},
     Session("No information available for node 0x01 - not yet seen on network?\n"
             "Node 0x02: Device type 0x00000000\n"
             "           Vendor Unknown (0x00000000)\n"
             "           Product code 0x00000000\n"
             "           Revision number 0x00000000\n"
             "           Serial number 0x00000000\n"),
     "ERROR: Unable to get node 0x03 status: 0x20000000\n"
     "ERROR: Lost the connection to PORT (Input/output error)\n",
     1,
     kLossBoundSeconds,
     -1,
     -1,
     0,
     false,
     kLossCpuSeconds},
    // The scan starts and never ends; the line goes while the rescan waits.
    {"HangUpWhileARescanWaits",
     kTool,
     std::string(kEndlessRescan) + kSdoRequestAt250 + "link hangup after 2\n",
     {"--rescan", "5", "-r", "0x2000,1"},
     Session("Requested rescan of node 0x05...\n"),
     "ERROR: Lost the connection to PORT (Input/output error)\n",
     1,
     kLossBoundSeconds,
     -1,
     -1,
     0,
     false,
     kLossCpuSeconds},
    {"SimulatorExitsWhileARescanWaits",
     kTool,
     std::string(kEndlessRescan) + "on write 0x5F01 10 after 250 hangup\n",
     {"--rescan", "5", "-r", "0x2000,1"},
     Session("Requested rescan of node 0x05...\n"),
     "ERROR: Lost the connection to PORT (Input/output error)\n",
     1,
     kLossBoundSeconds,
     -1,
     -1,
     0,
     false,
     kLossCpuSeconds},
};

// Failures name the row.
void PrintTo(const FaultCase& row, std::ostream* os)
{
    *os << row.name;
}

class LinkFault : public testing::TestWithParam<FaultCase>
{
};

std::string WriteImage(const std::string& path, size_t size)
{
    std::string bytes;
    for (size_t i = 0; i < size; ++i)
        bytes += static_cast<char>((i * 37 + 11) & 0xFF);
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_P(LinkFault, EndsWithTheSpecifiedOutcome)
{
    const FaultCase& c = GetParam();
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(c.scenario));
    const std::string image = sim.TempDir() + "/image.bin";
    const std::string imageBytes = WriteImage(image, c.imageSize);

    std::vector<std::string> args = {"-p", sim.Port()};
    for (const std::string& arg : c.args)
        args.push_back(arg == kImage ? image : arg);

    // The hang-up: the simulator closes its side of the line and exits.
    std::thread hangUp;
    if (c.hangUpAtMs >= 0)
    {
        hangUp = std::thread(
            [&sim, &c]()
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.hangUpAtMs));
                sim.Stop();
            });
    }
    e2e::RunResult result =
        e2e::Run(e2e::ProgramPath(c.program), args, c.boundSeconds, c.interruptAtMs);
    if (hangUp.joinable())
        hangUp.join();

    const std::string banner =
        std::string(c.program) +
        (c.program == std::string(kTool) ? " version 1.80.5535\n" : " version 1.13.5535\n");
    const std::string expected = banner + Replace(Replace(c.out, kPort, sim.Port()), kImage, image);
    e2e::RunResult shown = result;
    shown.out = e2e::DropNoticeLine(result.out);
    shown.err = OneLossReason(result.err);
    EXPECT_TRUE(e2e::Matches(
        shown, {expected, Replace(Replace(c.err, kPort, sim.Port()), kImage, image), c.status}))
        << "bound " << c.boundSeconds << " s";
    if (c.cpuBoundSeconds > 0)
    {
        EXPECT_LT(result.cpuSeconds, c.cpuBoundSeconds) << "spins on the lost port";
    }
    if (c.imageArrives)
    {
        EXPECT_EQ(imageBytes, ReadFile(sim.ImageFile(1)));
    }
}

// Noise between the frames changes nothing that a long run of reads shows:
// the device and network reports come out as on a clean line.
TEST(LinkNoise, ReportsReadAsOnACleanLine)
{
    const std::vector<std::string> commands = {"-i", "--net-info", "--node-status", "--tpdos", "2"};
    const std::string reports =
        std::string("VORA version 1.80.5535\nConnected to <port> at 921600 bps\n") +
        tool_e2e::kDefaultReport + tool_e2e::DefaultNetInfo() + tool_e2e::kDefaultNodeStatus +
        "TPDO 1: 0x00000182, transmission type 255, inhibit time 5.00 ms, event time 500 ms, 1 "
        "mappings\n"
        "  Mapping 1: [0x6000,0x01], 8 bits\n"
        "Disconnected from <port>\n";
    std::string outputs[2];
    const char* const lines[2] = {"", "link noise every 1 00 5A 13 FF 44"};
    for (int noisy = 0; noisy < 2; ++noisy)
    {
        e2e::Sim sim;
        ASSERT_TRUE(sim.StartFile(e2e::ScenarioPath("default.scn"), {"--set", lines[noisy]}));
        std::vector<std::string> args = {"-p", sim.Port()};
        args.insert(args.end(), commands.begin(), commands.end());
        e2e::RunResult result = e2e::Run(e2e::ProgramPath(kTool), args, 30);
        result.out = e2e::DropNoticeLine(result.out);
        EXPECT_TRUE(e2e::Matches(result, {reports, "", 0}, sim.Port())) << lines[noisy];
        outputs[noisy] = Replace(result.out, sim.Port(), kPort);
        EXPECT_EQ(noisy == 1, sim.Trace().find(" noise ") != std::string::npos);
    }
    EXPECT_NE(std::string::npos, outputs[0].find("Node ID:"));
    EXPECT_EQ(outputs[0], outputs[1]);
}

INSTANTIATE_TEST_SUITE_P(Faults, LinkFault, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& row)
                         { return std::string(row.param.name); });
} // namespace
