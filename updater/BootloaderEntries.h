// SPDX-License-Identifier: Apache-2.0
// Entries of the device's own object dictionary that the updater uses
// ([index, sub-index], multi-byte values little-endian).
#ifndef VORA_UPDATER_BOOTLOADERENTRIES_H
#define VORA_UPDATER_BOOTLOADERENTRIES_H

#include <stdint.h>

enum
{
    // [0x1000, 0], 4 bytes: device type; the letters b,o,o,t while the
    // bootloader runs, and the notification that says it has started.
    DEVICE_TYPE_INDEX = 0x1000,
    DEVICE_TYPE_SIZE = 4,
    // [0x1018, 3]: bootloader version while it runs (major << 16 | minor);
    // [0x1018, 4]: serial number.
    IDENTITY_INDEX = 0x1018,
    IDENTITY_VERSION_SUB = 3,
    IDENTITY_SERIAL_SUB = 4,
    IDENTITY_VALUE_SIZE = 4,
    // [0x1F50, p]: program data of program p, up to 31 bytes a write; before
    // the stop, [0x1F50, 1] takes the 4-byte unlock value.
    PROGRAM_DATA_INDEX = 0x1F50,
    // [0x1F51, p], 1 byte: program control.
    PROGRAM_CONTROL_INDEX = 0x1F51,
    PROGRAM_FIRMWARE = 1,
    PROGRAM_DATA = 2,
    // [0x5F00, 1], 1 byte: the device's node ID; [0x5F00, 5], 12 bytes: the
    // hardware serial number.
    INFO_INDEX = 0x5F00,
    INFO_NODE_ID_SUB = 1,
    INFO_HARDWARE_SERIAL_SUB = 5,
    HARDWARE_SERIAL_SIZE = 12,
    HARDWARE_SERIAL_CAPACITY = 16,
    // [0x5F0A, 1], 2 bytes: NMT command specifier, node ID.
    NMT_INDEX = 0x5F0A,
    NMT_SUB = 1,
    // [0x5FFD, 1], 4 bytes: application type << 16 | major << 8 | minor, 0 none.
    APPLICATION_INDEX = 0x5FFD,
    APPLICATION_SUB = 1,
    APPLICATION_SIZE = 4
};

// Values written to [0x1F51, p].
const uint8_t ProgramStop = 0x00;
const uint8_t ProgramStart = 0x01;
const uint8_t ProgramErase = 0x03;
const uint8_t ProgramVerify = 0x80;

const uint8_t NmtEnterPreOperational = 0x80;

#endif
