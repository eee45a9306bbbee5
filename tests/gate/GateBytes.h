// SPDX-License-Identifier: Apache-2.0
// Bytes written as hex pairs in the gateway's protocol tests.
#ifndef VORA_TESTS_GATE_GATEBYTES_H
#define VORA_TESTS_GATE_GATEBYTES_H

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

// "01 02 ff" -> {1, 2, 255}.
inline std::vector<uint8_t> Bytes(const std::string& pairs)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < pairs.size(); i++)
    {
        if (pairs[i] == ' ')
            continue;
        bytes.push_back(uint8_t(strtoul(pairs.substr(i, 2).c_str(), nullptr, 16)));
        i++;
    }
    return bytes;
}

// Reproducible bytes of every value.
inline std::vector<uint8_t> PatternBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; i++)
    {
        state = state * 1103515245u + 12345u;
        bytes[i] = uint8_t(state >> 16);
    }
    return bytes;
}

#endif
