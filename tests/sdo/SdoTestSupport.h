// SPDX-License-Identifier: Apache-2.0
// Shared helpers of the SDO engine tests: byte lists, readable frames.
#ifndef VORA_TESTS_SDO_SDOTESTSUPPORT_H
#define VORA_TESTS_SDO_SDOTESTSUPPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// "23 45 23 06 ..." so that a failing comparison shows the frames.
inline std::string Hex(const Bytes& bytes)
{
    std::string text;
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        snprintf(part, sizeof part, i ? " %02X" : "%02X", bytes[i]);
        text += part;
    }
    return text;
}

// count bytes first, first + 1, ...
inline Bytes Sequence(uint8_t first, size_t count)
{
    Bytes bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<uint8_t>(first + i));
    return bytes;
}

inline Bytes Join(std::vector<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes Le32(uint32_t value)
{
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

#endif
