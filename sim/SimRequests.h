// SPDX-License-Identifier: Apache-2.0
// The device's answers to the host's dictionary requests: local reads and
// writes ('R', 'W') served by the application, remote ones ('U', 'S')
// carried out on the network. Each request meets the scenario's faults
// first, and its answer is followed by the events it triggers.
#ifndef VORA_SIM_SIMREQUESTS_H
#define VORA_SIM_SIMREQUESTS_H

#include <stddef.h>
#include <stdint.h>

class SimApplication;
class SimNetwork;
class SimOutbox;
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
    SimSettings& settings;
    SimApplication& application;
    SimNetwork& network;
    SimOutbox& out;
};

#endif
