// SPDX-License-Identifier: Apache-2.0
// What the bus log shows of the network's traffic that the device model does
// not otherwise send as frames: the transmit PDOs a changed entry of a remote
// node goes out in, and the SDO exchange (expedited or segmented, or its
// abort) with which the device reaches a remote node for a request.
#ifndef VORA_SIM_SIMBUSFRAMES_H
#define VORA_SIM_SIMBUSFRAMES_H

#include "sim/SimObjectDictionary.h"

#include <stdint.h>

#include <vector>

class SimOutbox;

// SDO frames on the bus: to a node at 0x600 + node, from it at 0x580 + node.
constexpr uint32_t kSimSdoRequestBase = 0x600;
constexpr uint32_t kSimSdoResponseBase = 0x580;

// The CAN frames of a change of [index, subIndex] of a remote node: every
// valid transmit PDO that maps it, or else the node's default one.
void SimBus_ProcessFrames(const SimObjectDictionary& od, uint8_t node, uint16_t index,
                          uint8_t subIndex, SimOutbox* out);

// The SDO exchange of one read or write of a remote node's entry; a timed
// out node leaves the request unanswered.
void SimBus_RemoteAccess(uint8_t node, bool write, uint16_t index, uint8_t subIndex,
                         const std::vector<uint8_t>& value, uint16_t nodeError, SimOutbox* out);

#endif
