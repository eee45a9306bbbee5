// SPDX-License-Identifier: Apache-2.0
#include "network/NodeStates.h"

namespace
{

// In lookup order.
const NodeStateName NodeStates[] = {
    {STATUS_BOOT, "Boot"},
    {0x04, "Stopped"},
    {0x05, "Operational"},
    {0x7F, "Pre-operational"},
    {0x80, "New emergency"},
    {0x81, "Emergency over"},
    {0x90, "Heartbeat active"},
    {STATUS_HEARTBEAT_LOST, "Heartbeat lost"},
    {STATUS_SCAN_STARTED, "Scan started"},
    {STATUS_SCAN_COMPLETED, "Scan completed"},
    {STATUS_SCAN_ABORTED, "Scan aborted"},
    {0xB0, "Reset application"},
    {0xB1, "Reset communication"},
    {STATUS_SLEEP, "Sleep"},
    {0xF1, "Bootloader"},
};

} // namespace

const char* ParseNodeState(uint8_t state)
{
    // A linear search in which the first match wins: 0x7F gives "Pre-operational", while 0xFF is
    // not in the table and falls through to "Unknown".
    for (const NodeStateName& entry : NodeStates)
    {
        if (entry.code == state)
            return entry.name;
    }
    return "Unknown";
}

bool IsNodeSeen(uint8_t state)
{
    // Works by exclusion, so every other code counts as seen, including 0x00 (boot) and codes that
    // ParseNodeState calls "Unknown", such as 0x33.
    return state != STATUS_NOT_SEEN && state != STATUS_HEARTBEAT_LOST && state != STATUS_SLEEP;
}
