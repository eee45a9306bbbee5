// SPDX-License-Identifier: Apache-2.0
#include "updater/StoredConfig.h"

#include "common/CanBitrates.h"

namespace
{

// What -r takes besides the rates of the device: 90, the partner of node ID
// 165, which asks for the default configuration.
const unsigned DefaultsKbps = 90;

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
    if (kbps == DefaultsKbps)
    {
        *code = DefaultsBitrateCode;
        return true;
    }
    return CanBitrates::CodeOfKbps(kbps, code);
}

bool StoredConfig_KbpsOfCode(uint8_t code, unsigned* kbps)
{
    return CanBitrates::KbpsOfCode(code, kbps);
}
