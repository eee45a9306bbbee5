// SPDX-License-Identifier: Apache-2.0
#include "SimTestFrames.h"

#include <stdio.h>

// Converts between bytes and hex text and builds counting payloads. Hex pairs digits across any
// other characters, so "4 0" yields 0x40, and a lone last digit is dropped.
Bytes Hex(const std::string& text)
{
    Bytes out;
    int high = -1;
    for (char c : text)
    {
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        else
            continue;
        // high holds the first digit of a pair, or -1 when none is waiting.
        if (high < 0)
        {
            high = nibble;
        }
        else
        {
            out.push_back(static_cast<uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    return out;
}

std::string ToHex(const uint8_t* data, size_t length)
{
    std::string out;
    // Room for a space, two digits and the terminating null.
    char buffer[4];
    for (size_t i = 0; i < length; ++i)
    {
        snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", data[i]);
        out += buffer;
    }
    return out;
}

std::string ToHex(const Bytes& bytes)
{
    return ToHex(bytes.data(), bytes.size());
}

Bytes Counting(size_t n, uint8_t first)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
    {
        // The cast wraps after 0xFF: first 0xFE gives FE, FF, 00.
        out[i] = static_cast<uint8_t>(first + i);
    }
    return out;
}
