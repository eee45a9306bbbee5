// SPDX-License-Identifier: Apache-2.0
// Per-entry faults of the device model: the scenario's `fault` lines, which
// request a fault hits, and what it does to the request and its answer. A new
// kind is an enum value here, a row in the kind table of SimFaults.cpp (its
// word, its argument) and its effect in SimFaults_Answer (or, for an effect
// on the request itself, a predicate beside SimFaults_Errors).
#ifndef VORA_SIM_SIMFAULTS_H
#define VORA_SIM_SIMFAULTS_H

#include "sim/SimScenarioWords.h"

#include <stdint.h>

#include <string>
#include <vector>

class SimOutbox;

// How the device reacts to a request for a given entry.
struct SimFault
{
    enum Kind
    {
        ERROR,      // answer with the node error `error`, the request has no effect
        SILENCE,    // no answer at all, the request has no effect
        TYPE,       // the answer goes out with the type letter `type`
        SHORT,      // the answer is cut to `length` payload bytes
        DELAY,      // the answer goes out `delayMs` late
        TWICE,      // the answer goes out two times, one right after the other
        LATE,       // the answer is held back until the host's next request has
                    // come (past the host's time-out) and goes out ahead of its answer
        TWICE_LATE, // the answer goes out, and a copy of it as LATE, no sooner
                    // than `delayMs` after the first
        ECHO,       // the answer repeats [echoIndex, echoSubIndex] instead of
                    // its request's address (the node stays)
        CUT         // the answer's frame stops after `length` bytes
    };
    uint8_t node = 0; // 0: the device's own dictionary ('R'/'W'), else 'U'/'S'
    bool any = false; // every entry
    // Program data: the pieces of an image, counted from the program's last
    // erase (`from` is the first piece it hits, `times` how many, 1 by default).
    bool piece = false;
    uint16_t index = 0;
    uint8_t subIndex = 0;
    int direction = 0; // 0 both, 'r' reads only, 'w' writes only
    Kind kind = ERROR;
    uint16_t error = 0;
    uint8_t type = 0;
    uint8_t length = 0;
    uint32_t delayMs = 0;
    uint16_t echoIndex = 0;
    uint8_t echoSubIndex = 0;
    uint32_t from = 1;  // first matching request it applies to (1-based)
    uint32_t times = 0; // how many requests, 0 = all from `from` on
    uint32_t seen = 0;  // matching requests so far
};

// fault local INDEX SUB|any [read|write] KIND ARG [from K] [times N]
// fault node N INDEX SUB|any [read|write] KIND ARG [from K] [times N]
// fault piece K KIND ARG [times N]
bool SimFaults_Key(std::vector<SimFault>* faults, const SimWords& words, std::string* error);

// The fault that this request meets, or null; every matching request counts
// towards `from` and `times`. direction: 'r' or 'w'. piece: the request's
// number as a piece of program data since its program's last erase, 0 when
// it is none.
SimFault* SimFaults_Match(std::vector<SimFault>* faults, uint8_t node, uint16_t index,
                          uint8_t subIndex, int direction, uint32_t piece = 0);

// The request is refused with the fault's node error instead of being served.
inline bool SimFaults_Errors(const SimFault* fault)
{
    return fault != nullptr && fault->kind == SimFault::ERROR;
}
// Nothing comes back and the request has no effect.
inline bool SimFaults_Silences(const SimFault* fault)
{
    return fault != nullptr && fault->kind == SimFault::SILENCE;
}

// Queues the answer to a request as the fault (or none) shapes it. The answer
// keeps the place `order` taken before the request had its effects, so that
// it goes out ahead of the notifications they cause.
void SimFaults_Answer(const SimFault* fault, std::vector<uint8_t> answer, uint64_t nowMs,
                      uint64_t order, SimOutbox* out);

#endif
