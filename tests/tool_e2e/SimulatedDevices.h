// SPDX-License-Identifier: Apache-2.0
// What the network tool prints about the simulator's devices: the bare
// device, and the shipped default scenario (the device, the I/O module at
// node 2, the drive at node 3 and the sensor at node 4 of 8 nodes).
#ifndef VORA_TESTS_TOOL_E2E_SIMULATEDDEVICES_H
#define VORA_TESTS_TOOL_E2E_SIMULATEDDEVICES_H

#include <string>

namespace tool_e2e
{

// The device report (-i) of the bare device, a scenario without device
// lines but its type.
inline std::string BareReport(const std::string& deviceType = "0x00000000")
{
    // The device type is the one line a caller can change, and it goes in as given:
    // BareReport("0x00020191") yields "Device type 0x00020191", so the argument needs the 0x and
    // all eight digits the tool prints. The compiler joins the neighbouring literals first, and
    // each + then has a std::string on one side. The remaining lines repeat the simulator's
    // defaults, among them the manager firmware that brings in the six lines from "Keep nodes
    // operational" to "Number of nodes supported". A changed default has to be changed here as
    // well, or exact comparisons with this text fail.
    return "Node ID: 0x7F\n"
           "State: Operational\n"
           "Hardware state: initialized\n"
           "Supports CAN-FD: no\n"
           "Firmware: Quillon Manager version 1.0\n"
           "Hardware: Tessel\n"
           "Hardware serial number: 0x565241002411081500001234\n"
           "Keep nodes operational: no\n"
           "Automated heartbeat monitoring: yes\n"
           "Automated transmit PDO handling: yes\n"
           "Automated receive PDO handling: yes\n"
           "Local data caching: yes\n"
           "Number of nodes supported: 127\n"
           "Device type " +
           deviceType +
           "\n"
           "Vendor Unknown (0x00000000)\n"
           "Product code 0x00000001\n"
           "Revision number 0x00010000\n"
           "Serial number 0x00000001\n";
}

// The default scenario's device report (-i).
const char kDefaultReport[] = "Node ID: 0x7F\n"
                              "State: Operational\n"
                              "Hardware state: initialized\n"
                              "Supports CAN-FD: yes\n"
                              "Firmware: Quillon Manager version 2.3\n"
                              "Hardware: Tessel\n"
                              "Hardware serial number: 0x565241002411081500001234\n"
                              "Keep nodes operational: no\n"
                              "Automated heartbeat monitoring: yes\n"
                              "Automated transmit PDO handling: yes\n"
                              "Automated receive PDO handling: yes\n"
                              "Local data caching: yes\n"
                              "Number of nodes supported: 8\n"
                              "Device type 0x00000000\n"
                              "Vendor HMS Industrial Networks (0x0000001B)\n"
                              "Product code 0x00005641\n"
                              "Revision number 0x00020003\n"
                              "Serial number 0x00C0FFEE\n";

// The drive's node report (--node-info 3).
const char kDefaultDriveInfo[] = "Node 0x03: Device type 0x00020192\n"
                                 "           Vendor KEB Automation KG (0x00000014)\n"
                                 "           Product code 0x00000A21\n"
                                 "           Revision number 0x00030001\n"
                                 "           Serial number 0x00001F40\n";

// The network report (--net-info).
inline std::string DefaultNetInfo()
{
    // One block per node, from 1 up to the 8 that kDefaultReport gives as the number supported; a
    // node not seen gets one line instead of a block. The drive's block is kDefaultDriveInfo
    // itself, so the reports for one node and for the network cannot drift apart; it ends with a
    // line break, which the block of node 4 relies on. Node 4 has no serial number line. The first
    // literal is wrapped in std::string because two character arrays cannot be added. A node added
    // to the default scenario changes this text and kDefaultNodeStatus together.
    return std::string("No information available for node 0x01 - not yet seen on network?\n"
                       "Node 0x02: Device type 0x000F0191\n"
                       "           Vendor Beckhoff Automation GmbH (0x00000002)\n"
                       "           Product code 0x044C2C52\n"
                       "           Revision number 0x00120000\n"
                       "           Serial number 0x0000A1B2\n") +
           kDefaultDriveInfo +
           "Node 0x04: Device type 0x00040194\n"
           "           Vendor HMS Technology Center GmbH (0x00000004)\n"
           "           Product code 0x00000404\n"
           "           Revision number 0x00010000\n"
           "No information available for node 0x05 - not yet seen on network?\n"
           "No information available for node 0x06 - not yet seen on network?\n"
           "No information available for node 0x07 - not yet seen on network?\n"
           "No information available for node 0x08 - not yet seen on network?\n";
}

// The node statuses (--node-status).
const char kDefaultNodeStatus[] = "Node 0x01 status: Unknown\n"
                                  "Node 0x02 status: Operational\n"
                                  "Node 0x03 status: Operational\n"
                                  "Node 0x04 status: Pre-operational\n"
                                  "Node 0x05 status: Unknown\n"
                                  "Node 0x06 status: Unknown\n"
                                  "Node 0x07 status: Unknown\n"
                                  "Node 0x08 status: Unknown\n";

} // namespace tool_e2e

#endif
