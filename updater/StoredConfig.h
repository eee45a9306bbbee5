// SPDX-License-Identifier: Apache-2.0
// The device's stored basic configuration record [0x5FFB, 0xB1] and the CAN
// bit-rate codes it holds.
//
// Read as 4 bytes, written as the first 3 (the device computes the check byte):
//   byte 0  LSS mode      0x4C 'L' enabled, 0x5A 'Z' disabled, anything else invalid
//   byte 1  node ID       0xFF default
//   byte 2  bit-rate code index of the CiA 305 bit-timing table, 0xFF default
//   byte 3  check byte    the four bytes add up to 0 modulo 256
// A record whose check byte does not match is default or invalid as a whole.
#ifndef VORA_UPDATER_STOREDCONFIG_H
#define VORA_UPDATER_STOREDCONFIG_H

#include <stdint.h>

enum
{
    STORED_CONFIG_INDEX = 0x5FFB,
    STORED_CONFIG_SUB_INDEX = 0xB1,
    STORED_CONFIG_LSS = 0,
    STORED_CONFIG_NODE_ID = 1,
    STORED_CONFIG_BITRATE = 2,
    STORED_CONFIG_CHECK = 3,
    STORED_CONFIG_READ_SIZE = 4,
    STORED_CONFIG_WRITE_SIZE = 3
};

const uint8_t StoredLssEnabled = 0x4C;  // 'L'
const uint8_t StoredLssDisabled = 0x5A; // 'Z'
const uint8_t StoredDefault = 0xFF;
// Node ID 0xA5 together with bit-rate code 0x5A asks for the default configuration.
const uint8_t DefaultsNodeId = 0xA5;
const uint8_t DefaultsBitrateCode = 0x5A;

bool StoredConfig_CheckByteMatches(const uint8_t record[STORED_CONFIG_READ_SIZE]);

// The bit-rate code a command line's kbit/s value stands for (90 stands for
// the defaults code 0x5A); false for a rate the updater does not take.
bool StoredConfig_CodeOfKbps(uint32_t kbps, uint8_t* code);

// The rate a stored code stands for; false for a code outside the table.
bool StoredConfig_KbpsOfCode(uint8_t code, unsigned* kbps);

#endif
