// SPDX-License-Identifier: Apache-2.0
#include "sim/SimObjectDictionary.h"

#include "sim/SimNodeErrors.h"

// Keeps a node's objects as bytes in an ordered map, whose key packs the index above the 8-bit
// sub-index, and applies the rules for reaching them. The setters create or overwrite entries
// without checking access. ReadAbort and WriteAbort decide whether a host access succeeds, and
// Read and Write only translate their abort codes into node errors. Numbers are stored low byte
// first, by SimBytesLE on the way in and GetU32 on the way out.
std::vector<uint8_t> SimBytesLE(uint32_t value, size_t size)
{
    std::vector<uint8_t> bytes(size, 0);
    // Stopping at four bytes keeps the shift below 32, the width of the value; further bytes stay
    // zero.
    for (size_t i = 0; i < size && i < 4; ++i)
    {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return bytes;
}

void SimObjectDictionary::Set(uint16_t index, uint8_t subIndex, const std::vector<uint8_t>& value,
                              SimAccess access)
{
    // Creates the entry when it is absent. On an existing one the readAbort and writeAbort codes
    // are left as they were, so a new value does not cancel them.
    SimEntry& entry = entries[Key(index, subIndex)];
    entry.value = value;
    entry.access = access;
    entry.variableLength = false;
    entry.maxLength = value.size();
}

void SimObjectDictionary::SetVariable(uint16_t index, uint8_t subIndex,
                                      const std::vector<uint8_t>& value, size_t maxLength,
                                      SimAccess access)
{
    // Set has to run first, because it marks the entry as fixed-length and resets maxLength.
    Set(index, subIndex, value, access);
    SimEntry& entry = entries[Key(index, subIndex)];
    entry.variableLength = true;
    entry.maxLength = maxLength;
}

// The size fixes the length later writes must have. 0x1234 with size 2 is stored as 34 12, and
// with size 1 only 34 is kept.
void SimObjectDictionary::SetU32(uint16_t index, uint8_t subIndex, uint32_t value, size_t size,
                                 SimAccess access)
{
    Set(index, subIndex, SimBytesLE(value, size), access);
}

// Replaces the whole entry, including its abort codes and length rule, unlike Set.
void SimObjectDictionary::Put(uint16_t index, uint8_t subIndex, const SimEntry& entry)
{
    entries[Key(index, subIndex)] = entry;
}

void SimObjectDictionary::Remove(uint16_t index, uint8_t subIndex)
{
    entries.erase(Key(index, subIndex));
}

SimEntry* SimObjectDictionary::Find(uint16_t index, uint8_t subIndex)
{
    auto it = entries.find(Key(index, subIndex));
    return it == entries.end() ? nullptr : &it->second;
}

const SimEntry* SimObjectDictionary::Find(uint16_t index, uint8_t subIndex) const
{
    auto it = entries.find(Key(index, subIndex));
    return it == entries.end() ? nullptr : &it->second;
}

bool SimObjectDictionary::HasIndex(uint16_t index) const
{
    // The first key at or after sub-index 0 belongs to this index if the index has any entry. For
    // 0x1018 the search starts at 0x101800, and a lone entry at 0x101801 still matches after the
    // shift.
    auto it = entries.lower_bound(Key(index, 0));
    return it != entries.end() && (it->first >> 8) == index;
}

// Ignores access and abort codes, and uses at most the first four bytes.
uint32_t SimObjectDictionary::GetU32(uint16_t index, uint8_t subIndex) const
{
    const SimEntry* entry = Find(index, subIndex);
    uint32_t value = 0;
    if (entry != nullptr)
    {
        for (size_t i = 0; i < entry->value.size() && i < 4; ++i)
        {
            value |= static_cast<uint32_t>(entry->value[i]) << (8 * i);
        }
    }
    return value;
}

uint32_t SimObjectDictionary::ReadAbort(uint16_t index, uint8_t subIndex,
                                        std::vector<uint8_t>* value) const
{
    const SimEntry* entry = Find(index, subIndex);
    if (entry == nullptr)
    {
        return HasIndex(index) ? SIM_ABORT_NO_SUBINDEX : SIM_ABORT_NO_OBJECT;
    }
    // A set abort code wins over the access check, and *value is written only on success.
    if (entry->readAbort != SIM_ABORT_NONE)
    {
        return entry->readAbort;
    }
    if (entry->access == SIM_ACCESS_WO)
    {
        return SIM_ABORT_WRITE_ONLY;
    }
    *value = entry->value;
    return SIM_ABORT_NONE;
}

uint32_t SimObjectDictionary::WriteAbort(uint16_t index, uint8_t subIndex, const uint8_t* data,
                                         size_t length)
{
    SimEntry* entry = Find(index, subIndex);
    if (entry == nullptr)
    {
        return HasIndex(index) ? SIM_ABORT_NO_SUBINDEX : SIM_ABORT_NO_OBJECT;
    }
    if (entry->writeAbort != SIM_ABORT_NONE)
    {
        return entry->writeAbort;
    }
    if (entry->access == SIM_ACCESS_RO)
    {
        return SIM_ABORT_READ_ONLY;
    }
    // A fixed entry of 4 bytes takes exactly 4; a variable one with maxLength 8 takes 0 to 8.
    if (entry->variableLength ? length > entry->maxLength : length != entry->value.size())
    {
        return SIM_ABORT_LENGTH;
    }
    entry->value.assign(data, data + length);
    return SIM_ABORT_NONE;
}

uint16_t SimObjectDictionary::Read(uint16_t index, uint8_t subIndex,
                                   std::vector<uint8_t>* value) const
{
    return SimNodeErrorFromAbort(ReadAbort(index, subIndex, value));
}

uint16_t SimObjectDictionary::Write(uint16_t index, uint8_t subIndex, const uint8_t* data,
                                    size_t length)
{
    return SimNodeErrorFromAbort(WriteAbort(index, subIndex, data, length));
}
