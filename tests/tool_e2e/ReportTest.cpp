// SPDX-License-Identifier: Apache-2.0
// The device report (-i) against the simulator: the whole report for the
// firmware and hardware variants, the tables of names, the failed steps that
// are skipped and those that end the report, each checked against the exact
// output and the reads the tool sent.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include "tests/tool_e2e/ToolSession.h"

namespace
{
using tool_e2e::ToolSession;
typedef std::vector<std::string> Lines;

// Payload of a read of the device's own dictionary, as the trace shows it.
std::string Read(unsigned index, unsigned subIndex)
{
    char text[16];
    snprintf(text, sizeof text, "52 %2.2X %2.2X %2.2X", index & 0xFF, index >> 8, subIndex);
    return text;
}

// The reads of a report that runs to its end on a manager with a serial
// number and four identity entries.
const Lines FullReportReads = {
    Read(0x5F00, 0), Read(0x5F00, 1), Read(0x5F00, 2), Read(0x5F00, 3), Read(0x5F00, 4),
    Read(0x5F00, 5), Read(0x5F01, 4), Read(0x1000, 0), Read(0x1018, 0), Read(0x1018, 1),
    Read(0x1018, 2), Read(0x1018, 3), Read(0x1018, 4),
};

// A manager with every setting away from the simulator's defaults.
const char Manager[] = "device node-id 0x10\n"
                       "device state 0x7F\n"
                       "device info-fields 5\n"
                       "hardware type tesselair\n"
                       "hardware state 0x81\n"
                       "hardware serial 0A0B0C\n"
                       "firmware type manager\n"
                       "firmware version 4.12\n"
                       "manager control 0x15 0x00 0x20 0x00\n"
                       "device type 0x00020191\n"
                       "device identity 0x00000015 0x00001234 0x00010002 0x12345678\n";

const char ManagerReport[] = "Node ID: 0x10\n"
                             "State: Pre-operational\n"
                             "Hardware state: initialized BUS-OFF\n"
                             "Supports CAN-FD: no\n"
                             "Firmware: Quillon Manager version 4.12\n"
                             "Hardware: TesselAir\n"
                             "Hardware serial number: 0x0A0B0C\n"
                             "Keep nodes operational: yes\n"
                             "Automated heartbeat monitoring: no\n"
                             "Automated transmit PDO handling: yes\n"
                             "Automated receive PDO handling: no\n"
                             "Local data caching: yes\n"
                             "Number of nodes supported: 32\n"
                             "Device type 0x00020191\n"
                             // The name is handed out as stored: ISO 8859-1.
                             "Vendor TU Bergakademie Freiberg - Institut f\xFCr "
                             "Automatisierungstechnik (0x00000015)\n"
                             "Product code 0x00001234\n"
                             "Revision number 0x00010002\n"
                             "Serial number 0x12345678\n";

struct ReportCase
{
    const char* name;
    std::string scenario;
    std::string out; // between the connection lines
    std::string err;
    Lines reads; // every read of the device's own dictionary, in order
};

void PrintTo(const ReportCase& reportCase, std::ostream* out)
{
    *out << reportCase.name;
}

class DeviceReport : public testing::TestWithParam<ReportCase>
{
};

TEST_P(DeviceReport, PrintsWhatTheDeviceHolds)
{
    const ReportCase& c = GetParam();
    ToolSession session;
    ASSERT_TRUE(session.Start(c.scenario));
    const e2e::RunResult result = session.Run({"-i"});
    EXPECT_TRUE(e2e::Matches(result, {session.Framed(c.out), c.err, 0}));
    EXPECT_EQ(c.reads, session.Sent('R'));
}

const ReportCase ReportCases[] = {
    {"ManagerWithEverySection", Manager, ManagerReport, "", FullReportReads},

    // No manager lines for the device firmware, no serial number (and no
    // read of it) with four information fields; names outside the tables.
    {"DeviceFirmwareWithFourFields",
     "device info-fields 4\n"
     "hardware state 0x00\n"
     "hardware type 5\n"
     "firmware type device\n"
     "firmware version 1.0\n"
     "device state 0x42\n"
     "device identity 0x7FFFFFFF 0x00000002 0x00000003\n",
     "Node ID: 0x7F\n"
     "State: Unknown\n"
     "Hardware state: none\n"
     "Supports CAN-FD: no\n"
     "Firmware: Quillon Device version 1.0\n"
     "Hardware: Unknown\n"
     "Device type 0x00000000\n"
     "Vendor Unknown (0x7FFFFFFF)\n"
     "Product code 0x00000002\n"
     "Revision number 0x00000003\n",
     "",
     {Read(0x5F00, 0), Read(0x5F00, 1), Read(0x5F00, 2), Read(0x5F00, 3), Read(0x5F00, 4),
      Read(0x1000, 0), Read(0x1018, 0), Read(0x1018, 1), Read(0x1018, 2), Read(0x1018, 3)}},

    // CAN-FD alone sets no word of the state line; an unknown firmware type
    // is no manager; an identity of two entries is refused with result 0.
    {"UnknownFirmwareAndShortIdentity",
     "device info-fields 6\n"
     "hardware state 0x20\n"
     "hardware type custom\n"
     "hardware serial DEADBEEF00112233\n"
     "firmware type 7\n"
     "firmware version 0.255\n"
     "device state 0xF1\n"
     "local 0x1018 0 u8 2 ro\n",
     "Node ID: 0x7F\n"
     "State: Bootloader\n"
     "Hardware state:\n"
     "Supports CAN-FD: yes\n"
     "Firmware: Unknown version 0.255\n"
     "Hardware: Custom\n"
     "Hardware serial number: 0xDEADBEEF00112233\n"
     "Device type 0x00000000\n",
     "ERROR: Unable to get identity length information (2): 0x00000000\n",
     {Read(0x5F00, 0), Read(0x5F00, 1), Read(0x5F00, 2), Read(0x5F00, 3), Read(0x5F00, 4),
      Read(0x5F00, 5), Read(0x1000, 0), Read(0x1018, 0)}},

    // Without the number of fields nothing else is asked.
    {"EndsWithoutTheNumberOfFields",
     std::string(Manager) + "fault local 0x5F00 0 error 0x0602\n",
     "",
     "ERROR: Unable to get number of information fields: 0x00001000\n"
     "ERROR: Node error: 0x0602\n",
     {Read(0x5F00, 0)}},

    // Failed steps are reported and skipped, whatever went wrong: a node
    // error, an answer of the wrong type, an answer too short to be one.
    {"SkipsFailedSteps",
     std::string(Manager) + "fault local 0x5F00 1 error 0x0602\n"
                            "fault local 0x5F00 2 type W\n"
                            "fault local 0x5F00 3 short 3\n"
                            "fault local 0x5F00 5 error 0x0601\n"
                            "fault local 0x5F01 4 error 0x0800\n",
     "Firmware: Quillon Manager version 4.12\n"
     "Hardware: TesselAir\n"
     "Device type 0x00020191\n"
     "Vendor TU Bergakademie Freiberg - Institut f\xFCr Automatisierungstechnik (0x00000015)\n"
     "Product code 0x00001234\n"
     "Revision number 0x00010002\n"
     "Serial number 0x12345678\n",
     "ERROR: Unable to get node ID: 0x00001000\n"
     "ERROR: Node error: 0x0602\n"
     "ERROR: Unable to get node state: 0x80000000\n"
     "ERROR: Unable to get node hardware state: 0x80000000\n"
     "ERROR: Failed to read hardware serial number: 0x00001000\n"
     "ERROR: Node error: 0x0601\n"
     "ERROR: Failed to read manager control settings: 0x00001000\n"
     "ERROR: Node error: 0x0800\n",
     FullReportReads},

    // Without the hardware mode the firmware is not known to be the manager,
    // so the settings are not read; without the device type the report ends.
    {"NoModeNoManagerLinesNoDeviceTypeNoIdentity",
     std::string(Manager) + "fault local 0x5F00 4 error 0x0602\n"
                            "fault local 0x1000 0 type U\n",
     "Node ID: 0x10\n"
     "State: Pre-operational\n"
     "Hardware state: initialized BUS-OFF\n"
     "Supports CAN-FD: no\n"
     "Hardware serial number: 0x0A0B0C\n",
     "ERROR: Unable to get node hardware mode: 0x00001000\n"
     "ERROR: Node error: 0x0602\n"
     "ERROR: Unable to get device type: 0x80000000\n",
     {Read(0x5F00, 0), Read(0x5F00, 1), Read(0x5F00, 2), Read(0x5F00, 3), Read(0x5F00, 4),
      Read(0x5F00, 5), Read(0x1000, 0)}},

    {"EndsWithoutTheIdentityCount", std::string(Manager) + "fault local 0x1018 0 error 0x0602\n",
     std::string(ManagerReport, strstr(ManagerReport, "Vendor") - ManagerReport),
     "ERROR: Unable to get identity length information (0): 0x00001000\n"
     "ERROR: Node error: 0x0602\n",
     Lines(FullReportReads.begin(), FullReportReads.end() - 4)},

    // A failed identity entry ends the report: the revision is not asked.
    {"EndsAtAFailedIdentityEntry", std::string(Manager) + "fault local 0x1018 2 error 0x0602\n",
     std::string(ManagerReport, strstr(ManagerReport, "Product") - ManagerReport),
     "ERROR: Unable to get identity information (2): 0x00001000\n"
     "ERROR: Node error: 0x0602\n",
     Lines(FullReportReads.begin(), FullReportReads.end() - 2)},
};

std::string CaseName(const testing::TestParamInfo<ReportCase>& reportCase)
{
    return reportCase.param.name;
}

INSTANTIATE_TEST_SUITE_P(Report, DeviceReport, testing::ValuesIn(ReportCases), CaseName);

// The names of the codes the cases above leave out. The device's own state
// is named by the state table, not in the wording of the node-status list
// ("Boot", not "Booted"; "Sleep", not "Asleep").
TEST(DeviceReportNames, StateFirmwareAndHardwareByTheirTables)
{
    const std::string serial = "Hardware serial number: 0x565241002411081500001234\n";
    const std::string identity = "Device type 0x00000000\n"
                                 "Vendor Unknown (0x00000000)\n"
                                 "Product code 0x00000001\n"
                                 "Revision number 0x00010000\n"
                                 "Serial number 0x00000001\n";
    const std::string hardwareState = "Hardware state: initialized\nSupports CAN-FD: no\n";
    const struct
    {
        const char* scenario;
        std::string report;
    } cases[] = {
        {"device state 0x00\nfirmware type custom\nhardware type tessel\n",
         "Node ID: 0x7F\nState: Boot\n" + hardwareState +
             "Firmware: Custom version 1.0\nHardware: Tessel\n" + serial + identity},
        {"device state 0xF0\nfirmware type carlink\nhardware type tesselmini\n",
         "Node ID: 0x7F\nState: Sleep\n" + hardwareState +
             "Firmware: Quillon Carlink version 1.0\nHardware: TesselMini\n" + serial + identity},
        {"device state 0x91\nhardware type pcan-rs232\n",
         "Node ID: 0x7F\nState: Heartbeat lost\n" + hardwareState +
             "Firmware: Quillon Manager version 1.0\nHardware: PCAN-RS232\n" + serial +
             "Keep nodes operational: no\n"
             "Automated heartbeat monitoring: yes\n"
             "Automated transmit PDO handling: yes\n"
             "Automated receive PDO handling: yes\n"
             "Local data caching: yes\n"
             "Number of nodes supported: 127\n" +
             identity},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        ToolSession session;
        ASSERT_TRUE(session.Start(c.scenario));
        const e2e::RunResult result = session.Run({"-i"});
        EXPECT_TRUE(e2e::Matches(result, {session.Framed(c.report), "", 0}));
    }
}

// Notifications the report does not ask for, a packet too short to be a
// notification and noise between packets: the report is the same.
TEST(DeviceReportRobustness, UnaskedTrafficChangesNothing)
{
    const char* const disturbances[] = {
        "every 1 notify 5 0x6000 1 01 02 03\non read any notify 7 0x5F04 7 9F\n",
        "every 1 packet 44 01\n",
        "link noise every 1 00 FF 42\n",
    };
    for (const char* disturbance : disturbances)
    {
        SCOPED_TRACE(disturbance);
        ToolSession session;
        ASSERT_TRUE(session.Start(std::string(Manager) + disturbance));
        const e2e::RunResult result = session.Run({"-i"});
        EXPECT_TRUE(e2e::Matches(result, {session.Framed(ManagerReport), "", 0}));
    }
}

// The only case that waits out the full command time-out: a device that
// never answers ends the report at its first read.
TEST(DeviceReportSlow, SilentDeviceEndsTheReportAfterTheTimeOut)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(std::string(Manager) + "fault local any silence\n"));
    const e2e::RunResult result = session.Run({"-i"});
    EXPECT_TRUE(e2e::Matches(
        result, {session.Framed(""),
                 "ERROR: Unable to get number of information fields: 0x40000000\n", 0}));
    EXPECT_EQ(Lines{Read(0x5F00, 0)}, session.Sent('R'));
}

} // namespace
