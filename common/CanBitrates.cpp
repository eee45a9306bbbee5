// SPDX-License-Identifier: Apache-2.0
#include "common/CanBitrates.h"

namespace
{

struct Bitrate
{
    unsigned kbps;
    uint8_t code;
};

// Both lookups stop at the first match, so rates and codes must each stay unique.
const Bitrate Bitrates[] = {
    {1000, 0}, {800, 1}, {500, 2}, {250, 3}, {125, 4}, {50, 6}, {20, 7}, {10, 8},
};

} // namespace

// Writes *code only on a match: 50 gives 6, while 100 returns false.
bool CanBitrates::CodeOfKbps(uint32_t kbps, uint8_t* code)
{
    for (const Bitrate& entry : Bitrates)
    {
        if (entry.kbps == kbps)
        {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

// A code without a row, such as 9, leaves *kbps as it was.
bool CanBitrates::KbpsOfCode(uint8_t code, unsigned* kbps)
{
    for (const Bitrate& entry : Bitrates)
    {
        if (entry.code == code)
        {
            *kbps = entry.kbps;
            return true;
        }
    }
    return false;
}
