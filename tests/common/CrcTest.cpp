// SPDX-License-Identifier: Apache-2.0
#include "common/CRC.h"
#include "CrcReference.h"
#include "common/Unlock.h"

#include <gtest/gtest.h>

#include <string.h>

// Checks the CRC against fixed results, one request frame and the bit-serial reference, then
// checks that the unlock value derived from a number agrees with the one derived from its serial
// bytes. The tests share no state and can run in any order.
TEST(Crc, CheckValues)
{
    struct
    {
        const char* text;
        uint16_t crc;
    } cases[] = {{"123456789", 0x31C3}, {"abc", 0x9DD6}, {"", 0x0000}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(CRC::Compute(reinterpret_cast<const uint8_t*>(c.text), strlen(c.text)), c.crc)
            << c.text;
    }
}

TEST(Crc, ReadRequestFrame)
{
    // Length byte and payload of a read of [0x1000,0].
    const uint8_t covered[] = {0x04, 'R', 0x00, 0x10, 0x00};
    EXPECT_EQ(CRC::Compute(covered, sizeof covered), 0x1226);
}

TEST(Crc, MatchesBitSerialFormOnAllByteValues)
{
    uint8_t data[512];
    // 37 is odd, so any 256 consecutive entries hold every byte value once; the sequence begins
    // 11, 48, 85.
    for (int i = 0; i < 512; ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t len = 0; len <= sizeof data; len += 17)
        EXPECT_EQ(CRC::Compute(data, len), ShiftInReference(data, len)) << len;
}

TEST(Unlock, DerivationFromTheSerialNumberBytesAsTheyCrossTheLink)
{
    // FNV-1a over 0x78 0x56 0x34 0x12, exclusive-or "VORA".
    const uint8_t serial[UNLOCK_SERIAL_NUMBER_SIZE] = {0x78, 0x56, 0x34, 0x12};
    uint32_t hash = 2166136261u;
    for (uint8_t b : serial)
        hash = (hash ^ b) * 16777619u;
    const uint32_t expected = hash ^ 0x564F5241u;
    EXPECT_EQ(Unlock_DeriveValue(0x12345678u), expected);

    uint8_t bytes[UNLOCK_VALUE_SIZE];
    Unlock_DeriveBytes(serial, bytes);
    // The lowest byte comes first. The top byte is widened before its shift, because from 0x80 up
    // it would reach the sign bit of an int.
    EXPECT_EQ(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24), expected);
    EXPECT_NE(Unlock_DeriveValue(0x12345679u), expected);
}
