// SPDX-License-Identifier: Apache-2.0
// The bootloader's stored configuration record (LSS switch, node ID, bit-rate
// code, check byte): the values its fields take and the bit-rate codes,
// shared by the bootloader model and its scenario keys.
#ifndef VORA_SIM_SIMBOOTRECORD_H
#define VORA_SIM_SIMBOOTRECORD_H

#include <stdint.h>

namespace SimBootRecord
{
constexpr uint8_t kLssEnabled = 0x4C;  // 'L'
constexpr uint8_t kLssDisabled = 0x5A; // 'Z'
constexpr uint8_t kDefault = 0xFF;
constexpr uint8_t kNodeIdDefaultRequest = 0xA5;
constexpr uint8_t kBitrateDefaultRequest = 0x5A;
constexpr uint8_t kMaxNodeId = 127;

// CiA 305 bit-timing table: code = index; 5 (100 kbit/s) is not offered.
struct Bitrate
{
    unsigned kbps;
    uint8_t code;
};
constexpr Bitrate kBitrates[] = {{1000, 0}, {800, 1}, {500, 2}, {250, 3},
                                 {125, 4},  {50, 6},  {20, 7},  {10, 8}};

inline bool BitrateCodeValid(uint8_t code)
{
    for (const Bitrate& rate : kBitrates)
    {
        if (rate.code == code)
        {
            return true;
        }
    }
    return false;
}
} // namespace SimBootRecord

#endif
