// SPDX-License-Identifier: Apache-2.0
// Requests to the device that the tool's commands and the live view share:
// a network-management command to one node or all, and the rescan of a node
// with the time the device may take for each half of it.
#ifndef VORA_NETWORK_DEVICEREQUESTS_H
#define VORA_NETWORK_DEVICEREQUESTS_H

#include <stdint.h>

class SerialProtocol;

// CANopen NMT command specifiers, as the device's NMT entry takes them.
enum NmtCommandSpecifier : uint8_t
{
    NMT_START = 0x01,
    NMT_STOP = 0x02,
    NMT_ENTER_PREOPERATIONAL = 0x80,
    NMT_RESET_NODE = 0x81,
    NMT_RESET_COMMUNICATION = 0x82,
};

// Node ID 0 addresses every node.
const uint8_t NMT_ALL_NODES = 0;

// How long the device may take to start a rescan, and then to finish it.
const uint16_t RESCAN_WAIT_MS = 20000;

// Writes the NMT command specifier and the node to the device's NMT entry.
// Returns the result code of the write.
unsigned long SendNmtCommand(SerialProtocol& link, uint8_t command, uint8_t node);

// Asks the device to scan the node again; its progress arrives as status
// notifications of the node. Returns the result code of the write.
unsigned long RequestRescan(SerialProtocol& link, uint8_t node);

#endif
