// SPDX-License-Identifier: Apache-2.0
// The packets of the link as the device model sees them: the type letter
// that opens every payload, the 16-bit little-endian fields inside, and the
// longest answer the host's receiver takes.
#ifndef VORA_SIM_SIMPACKETS_H
#define VORA_SIM_SIMPACKETS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Packet types of the link (first payload byte).
enum
{
    SIM_PACKET_READ = 'R',         // local read: request and answer
    SIM_PACKET_WRITE = 'W',        // local write
    SIM_PACKET_NODE_READ = 'U',    // remote read through the device
    SIM_PACKET_NODE_WRITE = 'S',   // remote write through the device
    SIM_PACKET_DATA = 'D',         // notification, device to host
    SIM_PACKET_XSDO_REQUEST = 'F', // device's SDO request to the host's server
    SIM_PACKET_XSDO_ANSWER = 'G',  // the host server's answer
    SIM_PACKET_SDO_REQUEST = 'C',  // the host client's SDO request frame
    SIM_PACKET_SDO_ANSWER = 'V'    // the device's answer frame for the host client
};

// Answers are cut to what the host's receiver takes (payload of 35 bytes).
constexpr size_t kSimMaxAnswerPayload = 35;

inline uint16_t SimGet16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void SimPut16(std::vector<uint8_t>* out, uint16_t value)
{
    out->push_back(static_cast<uint8_t>(value & 0xFF));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

#endif
