// SPDX-License-Identifier: Apache-2.0
// What the device's own information fields mean: the firmware and hardware
// types of the hardware mode, and the switches of the manager settings. The
// device report prints them; the live view shows them in its head.
#ifndef VORA_NETWORK_DEVICENAMES_H
#define VORA_NETWORK_DEVICENAMES_H

#include <stdint.h>

// Byte 1 of the hardware mode.
enum : uint8_t
{
    FIRMWARE_CUSTOM = 0,
    FIRMWARE_DEVICE = 1,
    FIRMWARE_MANAGER = 2,
    FIRMWARE_CARLINK = 3
};

// Bytes of the hardware mode (0x5F00, sub 4).
enum : unsigned
{
    HW_MODE_HARDWARE_BYTE = 0,
    HW_MODE_FIRMWARE_BYTE = 1,
    HW_MODE_MAJOR_BYTE = 2,
    HW_MODE_MINOR_BYTE = 3
};

// Name of a firmware type or a hardware type, "Unknown" when not listed.
const char* FirmwareName(uint8_t type);
const char* HardwareName(uint8_t type);

// One switch of byte 0 of the manager settings: its bit, the device
// report's line and the short word of the live view.
struct ManagerSwitchName
{
    uint8_t bit;
    const char* line;
    const char* word;
};

extern const ManagerSwitchName ManagerSwitchNames[];
const unsigned ManagerSwitchCount = 5;

#endif
