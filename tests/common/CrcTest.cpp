#include "common/CRC.h"
#include "CrcReference.h"
#include "common/Unlock.h"

#include <gtest/gtest.h>

#include <string.h>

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
    for (int i = 0; i < 512; ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t len = 0; len <= sizeof data; len += 17)
        EXPECT_EQ(CRC::Compute(data, len), ShiftInReference(data, len)) << len;
}

TEST(Unlock, DerivationIsStableAndLittleEndian)
{
    const uint8_t serial[UNLOCK_SERIAL_NUMBER_SIZE] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                       0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
    uint32_t value = Unlock_DeriveValue(serial);
    uint8_t bytes[UNLOCK_VALUE_SIZE];
    Unlock_DeriveBytes(serial, bytes);
    EXPECT_EQ(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24), value);
    uint8_t other[UNLOCK_SERIAL_NUMBER_SIZE];
    memcpy(other, serial, sizeof other);
    other[11] ^= 1;
    EXPECT_NE(Unlock_DeriveValue(other), value);
}
