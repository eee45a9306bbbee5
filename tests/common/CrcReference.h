// SPDX-License-Identifier: Apache-2.0
// The link CRC computed bit by bit in its shift-in form, 16 closing zero
// bits included: the plain statement the table-driven CRC is held against.
#ifndef VORA_TESTS_COMMON_CRCREFERENCE_H
#define VORA_TESTS_COMMON_CRCREFERENCE_H

#include <stddef.h>
#include <stdint.h>

inline uint16_t ShiftInReference(const uint8_t* data, size_t length)
{
    uint16_t reg = 0;
    auto shift = [&reg](int bit)
    {
        bool top = (reg & 0x8000) != 0;
        reg = static_cast<uint16_t>(reg << 1);
        if (bit)
            reg |= 1;
        if (top)
            reg ^= 0x1021;
    };
    for (size_t i = 0; i < length; ++i)
        for (int b = 7; b >= 0; --b)
            shift((data[i] >> b) & 1);
    for (int b = 0; b < 16; ++b)
        shift(0);
    return reg;
}

#endif
