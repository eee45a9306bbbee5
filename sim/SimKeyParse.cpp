// SPDX-License-Identifier: Apache-2.0
#include "sim/SimKeyParse.h"

#include "sim/SimScenarioValues.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Turns the words of a scenario line into numbers, entry addresses and typed entry values for the
// key handlers. The helpers take the whole line and a position in it, check that the words are
// there, and on bad input set the error text and return false, so that a handler can pass the
// failure straight on. SimKey_EntryValue peels optional words off the end of the line first, then
// lets the type word choose how the rest becomes bytes.
const SimNamedValue kAccessNames[] = {
    {"rw", SIM_ACCESS_RW},
    {"ro", SIM_ACCESS_RO},
    {"wo", SIM_ACCESS_WO},
};

// The largest unsigned number of SIZE bytes.
uint64_t UnsignedMax(size_t size)
{
    // Eight bytes are a case of their own because shifting a 64-bit value by 64 is undefined.
    // Three bytes give (1 << 24) - 1 = 0xFFFFFF.
    return size >= 8 ? UINT64_MAX : (uint64_t(1) << (8 * size)) - 1;
}

// The resize also discards the length of an earlier value. 0x1234 in 3 bytes becomes 34 12 00.
void PutLittleEndian(uint64_t value, size_t size, std::vector<uint8_t>* bytes)
{
    bytes->resize(size);
    for (size_t i = 0; i < size; ++i)
    {
        (*bytes)[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A number of SIZE bytes, stored little-endian.
bool ParseUnsigned(const std::string& word, size_t size, std::vector<uint8_t>* bytes)
{
    uint64_t value = 0;
    if (!SimParseNumber(word, UnsignedMax(size), &value))
    {
        return false;
    }
    PutLittleEndian(value, size, bytes);
    return true;
}

// A '-' in front, then the magnitude; two's complement in SIZE bytes.
bool ParseSigned(const std::string& word, size_t size, std::vector<uint8_t>* bytes)
{
    const bool negative = !word.empty() && word[0] == '-';
    // The negative side reaches one further than the positive: for i8, 255 >> 1 is 127, and a '-'
    // in front allows a magnitude of 128.
    const uint64_t largest = UnsignedMax(size) >> 1;
    uint64_t magnitude = 0;
    if (!SimParseNumber(word.substr(negative ? 1 : 0), largest + (negative ? 1 : 0), &magnitude))
    {
        return false;
    }
    // Unsigned subtraction wraps, and the store keeps the low bytes: -2 as i8 is 0xFF...FE, stored
    // as FE.
    PutLittleEndian(negative ? uint64_t(0) - magnitude : magnitude, size, bytes);
    return true;
}

// A C floating-point number, as a float (4 bytes) or a double (8).
bool ParseReal(const std::string& word, size_t size, std::vector<uint8_t>* bytes)
{
    // strtof and strtod skip leading blanks by themselves, and an empty word would pass the end
    // check below as a zero, so both are refused here.
    if (word.empty() || isspace(static_cast<unsigned char>(word[0])))
    {
        return false;
    }
    char* end = nullptr;
    bytes->resize(size);
    if (size == sizeof(float))
    {
        const float value = strtof(word.c_str(), &end);
        memcpy(bytes->data(), &value, sizeof value);
    }
    else
    {
        const double value = strtod(word.c_str(), &end);
        memcpy(bytes->data(), &value, sizeof value);
    }
    // The whole word must be used up: "1.5x" stops at the 'x' and fails. By then `bytes` has
    // already been overwritten.
    return end == word.c_str() + word.size();
}

// A row ties a type word to its byte count and parser. The integer types share two parsers, so the
// size is handed back to `parse` to tell u8 from u64.
struct SimNumberType
{
    const char* name;
    size_t size;
    bool (*parse)(const std::string& word, size_t size, std::vector<uint8_t>* bytes);
};

const SimNumberType kNumberTypes[] = {
    {"u8", 1, ParseUnsigned},  {"u16", 2, ParseUnsigned}, {"u24", 3, ParseUnsigned},
    {"u32", 4, ParseUnsigned}, {"u40", 5, ParseUnsigned}, {"u48", 6, ParseUnsigned},
    {"u56", 7, ParseUnsigned}, {"u64", 8, ParseUnsigned}, {"i8", 1, ParseSigned},
    {"i16", 2, ParseSigned},   {"i24", 3, ParseSigned},   {"i32", 4, ParseSigned},
    {"i40", 5, ParseSigned},   {"i48", 6, ParseSigned},   {"i56", 7, ParseSigned},
    {"i64", 8, ParseSigned},   {"r32", 4, ParseReal},     {"r64", 8, ParseReal},
};

// The largest domain a scenario makes, and the length every domain takes in
// a write (the most the remote nodes' SDO servers take in one download).
const uint32_t kSimMaxDomain = 16u * 1024u * 1024u;
const size_t kSimDomainWritable = 1024u * 1024u;
// Byte k of a new domain is k modulo this prime, so that a misplaced
// segment or sub-block shows in the data.
const uint32_t kSimDomainPatternPeriod = 251;

} // namespace

bool SimKey_Fail(std::string* error, const std::string& why)
{
    *error = why;
    return false;
}

// A position past the end is allowed and reported as a missing word, so callers need not check the
// word count first.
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

// The outputs are written only once both numbers are good, so a failure leaves them as they were.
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

// `any` takes one word and leaves `index` and `subIndex` untouched; an address takes two. On
// failure `at` does not move.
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

// The entry is filled in as the words are read, so after a failure it may be half changed and the
// caller should discard it, as KeyLocal does.
bool SimKey_EntryValue(const SimWords& words, size_t at, SimEntry* entry, std::string* error)
{
    // `end` moves down as trailing words are taken: in "str abc max 10 ro" first "ro" goes, then
    // "max 10", which leaves the type and its one text.
    size_t end = words.size();
    entry->access = SIM_ACCESS_RW;
    for (const SimNamedValue& access : kAccessNames)
    {
        // The type word itself is never taken as an access. A last word that names one always is,
        // so the text "ro" needs an access after it: "str ro rw".
        if (end > at + 1 && words[end - 1] == access.name)
        {
            entry->access = static_cast<SimAccess>(access.value);
            --end;
            break;
        }
    }
    if (at >= end)
    {
        return SimKey_Fail(error, "expected a type (u8 ... u64, i8 ... i64, r32, r64, bytes, str, "
                                  "domain)");
    }
    const std::string& type = words[at];
    const SimNumberType* number = SimKey_Find(kNumberTypes, type);
    if (number != nullptr)
    {
        if (end != at + 2 || !number->parse(words[at + 1], number->size, &entry->value))
        {
            return SimKey_Fail(error, "expected one number of " + type);
        }
        entry->variableLength = false;
        entry->maxLength = number->size;
        return true;
    }
    if (type == "domain")
    {
        uint32_t size = 0;
        if (end != at + 2 || !SimScenario_Number(words[at + 1], kSimMaxDomain, &size))
        {
            return SimKey_Fail(error, "expected the size of the domain (up to 16777216 bytes)");
        }
        entry->value.resize(size);
        for (uint32_t k = 0; k < size; ++k)
        {
            entry->value[k] = static_cast<uint8_t>(k % kSimDomainPatternPeriod);
        }
        entry->variableLength = true;
        // A domain of 100 bytes can still take a write of 1 MiB, and one of 2 MiB keeps its own
        // size as the limit.
        entry->maxLength = size > kSimDomainWritable ? size : kSimDomainWritable;
        return true;
    }
    // "max N" after the value of bytes or str: the longest write it takes.
    uint32_t capacity = 0;
    // Four words are the least: type, value, "max" and N. So "str max" stores the text "max", and
    // "str max max 8" stores it with a limit of 8.
    const bool capacityGiven = end >= at + 4 && words[end - 2] == "max";
    if (capacityGiven)
    {
        if (!SimScenario_Number(words[end - 1], kSimMaxDomain, &capacity))
        {
            return SimKey_Fail(error, "expected the longest write after 'max' (up to 16777216)");
        }
        end -= 2;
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
    // Keeps the rule that the starting value fits in `maxLength`: "str hello max 4" is refused,
    // "str hello max 5" passes.
    if (capacityGiven && capacity < entry->value.size())
    {
        return SimKey_Fail(error, "the longest write is shorter than the value");
    }
    // Byte strings take any length up to the one given, or up to max.
    entry->variableLength = true;
    entry->maxLength = capacityGiven ? capacity : entry->value.size();
    return true;
}
