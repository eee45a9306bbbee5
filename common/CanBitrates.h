// SPDX-License-Identifier: Apache-2.0
// The CAN bit rates the device takes, by their place in the CiA 305
// bit-timing table: the one list the network tool's --set-configuration, the
// updater's -r and the updater's report of the stored configuration share,
// so that no program offers or refuses a rate the device sees otherwise.
#ifndef VORA_COMMON_CANBITRATES_H
#define VORA_COMMON_CANBITRATES_H

#include <stdint.h>

class CanBitrates
{
public:
    // The code of a rate in kbit/s; false for a rate the device has no code
    // for (100 kbit/s, place 5, is not offered).
    static bool CodeOfKbps(uint32_t kbps, uint8_t* code);
    // The rate in kbit/s of a stored code; false for any other code.
    static bool KbpsOfCode(uint8_t code, unsigned* kbps);
};

#endif
