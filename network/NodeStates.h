// SPDX-License-Identifier: Apache-2.0
// Node status codes, as the device's node-status entries (0x5F04, sub n for
// node n) and its own state field hold them, and the names the reports give
// them.
#ifndef VORA_NETWORK_NODESTATES_H
#define VORA_NETWORK_NODESTATES_H

#include <stdint.h>

// The codes that the reports act on, beside their plain names.
enum : uint8_t
{
    STATUS_BOOT = 0x00,
    STATUS_HEARTBEAT_LOST = 0x91,
    STATUS_SCAN_STARTED = 0x9F,
    STATUS_SCAN_COMPLETED = 0xA0,
    STATUS_SCAN_ABORTED = 0xA8,
    STATUS_SLEEP = 0xF0,
    STATUS_NOT_SEEN = 0xFF
};

// One entry of a code-to-name table.
struct NodeStateName
{
    uint8_t code;
    const char* name;
};

// Name of a node-status code, "Unknown" for a code the table lacks.
const char* ParseNodeState(uint8_t state);

// False for the codes of a node that the device has not seen on the network
// (never seen, heartbeat lost, asleep): such a node has no identity to read.
bool IsNodeSeen(uint8_t state);

#endif
