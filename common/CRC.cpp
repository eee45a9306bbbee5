// SPDX-License-Identifier: Apache-2.0
#include "common/CRC.h"

namespace
{
constexpr uint16_t kPolynomial = 0x1021;

struct CrcTable
{
    uint16_t entry[256];
    constexpr CrcTable() : entry()
    {
        for (int i = 0; i < 256; ++i)
        {
            // Entry i is byte i shifted out through the register's top, bit by bit; entry[1] is
            // 0x1021, since its one set bit reaches the top only at the last step.
            uint16_t reg = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
            {
                reg =
                    static_cast<uint16_t>((reg & 0x8000) ? ((reg << 1) ^ kPolynomial) : (reg << 1));
            }
            entry[i] = reg;
        }
    }
};

constexpr CrcTable kTable;
} // namespace

CRC::CRC() : value(0) {}

CRC::~CRC() {}

void CRC::Add(uint8_t byte)
{
    // The cast drops the old top byte, which the shift moves above bit 15.
    value = static_cast<uint16_t>((value << 8) ^ kTable.entry[((value >> 8) ^ byte) & 0xFF]);
}

uint16_t CRC::Finalize()
{
    return value;
}

// Length 0 gives 0 without reading data.
uint16_t CRC::Compute(const uint8_t* data, size_t length)
{
    CRC crc;
    for (size_t i = 0; i < length; ++i)
    {
        crc.Add(data[i]);
    }
    return crc.Finalize();
}
