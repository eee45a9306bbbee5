// SPDX-License-Identifier: Apache-2.0
// The manager's CAN network behind the device: the remote nodes with their
// statuses, the NMT commands and rescans the application passes on, raw CAN
// transmission, the nodes' heartbeats and boot-up messages, their process
// data with its PDO frames, and the remote reads and writes that reach them.
// Status changes go out as notifications through the outbox and land in the
// application's node-status entries when they fall due.
#ifndef VORA_SIM_SIMNETWORK_H
#define VORA_SIM_SIMNETWORK_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

class SimObjectDictionary;
class SimOutbox;
struct SimApplicationConfig;
struct SimNode;
struct SimSettings;

class SimNetwork
{
public:
    // The nodes and timings come from the settings; `local` is the
    // application's dictionary, whose node-status and own-state entries the
    // network keeps up to date.
    SimNetwork(SimSettings* scenario, SimObjectDictionary* dictionary, SimOutbox* outbox);
    SimNetwork(const SimNetwork&) = delete;
    SimNetwork& operator=(const SimNetwork&) = delete;

    SimNode* Node(uint8_t id);
    // The node when it answers on the bus: known, not absent, not stopped.
    SimNode* Answering(uint8_t id);

    // A remote read or write the device carries out on the bus. A node that
    // does not answer ends in the SDO time-out, `absent-ms` later (*dueMs).
    uint16_t Read(uint8_t id, uint16_t index, uint8_t subIndex, std::vector<uint8_t>* value,
                  uint64_t* dueMs);
    uint16_t Write(uint8_t id, uint16_t index, uint8_t subIndex, const uint8_t* data, size_t length,
                   uint64_t* dueMs);

    // [0x5F0A,1]: command specifier, node ID (0 = all nodes); the device
    // itself is one of them under ownNodeId.
    uint16_t Nmt(const uint8_t* data, uint64_t nowMs, uint8_t ownNodeId);
    // [0x5F0B,0]: identifier (4 bytes), data length, data.
    uint16_t Transmit(const uint8_t* data, size_t length);
    // [0x5F01,10]: the node to scan again.
    uint16_t Rescan(uint8_t id, uint64_t nowMs);

    // A program connected: the process-data clocks start.
    void Connected(uint64_t nowMs);
    // Process data of operational nodes (while connected and the application
    // runs); returns the time of the next change (or UINT64_MAX).
    uint64_t PollProcessData(uint64_t nowMs, bool bootloaderRunning);
    // Heartbeats on the bus log; returns the time of the next (or UINT64_MAX).
    uint64_t PollHeartbeats(uint64_t nowMs);

private:
    void SetStatus(SimNode* node, uint8_t status, uint64_t dueMs);
    static void StatusDue(void* ctx, uint8_t node, uint8_t status, uint64_t dueMs);

    std::map<uint8_t, SimNode>& nodes;
    const SimApplicationConfig& config;
    SimObjectDictionary& local;
    SimOutbox& out;
};

#endif
