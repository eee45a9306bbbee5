// SPDX-License-Identifier: Apache-2.0
// The device's answers to the host's dictionary requests: local reads and
// writes ('R', 'W') served by the application, remote ones ('U', 'S')
// carried out on the network. Each request meets the scenario's faults
// first, and its answer is followed by the events it triggers.
#ifndef VORA_SIM_SIMREQUESTS_H
#define VORA_SIM_SIMREQUESTS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

class SimApplication;
class SimNetwork;
class SimOutbox;
struct SimFault;
struct SimSettings;

class SimRequests
{
public:
    SimRequests(SimSettings* scenario, SimApplication* app, SimNetwork* bus, SimOutbox* outbox);
    SimRequests(const SimRequests&) = delete;
    SimRequests& operator=(const SimRequests&) = delete;

    // One request payload, type letter first.
    void Read(const uint8_t* payload, size_t length, uint64_t nowMs);
    void Write(const uint8_t* payload, size_t length, uint64_t nowMs);
    void NodeRead(const uint8_t* payload, size_t length, uint64_t nowMs);
    void NodeWrite(const uint8_t* payload, size_t length, uint64_t nowMs);

private:
    // The head of a request, and of its answer.
    struct Head;
    static Head ReadHead(uint8_t type, bool remote, const uint8_t* payload, size_t length);

    // A remote request that ends before the network: the fault's node error,
    // or the refusal while the bootloader runs.
    bool Refused(const SimFault* fault, uint16_t* nodeError);
    // The answer after the request's head: its node error and, without one,
    // the data; then the events the request triggers.
    void Answer(uint8_t type, const Head& head, const SimFault* fault, uint16_t nodeError,
                std::vector<uint8_t> value, uint64_t dueMs, uint64_t order);

    SimSettings& settings;
    SimApplication& application;
    SimNetwork& network;
    SimOutbox& out;
    uint32_t answers = 0; // answered requests so far, for the echo that stops
};

#endif
