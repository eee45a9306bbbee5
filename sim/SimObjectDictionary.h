// SPDX-License-Identifier: Apache-2.0
// The object dictionary of one simulated node (the device itself or a remote
// node behind it): entries [index, sub-index] with their bytes and access.
// Refusals come back as the 16-bit node errors of sim/SimNodeErrors.h.
#ifndef VORA_SIM_SIMOBJECTDICTIONARY_H
#define VORA_SIM_SIMOBJECTDICTIONARY_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

enum SimAccess
{
    SIM_ACCESS_RW,
    SIM_ACCESS_RO,
    SIM_ACCESS_WO
};

struct SimEntry
{
    std::vector<uint8_t> value;
    SimAccess access = SIM_ACCESS_RW;
    // A write must carry exactly value.size() bytes unless the entry takes
    // any length up to maxLength (byte strings, transmit requests).
    bool variableLength = false;
    size_t maxLength = 0;
    // Abort codes the entry answers a read or a write with, whatever its
    // access and value (0: none); a remote access gets their high half.
    uint32_t readAbort = 0;
    uint32_t writeAbort = 0;
};

class SimObjectDictionary
{
public:
    void Set(uint16_t index, uint8_t subIndex, const std::vector<uint8_t>& value,
             SimAccess access = SIM_ACCESS_RW);
    void SetVariable(uint16_t index, uint8_t subIndex, const std::vector<uint8_t>& value,
                     size_t maxLength, SimAccess access);
    void SetU32(uint16_t index, uint8_t subIndex, uint32_t value, size_t size,
                SimAccess access = SIM_ACCESS_RW);
    void Put(uint16_t index, uint8_t subIndex, const SimEntry& entry);
    void Remove(uint16_t index, uint8_t subIndex);
    void Clear() { entries.clear(); }

    SimEntry* Find(uint16_t index, uint8_t subIndex);
    const SimEntry* Find(uint16_t index, uint8_t subIndex) const;
    bool HasIndex(uint16_t index) const;
    // The entry's bytes as a little-endian number (0 when it does not exist).
    uint32_t GetU32(uint16_t index, uint8_t subIndex) const;

    // Host access with the access rules; 0 or a node error.
    uint16_t Read(uint16_t index, uint8_t subIndex, std::vector<uint8_t>* value) const;
    uint16_t Write(uint16_t index, uint8_t subIndex, const uint8_t* data, size_t length);
    // The same answers as CiA 301 abort codes, for the SDO server.
    uint32_t ReadAbort(uint16_t index, uint8_t subIndex, std::vector<uint8_t>* value) const;
    uint32_t WriteAbort(uint16_t index, uint8_t subIndex, const uint8_t* data, size_t length);

    const std::map<uint32_t, SimEntry>& Entries() const { return entries; }

private:
    static uint32_t Key(uint16_t index, uint8_t subIndex)
    {
        return (static_cast<uint32_t>(index) << 8) | subIndex;
    }
    std::map<uint32_t, SimEntry> entries;
};

// Little-endian bytes of a number.
std::vector<uint8_t> SimBytesLE(uint32_t value, size_t size);

#endif
