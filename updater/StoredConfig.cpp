// SPDX-License-Identifier: Apache-2.0
#include "updater/StoredConfig.h"

namespace
{

struct Bitrate
{
    unsigned kbps;
    uint8_t code;
};

// What the device stores: the CiA 305 bit-timing table (code 5 is not used).
const Bitrate StoredBitrates[] = {
    {1000, 0}, {800, 1}, {500, 2}, {250, 3}, {125, 4}, {50, 6}, {20, 7}, {10, 8},
};

// What -r takes. 10 kbit/s is not offered; 90 is the partner of node ID 165.
const Bitrate CommandLineBitrates[] = {
    {1000, 0}, {800, 1}, {500, 2}, {250, 3}, {125, 4}, {50, 6}, {20, 7}, {90, DefaultsBitrateCode},
};

} // namespace

bool StoredConfig_CheckByteMatches(const uint8_t record[STORED_CONFIG_READ_SIZE])
{
    uint8_t sum = 0;
    for (int i = 0; i < STORED_CONFIG_READ_SIZE; ++i)
    {
        sum = static_cast<uint8_t>(sum + record[i]);
    }
    return sum == 0;
}

bool StoredConfig_CodeOfKbps(uint32_t kbps, uint8_t* code)
{
    for (const Bitrate& entry : CommandLineBitrates)
    {
        if (entry.kbps == kbps)
        {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

bool StoredConfig_KbpsOfCode(uint8_t code, unsigned* kbps)
{
    for (const Bitrate& entry : StoredBitrates)
    {
        if (entry.code == code)
        {
            *kbps = entry.kbps;
            return true;
        }
    }
    return false;
}
