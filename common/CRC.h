// SPDX-License-Identifier: Apache-2.0
// CRC of the serial link frames: polynomial 0x1021, initial value 0, no
// reflection and no final exclusive-or (the same results as CRC-16/XMODEM).
// It covers the length byte and the payload of a frame.
#ifndef VORA_COMMON_CRC_H
#define VORA_COMMON_CRC_H

#include <stddef.h>
#include <stdint.h>

class CRC
{
public:
    CRC();
    ~CRC();

    void Add(uint8_t byte);
    uint16_t Finalize();

    // Convenience for callers that hold the bytes in one buffer.
    static uint16_t Compute(const uint8_t* data, size_t length);

private:
    // Kept in the direct (table-driven) form: after every Add the register
    // already equals what the shift-in form gives after its 16 closing
    // zero bits, so Finalize only returns it.
    uint16_t value;
};

#endif
