// SPDX-License-Identifier: Apache-2.0
// Scripted events of the device model: the scenario's `at`, `every` and `on`
// lines, and sending what they script at their times: after a program
// connects, periodically while it is connected, or after the answer to a
// matching request.
#ifndef VORA_SIM_SIMEVENTS_H
#define VORA_SIM_SIMEVENTS_H

#include "sim/SimScenarioWords.h"

#include <stdint.h>

#include <string>
#include <vector>

class SimOutbox;

// A scripted event: what the device sends on its own, and when.
struct SimEvent
{
    enum Trigger
    {
        AT,    // `delayMs` after a program connects
        EVERY, // every `periodMs` while a program is connected
        ON     // `delayMs` after the answer to a matching request
    };
    enum Action
    {
        NOTIFY, // a 'D' packet: node, index, sub-index, data
        PACKET, // any payload, framed
        RAW,    // bytes put on the wire as they are
        HANGUP  // the link goes, as with `link hangup` (not with `every`)
    };
    Trigger trigger = AT;
    uint32_t delayMs = 0;
    uint32_t periodMs = 0;
    // ON: the request it follows: packet type and entry (node for 'U'/'S').
    uint8_t onType = 0;
    uint8_t onNode = 0;
    uint16_t onIndex = 0;
    uint8_t onSubIndex = 0;
    bool onAny = false;
    Action action = NOTIFY;
    std::vector<uint8_t> bytes; // payload of the packet (NOTIFY: built at parse time)
    uint64_t nextMs = 0;        // EVERY: next time, when armed
};

// at MS ACTION ; every MS ACTION ; on TYPE ENTRY [after MS] ACTION
// ACTION: notify NODE INDEX SUB [BYTES] | packet BYTES | raw BYTES | hangup
bool SimEvents_Key(std::vector<SimEvent>* events, const SimWords& words, std::string* error);

// A program connected: the `at` events are queued, the `every` clocks start.
void SimEvents_Connected(std::vector<SimEvent>* events, uint64_t nowMs, SimOutbox* out);
// Sends the `every` events that are due (call only while connected);
// returns the time of the next one (or UINT64_MAX).
uint64_t SimEvents_Poll(std::vector<SimEvent>* events, uint64_t nowMs, SimOutbox* out);
// The `on` events of a request of this type for this entry.
void SimEvents_Trigger(const std::vector<SimEvent>& events, uint8_t type, uint8_t node,
                       uint16_t index, uint8_t subIndex, uint64_t nowMs, SimOutbox* out);

#endif
