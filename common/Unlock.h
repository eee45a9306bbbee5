// SPDX-License-Identifier: Apache-2.0
// The bootloader of the device accepts a request to stop the application
// only after the unlock value derived from the device's serial number (the
// 4-byte identity entry [0x1018,4]) has been written to [0x1F50,1]. The
// updater computes the value it sends and the simulator computes the value it
// expects with this one function.
//
// Derivation: FNV-1a (32 bit) over the four serial-number bytes in the order
// they cross the link (least significant first), then exclusive-or with
// 0x564F5241 ("VORA"). The value goes on the wire least significant byte
// first, like every other number of the link. It is an interlock against
// stopping the application by accident, not a secret.
#ifndef VORA_COMMON_UNLOCK_H
#define VORA_COMMON_UNLOCK_H

#include <stdint.h>

enum
{
    UNLOCK_SERIAL_NUMBER_SIZE = 4,
    UNLOCK_VALUE_SIZE = 4
};

uint32_t Unlock_DeriveValue(uint32_t serialNumber);

// The serial number as the bytes the device sent for [0x1018,4], and the
// unlock value as the four bytes that are written to [0x1F50,1].
void Unlock_DeriveBytes(const uint8_t serialNumber[UNLOCK_SERIAL_NUMBER_SIZE],
                        uint8_t out[UNLOCK_VALUE_SIZE]);

#endif
