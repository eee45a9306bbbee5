// SPDX-License-Identifier: Apache-2.0
// The network and node reports against the simulator: node-info for nodes
// in every situation, net-info over the nodes the device supports,
// node-status with its own wording, and the rescan with its outcomes.
#include <gtest/gtest.h>

#include <stdio.h>

#include <set>

#include "tests/tool_e2e/ToolSession.h"

namespace
{
using tool_e2e::ToolSession;
// Sent payloads as text, one string each, with the bytes as two hex digits separated by spaces,
// such as "52 00 5F 01".
typedef std::vector<std::string> Lines;

// Writes a node ID the way the tool prints it: at least two upper-case digits, so 5 gives 0x05 and
// 255 gives 0xFF. The caller passes 1 to 255, which takes four characters and the terminator;
// snprintf would cut a value too long for the buffer.
std::string Hex2(unsigned value)
{
    char text[8];
    snprintf(text, sizeof text, "0x%2.2X", value);
    return text;
}

// Node IDs whose own dictionary the tool asked for anything.
std::set<unsigned> NodesRead(const ToolSession& session)
{
    // A set, because one report reads several entries of the same node and the tests ask only
    // which nodes were contacted, not how often or in what order.
    std::set<unsigned> nodes;
    // The node ID is the second byte of the payload, right after the command letter. In text that
    // is characters 3 and 4: "55 0A ..." gives "0A", which base 16 turns into 10. A payload
    // without a second byte would make substr or stoul throw and fail the test.
    for (const std::string& payload : session.Sent('U'))
        nodes.insert(std::stoul(payload.substr(3, 2), nullptr, 16));
    return nodes;
}

// One node for each situation of the node report.
const char Network[] = "device node-id 0x7F\n"
                       "node 2 status 0x05\n"
                       "node 2 device-type 0x000F0191\n"
                       "node 2 identity 0xAFFEAFFE 0x044C2C52 0x00120000 0x0000A1B2\n"
                       "node 3 status 0x7F\n"
                       "node 3 device-type 0x00040194\n"
                       "node 3 identity 0x0100000D 0x00000404 0x00010000\n"
                       "node 4 status 0x91\n"
                       "node 4 device-type 0x00040194\n"
                       "node 5 status 0xF0\n"
                       "node 5 device-type 0x00040194\n"
                       "node 7 status 0xF1\n"
                       "node 7 device-type 0x00000000\n"
                       "node 7 identity 0x00000001 0x00000002 0x00000003 0x00000004\n"
                       "node 8 status 0x42\n"
                       "node 8 device-type 0x00000191\n"
                       "node 8 identity 0x00000001 0x00000002 0x00000003 0x00000004\n"
                       "node 8 entry 0x1018 0 u8 5 ro\n"
                       "node 9 status 0x05\n"
                       "fault node 9 0x1000 0 error 0x0602\n"
                       "node 10 status 0x05\n"
                       "node 10 device-type 0x00000192\n"
                       "node 10 identity 0x00000002 0x00000020 0x00000030 0x00000040\n"
                       "fault node 10 0x1018 3 type S\n"
                       "node 11 status 0x05\n"
                       "node 11 device-type 0x00000193\n"
                       "fault node 11 0x1018 0 error 0x0602\n"
                       "node 12 status 0x05\n"
                       "fault local 0x5F04 12 error 0x0602\n";

// Twelve reports run in one session, so the test also shows that a node that fails does not keep
// the later ones from being reported. Output and errors are compared as separate texts; how their
// lines interleave is not checked.
TEST(NodeInfo, ReportsEachNodeByWhatTheDeviceKnows)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(Network));
    const e2e::RunResult result = session.Run(
        {"--node-info", "2",  "--node-info", "3",  "--node-info", "4",  "--node-info", "5",
         "--node-info", "6",  "--node-info", "7",  "--node-info", "8",  "--node-info", "9",
         "--node-info", "10", "--node-info", "11", "--node-info", "12", "--node-info", "127"});
    // How much of a node is printed depends on where its reads stop. Node 9 fails at the device
    // type and prints nothing, node 8 has the unexpected count 5 and keeps only its device type,
    // and node 10 fails at subindex 3 after vendor and product code are out. For node 8 the code
    // is 0x00000000, since the read itself succeeded and only the count was refused. The exit
    // status stays 0 in spite of the errors.
    EXPECT_TRUE(e2e::Matches(
        result, {session.Framed(
                     // Pinned names win over CiA's newer list.
                     "Node 0x02: Device type 0x000F0191\n"
                     "           Vendor Vipa GmbH (0xAFFEAFFE)\n"
                     "           Product code 0x044C2C52\n"
                     "           Revision number 0x00120000\n"
                     "           Serial number 0x0000A1B2\n"
                     // Three entries: no serial number; the top byte of the ID counts.
                     "Node 0x03: Device type 0x00040194\n"
                     "           Vendor Softing - Automotive Electronics GmbH (0x0100000D)\n"
                     "           Product code 0x00000404\n"
                     "           Revision number 0x00010000\n"
                     // Heartbeat lost, asleep, never seen.
                     "No information available for node 0x04 - not yet seen on network?\n"
                     "No information available for node 0x05 - not yet seen on network?\n"
                     "No information available for node 0x06 - not yet seen on network?\n"
                     // In the bootloader, and a status outside the table: still asked.
                     "Node 0x07: Device type 0x00000000\n"
                     "           Vendor CiA - Headquarters (0x00000001)\n"
                     "           Product code 0x00000002\n"
                     "           Revision number 0x00000003\n"
                     "           Serial number 0x00000004\n"
                     "Node 0x08: Device type 0x00000191\n"
                     "Node 0x0A: Device type 0x00000192\n"
                     "           Vendor Beckhoff Automation GmbH (0x00000002)\n"
                     "           Product code 0x00000020\n"
                     "Node 0x0B: Device type 0x00000193\n"),
                 "ERROR: Unable to get node 0x08 identity length information (5): 0x00000000\n"
                 "ERROR: Unable to get node 0x09 device type: 0x00001000\n"
                 "ERROR: Node error: 0x0602\n"
                 "ERROR: Unable to get node 0x0A identity information (3): 0x80000000\n"
                 "ERROR: Unable to get node 0x0B identity length information (0): 0x00001000\n"
                 "ERROR: Node error: 0x0602\n"
                 "ERROR: Unable to get node 0x0C status: 0x00001000\n"
                 "ERROR: Node error: 0x0602\n"
                 "ERROR: Cannot show information for VORA device. use --info instead\n",
                 0}));
    // Nodes 4, 5 and 6 are missing because their local status already rules them out, 12 because
    // that status cannot be read, and 127 because it is the device itself. Nodes 8 to 11 belong
    // here although their reports fail, since they were asked before the failure.
    EXPECT_EQ((std::set<unsigned>{2, 3, 7, 8, 9, 10, 11}), NodesRead(session));
}

// The tool needs its device's own node ID to tell that node from the others, so a failed read of
// it ends the command before anything about node 2 is looked up.
TEST(NodeInfo, EndsWithoutTheDevicesOwnNodeId)
{
    ToolSession session;
    // The fault is added to the full network, in which node 2 would otherwise give a complete
    // report; the missing lines can then come only from the failed read.
    ASSERT_TRUE(session.Start(std::string(Network) + "fault local 0x5F00 1 error 0x0602\n"));
    const e2e::RunResult result = session.Run({"--node-info", "2"});
    EXPECT_TRUE(e2e::Matches(result, {session.Framed(""),
                                      "ERROR: Unable to get VORA node ID: 0x00001000\n"
                                      "ERROR: Node error: 0x0602\n",
                                      0}));
    // The payload is the letter R (52), the index with its low byte first (00 5F for 0x5F00) and
    // the subindex 01. As the only local read, it shows that the status of node 2 was not asked
    // for.
    EXPECT_EQ(Lines{"52 00 5F 01"}, session.Sent('R'));
    EXPECT_EQ(Lines{}, session.Sent('U'));
}

// Every node from 1 to the number the device supports, the device's own
// node among them.
TEST(NetInfo, VisitsEveryNodeTheDeviceSupports)
{
    // The count of 5 sets the end of the walk: node 6 has a status but lies beyond it and must not
    // appear. Node 2 has no entry at all, node 3 is the device itself, and node 5 answers its
    // first read with an error.
    ToolSession session;
    ASSERT_TRUE(session.Start("device node-id 3\n"
                              "manager nodes 5\n"
                              "node 1 status 0x05\n"
                              "node 1 device-type 0x00000191\n"
                              "node 1 identity 0x00000005 0x00000001 0x00000002 0x00000003\n"
                              "node 4 status 0x7F\n"
                              "node 4 device-type 0x00000194\n"
                              "node 4 identity 0x00000002 0x00000007 0x00000008\n"
                              "node 5 status 0x05\n"
                              "fault node 5 0x1000 0 error 0x0504\n"
                              "node 6 status 0x05\n"));
    const e2e::RunResult result = session.Run({"--net-info"});
    EXPECT_TRUE(e2e::Matches(
        result,
        {session.Framed("Node 0x01: Device type 0x00000191\n"
                        "           Vendor Vector Informatik GmbH (0x00000005)\n"
                        "           Product code 0x00000001\n"
                        "           Revision number 0x00000002\n"
                        "           Serial number 0x00000003\n"
                        "No information available for node 0x02 - not yet seen on network?\n"
                        "Node 0x04: Device type 0x00000194\n"
                        "           Vendor Beckhoff Automation GmbH (0x00000002)\n"
                        "           Product code 0x00000007\n"
                        "           Revision number 0x00000008\n"),
         "ERROR: Cannot show information for VORA device. use --info instead\n"
         "ERROR: Unable to get node 0x05 device type: 0x00001000\n"
         "ERROR: Node error: 0x0504\n",
         0}));
    // Of the five nodes visited, 2 was never seen and 3 is the device itself, so neither is asked
    // over the network. Node 5 is asked once and fails.
    EXPECT_EQ((std::set<unsigned>{1, 4, 5}), NodesRead(session));
}

// Unlike node-info, this report has a line for a sleeping or unseen node too. A status outside the
// known ones (0x42 on node 3) and a node without any status (7) both read as Unknown. The failed
// read of node 4 costs only its own line, and the list goes on with node 5.
TEST(NodeStatus, ListsEveryNodeInItsOwnWording)
{
    ToolSession session;
    ASSERT_TRUE(session.Start("manager nodes 8\n"
                              "node 1 status 0x00\n"
                              "node 2 status 0xF0\n"
                              "node 3 status 0x42\n"
                              "node 4 status 0x05\n"
                              "fault local 0x5F04 4 error 0x0602\n"
                              "node 5 status 0x7F\n"
                              "node 6 status 0x9F\n"
                              "node 8 status 0xB1\n"));
    const e2e::RunResult result = session.Run({"--node-status"});
    EXPECT_TRUE(e2e::Matches(result, {session.Framed("Node 0x01 status: Booted\n"
                                                     "Node 0x02 status: Asleep\n"
                                                     "Node 0x03 status: Unknown\n"
                                                     "Node 0x05 status: Pre-operational\n"
                                                     "Node 0x06 status: Scan started\n"
                                                     "Node 0x07 status: Unknown\n"
                                                     "Node 0x08 status: Reset communication\n"),
                                      "ERROR: Unable to get node 0x04 status\n"
                                      "ERROR: Node error: 0x0602\n",
                                      0}));
}

// The count is a byte: 255 visits node IDs 1 to 255 and ends there. The
// device has no status entries above 127 and refuses them.
TEST(NodeStatus, CountOf255VisitsEveryNodeIdOnce)
{
    ToolSession session;
    // The largest count a byte can hold: a loop that counts in a byte and tests for "at most 255"
    // would wrap from 255 to 0 and never end.
    ASSERT_TRUE(session.Start("manager nodes 255\n"));
    const e2e::RunResult result = session.Run({"--node-status"});
    std::string out;
    std::string err;
    for (unsigned node = 1; node <= 255; ++node)
    {
        // The split falls between 0x7F, the last node with a status line, and 0x80, the first that
        // gives an error. The two texts grow separately because the tool writes them to different
        // streams.
        if (node <= 127)
            out += "Node " + Hex2(node) + " status: Unknown\n";
        else
            err +=
                "ERROR: Unable to get node " + Hex2(node) + " status\nERROR: Node error: 0x0609\n";
    }
    EXPECT_TRUE(e2e::Matches(result, {session.Framed(out), err, 0}));
    const Lines reads = session.Sent('R');
    // One read of the count and 255 of a status make 256; a node visited twice or left out would
    // change the sum. The assertion also stops the test before back() is called on an empty list.
    ASSERT_EQ(256u, reads.size());
    EXPECT_EQ("52 04 5F FF", reads.back());
}

// Each block has its own session, so the payloads and faults of the first cannot reach the second.
TEST(NetworkReports, NoNodesMeansNoLinesAndAFailedSettingsReadIsReported)
{
    {
        ToolSession session;
        ASSERT_TRUE(session.Start("manager nodes 0\nnode 1 status 0x05\n"));
        const e2e::RunResult result = session.Run({"--net-info", "--node-status"});
        EXPECT_TRUE(e2e::Matches(result, {session.Framed(""), "", 0}));
        // Both commands read the count (0x5F01, subindex 4) for themselves and then stop. No
        // status is read, although node 1 has one.
        EXPECT_EQ((Lines{"52 01 5F 04", "52 01 5F 04"}), session.Sent('R'));
    }
    {
        ToolSession session;
        ASSERT_TRUE(session.Start("fault local 0x5F01 4 error 0x0602\n"));
        const e2e::RunResult result = session.Run({"--net-info", "--node-status"});
        // The same two error lines come twice because the second command still runs after the
        // first has failed, and reads the settings again.
        EXPECT_TRUE(
            e2e::Matches(result, {session.Framed(""),
                                  "ERROR: Failed to read manager control settings: 0x00001000\n"
                                  "ERROR: Node error: 0x0602\n"
                                  "ERROR: Failed to read manager control settings: 0x00001000\n"
                                  "ERROR: Node error: 0x0602\n",
                                  0}));
    }
}

// One outcome of a rescan of node 2. The exit status is left out because the test expects 0 for
// each case, failed scans included.
struct RescanCase
{
    // Added after a line that gives node 2 its status, so it holds only what differs between the
    // cases.
    const char* scenario;
    std::string out; // between the connection lines
    std::string err;
};

TEST(Rescan, ReportsHowTheScanEnded)
{
    const std::string requested = "Requested rescan of node 0x02...\n";
    // The two abort cases carry the same code 0xA8 and differ only in when it arrives: before the
    // start of the scan has been reported it reads "failed to start", afterwards "failed". In the
    // last case the write itself is refused, and the "Requested" line is missing because it is
    // printed only once the request has been accepted.
    const RescanCase cases[] = {
        {"node 2 rescan complete\n", requested + "Node 0x02 rescanned\n", ""},
        {"node 2 rescan abort\n", requested, "ERROR: Rescan of node 0x02 failed: 0xA8\n"},
        {"node 2 rescan abort-at-start\n", requested,
         "ERROR: Rescan of node 0x02 failed to start: 0xA8\n"},
        // Only one byte for the node itself counts: another node's abort,
        // a status of two bytes and the count entry are passed over.
        {"node 2 rescan complete\n"
         "node 3 status 0x05\n"
         "on write 0x5F01 10 notify 3 0x5F04 3 A8\n"
         "on write 0x5F01 10 notify 2 0x5F04 2 A8 00\n"
         "on write 0x5F01 10 notify 2 0x5F04 0 A8\n"
         "on write 0x5F01 10 notify 2 0x6000 1 A8\n",
         requested + "Node 0x02 rescanned\n", ""},
        {"node 2 rescan complete\nfault local 0x5F01 10 write error 0x0609\n", "",
         "ERROR: Failed to request rescan of node 0x02: 0x00001000\n"
         "ERROR: Node error: 0x0609\n"},
    };
    for (const RescanCase& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        // A new session for each case, so that the list of writes checked below holds this case's
        // request alone.
        ToolSession session;
        ASSERT_TRUE(session.Start(std::string("node 2 status 0x05\n") + c.scenario));
        const e2e::RunResult result = session.Run({"--rescan", "2"});
        EXPECT_TRUE(e2e::Matches(result, {session.Framed(c.out), c.err, 0}));
        // The value 02 is written to 0x5F01, subindex 0x0A, which the scenario lines call 10.
        // Exactly one write is expected in each case, so a refused or aborted rescan is not tried
        // again.
        EXPECT_EQ(Lines{"57 01 5F 0A 02"}, session.Sent('W'));
    }
}

// The two cases that wait out a full 20 s: ctest runs them side by side.
TEST(RescanSlow, GivesUpWhenTheScanNeverStarts)
{
    ToolSession session;
    // Three nodes keep the status list that follows the rescan short.
    ASSERT_TRUE(session.Start("manager nodes 3\nnode 2 status 0x05\nnode 2 rescan silent\n"));
    const e2e::RunResult result = session.Run({"--rescan", "2", "--node-status"});
    // The status lines show that the session is still usable after the wait has run out: the next
    // command runs, and node 2 still reports its old status 0x05 as Operational.
    EXPECT_TRUE(e2e::Matches(
        result, {session.Framed("Requested rescan of node 0x02...\n"
                                "Node 0x01 status: Unknown\n"
                                "Node 0x02 status: Operational\n"
                                "Node 0x03 status: Unknown\n"),
                 "ERROR: Rescan of node 0x02 took too long to start, giving up\n", 0}));
}

TEST(RescanSlow, GivesUpWhenTheScanNeverEnds)
{
    ToolSession session;
    // Here the scan does start, so the first wait ends well and the second one runs out; the error
    // therefore says "to complete" where the test above has "to start".
    ASSERT_TRUE(session.Start("node 2 status 0x05\nnode 2 rescan no-end\n"));
    const e2e::RunResult result = session.Run({"--rescan", "2"});
    EXPECT_TRUE(e2e::Matches(
        result, {session.Framed("Requested rescan of node 0x02...\n"),
                 "ERROR: Rescan of node 0x02 took too long to complete, giving up\n", 0}));
}

} // namespace
