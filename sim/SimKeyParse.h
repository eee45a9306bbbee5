// SPDX-License-Identifier: Apache-2.0
// The pieces that the scenario keys share when they read their words: the
// error texts, numbers, names from a table, entry addresses and entry values,
// and settings that land in one numeric field of a struct.
#ifndef VORA_SIM_SIMKEYPARSE_H
#define VORA_SIM_SIMKEYPARSE_H

#include "sim/SimObjectDictionary.h"
#include "sim/SimScenarioWords.h"

#include <stddef.h>
#include <stdint.h>

#include <string>

// Sets *error and returns false.
bool SimKey_Fail(std::string* error, const std::string& why);

// words[at] as a number up to max; the error names `what` and the word.
bool SimKey_Number(const SimWords& words, size_t at, uint32_t max, uint32_t* value,
                   std::string* error, const char* what);

// "INDEX SUB" at words[at].
bool SimKey_EntryAddress(const SimWords& words, size_t at, uint16_t* index, uint8_t* subIndex,
                         std::string* error);

// An entry address, or the word "any" for every entry; *at moves past it.
bool SimKey_EntryOrAny(const SimWords& words, size_t* at, bool* any, uint16_t* index,
                       uint8_t* subIndex, std::string* error);

// An entry value "TYPE VALUE..." from words[at]: u8 ... u64 and i8 ... i64
// (1 to 8 bytes) take one number, r32 and r64 one real, bytes takes hex
// bytes, str takes one text (both: a write of up to their length, or of up
// to N with "max N" after them), domain a size (its bytes k mod 251, a write
// of up to 1 MiB or that size). The last word may be an access (rw, ro, wo).
bool SimKey_EntryValue(const SimWords& words, size_t at, SimEntry* entry, std::string* error);

// The row of a table of named rows whose name is the word, or null.
template <typename Row, size_t N>
const Row* SimKey_Find(const Row (&table)[N], const std::string& word)
{
    for (const Row& row : table)
    {
        if (word == row.name)
        {
            return &row;
        }
    }
    return nullptr;
}

// A word that names a value, or the value as a number up to max.
struct SimNamedValue
{
    const char* name;
    uint8_t value;
};

template <size_t N>
bool SimKey_LookUp(const SimNamedValue (&table)[N], const std::string& word, uint32_t max,
                   uint32_t* value)
{
    const SimNamedValue* named = SimKey_Find(table, word);
    if (named != nullptr)
    {
        *value = named->value;
        return true;
    }
    return SimScenario_Number(word, max, value);
}

// A setting "KEY NAME NUMBER" that lands in one numeric field of a struct.
template <typename S, typename T> struct SimKeyNumberField
{
    const char* name;
    T S::*field;
    uint32_t max;
};

enum SimKeyFieldResult
{
    SIM_FIELD_UNKNOWN,
    SIM_FIELD_BAD,
    SIM_FIELD_SET
};

template <typename S, typename T, size_t N>
SimKeyFieldResult SimKey_SetNumberField(const SimKeyNumberField<S, T> (&table)[N], S* target,
                                        const SimWords& words, std::string* error)
{
    const std::string what = words.size() > 1 ? words[1] : "";
    for (const SimKeyNumberField<S, T>& field : table)
    {
        if (what != field.name)
        {
            continue;
        }
        uint32_t v = 0;
        if (words.size() != 3 || !SimScenario_Number(words[2], field.max, &v))
        {
            SimKey_Fail(error, "expected one number up to " + std::to_string(field.max));
            return SIM_FIELD_BAD;
        }
        target->*field.field = static_cast<T>(v);
        return SIM_FIELD_SET;
    }
    return SIM_FIELD_UNKNOWN;
}

#endif
