// SPDX-License-Identifier: Apache-2.0
// The device's application firmware: its own object dictionary, built from
// the scenario's settings on every start (power-up, reset, or leaving the
// bootloader), local reads and writes (the bootloader's entries first), and
// the entries whose writes have an effect: the reset request, and the NMT,
// rescan and CAN transmit requests it passes on to the network.
#ifndef VORA_SIM_SIMAPPLICATION_H
#define VORA_SIM_SIMAPPLICATION_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

class SimBootloader;
class SimNetwork;
class SimObjectDictionary;
struct SimSettings;

class SimApplication
{
public:
    // `local` is the dictionary the application fills and serves.
    SimApplication(const SimSettings* scenario, SimObjectDictionary* dictionary, SimNetwork* bus);
    SimApplication(const SimApplication&) = delete;
    SimApplication& operator=(const SimApplication&) = delete;

    // Starts (again) beside the bootloader, with the node ID of the stored
    // configuration when it holds a valid one.
    void Start(SimBootloader* bootloader);
    bool BootloaderRunning() const;
    // The bootloader's number of a piece of program data (0: not one).
    uint32_t CountPieceRequest(uint16_t index, uint8_t subIndex);

    // Host access to the device's own dictionary; 0 or a node error.
    uint16_t Read(uint16_t index, uint8_t subIndex, std::vector<uint8_t>* value);
    uint16_t Write(uint16_t index, uint8_t subIndex, const uint8_t* data, size_t length,
                   uint64_t nowMs);

    uint8_t NodeId() const { return nodeId; }
    uint32_t ResetCount() const { return resets; }

private:
    void Build();
    uint16_t Control(uint8_t value);

    typedef uint16_t (*EffectFn)(SimApplication* self, const uint8_t* data, size_t length,
                                 uint64_t nowMs);
    struct Effect
    {
        uint16_t index;
        uint8_t subIndex;
        size_t minLength; // the bytes the effect looks at
        EffectFn apply;
    };
    static const Effect kEffects[];

    const SimSettings& settings;
    SimObjectDictionary& local;
    SimNetwork& network;
    SimBootloader* boot = nullptr;
    uint8_t nodeId;
    uint32_t resets = 0;
};

#endif
