// SPDX-License-Identifier: Apache-2.0
#include "common/Unlock.h"

namespace
{
constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr uint32_t kUnlockSalt = 0x564F5241u; // "VORA"
} // namespace

uint32_t Unlock_DeriveValue(uint32_t serialNumber)
{
    uint32_t hash = kFnvOffsetBasis;
    for (int i = 0; i < UNLOCK_SERIAL_NUMBER_SIZE; ++i)
    {
        // The exclusive-or comes before the multiply, as FNV-1a requires; swapping them gives
        // another value.
        hash ^= (serialNumber >> (8 * i)) & 0xFFu;
        // Unsigned arithmetic wraps modulo 2^32, the reduction the hash relies on.
        hash *= kFnvPrime;
    }
    return hash ^ kUnlockSalt;
}

void Unlock_DeriveBytes(const uint8_t serialNumber[UNLOCK_SERIAL_NUMBER_SIZE],
                        uint8_t out[UNLOCK_VALUE_SIZE])
{
    uint32_t serial = 0;
    for (int i = 0; i < UNLOCK_SERIAL_NUMBER_SIZE; ++i)
    {
        // Widening before the shift keeps a top byte of 0x80 or more out of int's sign bit. Bytes
        // 78 56 34 12 give 0x12345678.
        serial |= static_cast<uint32_t>(serialNumber[i]) << (8 * i);
    }
    uint32_t value = Unlock_DeriveValue(serial);
    for (int i = 0; i < UNLOCK_VALUE_SIZE; ++i)
    {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
