// SPDX-License-Identifier: Apache-2.0
// The host SDO client's way to the remote nodes: its 'C' request frames go to
// the SDO server of the node whose ID is the channel number (one server per
// node, made on first use), and the servers' answers come back as 'V'
// packets. Both directions show on the bus log.
#ifndef VORA_SIM_SIMSDOCHANNEL_H
#define VORA_SIM_SIMSDOCHANNEL_H

#include "sim/SimSdoServer.h"

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

class SimNetwork;
class SimOutbox;
struct SimSettings;

class SimSdoChannel
{
public:
    SimSdoChannel(const SimSettings* scenario, SimNetwork* bus, SimOutbox* outbox);
    SimSdoChannel(const SimSdoChannel&) = delete;
    SimSdoChannel& operator=(const SimSdoChannel&) = delete;

    // 'C' channel frame(8). A node that is absent, stopped or unknown does
    // not answer at all, nor does any while the bootloader runs.
    void HandleRequest(const uint8_t* payload, size_t length, uint64_t nowMs,
                       bool bootloaderRunning);
    // The servers' time-outs.
    void Poll(uint64_t nowMs);

private:
    static uint32_t Read(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex,
                         std::vector<uint8_t>* value);
    static uint32_t Write(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex,
                          const uint8_t* data, size_t length);
    static void Send(void* ctx, uint8_t node, const uint8_t frame[8]);

    const SimSettings& settings;
    SimNetwork& network;
    SimOutbox& out;
    std::map<uint8_t, std::unique_ptr<SimSdoServer>> servers;
};

#endif
