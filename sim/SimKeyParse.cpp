// SPDX-License-Identifier: Apache-2.0
#include "sim/SimKeyParse.h"

namespace
{

const SimNamedValue kAccessNames[] = {
    {"rw", SIM_ACCESS_RW},
    {"ro", SIM_ACCESS_RO},
    {"wo", SIM_ACCESS_WO},
};

} // namespace

bool SimKey_Fail(std::string* error, const std::string& why)
{
    *error = why;
    return false;
}

bool SimKey_Number(const SimWords& words, size_t at, uint32_t max, uint32_t* value,
                   std::string* error, const char* what)
{
    if (at >= words.size() || !SimScenario_Number(words[at], max, value))
    {
        return SimKey_Fail(error, std::string("expected ") + what +
                                      (at < words.size() ? " instead of '" + words[at] + "'" : ""));
    }
    return true;
}

bool SimKey_EntryAddress(const SimWords& words, size_t at, uint16_t* index, uint8_t* subIndex,
                         std::string* error)
{
    uint32_t i = 0;
    uint32_t s = 0;
    if (!SimKey_Number(words, at, 0xFFFF, &i, error, "an index") ||
        !SimKey_Number(words, at + 1, 0xFF, &s, error, "a sub-index"))
    {
        return false;
    }
    *index = static_cast<uint16_t>(i);
    *subIndex = static_cast<uint8_t>(s);
    return true;
}

bool SimKey_EntryOrAny(const SimWords& words, size_t* at, bool* any, uint16_t* index,
                       uint8_t* subIndex, std::string* error)
{
    if (words.size() > *at && words[*at] == "any")
    {
        *any = true;
        ++*at;
        return true;
    }
    if (!SimKey_EntryAddress(words, *at, index, subIndex, error))
    {
        return false;
    }
    *at += 2;
    return true;
}

bool SimKey_EntryValue(const SimWords& words, size_t at, SimEntry* entry, std::string* error)
{
    size_t end = words.size();
    entry->access = SIM_ACCESS_RW;
    for (const SimNamedValue& access : kAccessNames)
    {
        if (end > at + 1 && words[end - 1] == access.name)
        {
            entry->access = static_cast<SimAccess>(access.value);
            --end;
            break;
        }
    }
    if (at >= end)
    {
        return SimKey_Fail(error, "expected a type (u8, u16, u24, u32, bytes, str)");
    }
    const std::string& type = words[at];
    static const struct
    {
        const char* name;
        size_t size;
    } kSizes[] = {{"u8", 1}, {"u16", 2}, {"u24", 3}, {"u32", 4}};
    for (const auto& size : kSizes)
    {
        if (type == size.name)
        {
            uint32_t value = 0;
            uint32_t max = size.size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size.size)) - 1);
            if (end != at + 2 || !SimKey_Number(words, at + 1, max, &value, error, "one number"))
            {
                return SimKey_Fail(error, "expected one number of " + type);
            }
            entry->value = SimBytesLE(value, size.size);
            entry->variableLength = false;
            entry->maxLength = size.size;
            return true;
        }
    }
    if (type == "bytes")
    {
        if (!SimScenario_Bytes(words, at + 1, end, &entry->value))
        {
            return SimKey_Fail(error, "expected hexadecimal bytes");
        }
    }
    else if (type == "str")
    {
        if (end != at + 2)
        {
            return SimKey_Fail(error, "expected one text (in quotes when it has blanks)");
        }
        entry->value.assign(words[at + 1].begin(), words[at + 1].end());
    }
    else
    {
        return SimKey_Fail(error, "unknown type '" + type + "'");
    }
    // Byte strings take any length up to the one given.
    entry->variableLength = true;
    entry->maxLength = entry->value.size();
    return true;
}
