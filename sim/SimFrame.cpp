// SPDX-License-Identifier: Apache-2.0
#include "sim/SimFrame.h"

#include "common/CRC.h"

#include <string.h>

// Reads a byte stream into packets one byte at a time, and builds frames in the other direction.
// Feed keeps its place in the frame between calls and judges a packet only at its last CRC byte,
// while a bad length or packet type ends the frame at once and sends the receiver back to hunting
// for a start byte.
SimFrameReceiver::SimFrameReceiver() : state(HUNT), length(0), received(0), crc(0), payload() {}

// The CRC and payload bytes may stay, since a new frame overwrites them before they are read.
void SimFrameReceiver::Reset()
{
    state = HUNT;
    length = 0;
    received = 0;
}

bool SimFrameReceiver::HostType(uint8_t type)
{
    static const char kTypes[] = "RWUSCG";
    return type != 0 && memchr(kTypes, type, sizeof kTypes - 1) != nullptr;
}

SimFrameEvent SimFrameReceiver::Feed(uint8_t byte)
{
    switch (state)
    {
        case HUNT:
            if (byte == SIM_FRAME_START)
            {
                state = LENGTH;
            }
            return SIM_FRAME_PENDING;
        case LENGTH:
            length = byte;
            received = 0;
            // Checked before a payload byte is stored, which keeps `received` inside the buffer:
            // 36 passes, 37 drops the frame.
            if (length > SIM_FRAME_MAX_PAYLOAD)
            {
                state = HUNT;
                return SIM_FRAME_DROPPED;
            }
            // An empty payload goes straight to its CRC; in PAYLOAD, the first CRC byte would be
            // taken for a packet type.
            state = length == 0 ? CRC_LOW : PAYLOAD;
            return SIM_FRAME_PENDING;
        case PAYLOAD:
            if (received == 0 && !HostType(byte))
            {
                state = HUNT;
                return SIM_FRAME_DROPPED;
            }
            payload[received++] = byte;
            if (received == length)
            {
                state = CRC_LOW;
            }
            return SIM_FRAME_PENDING;
        case CRC_LOW:
            crc = byte;
            state = CRC_HIGH;
            return SIM_FRAME_PENDING;
        case CRC_HIGH:
        {
            // The low byte came first: 0x34, then 0x12, gives 0x1234.
            crc = static_cast<uint16_t>(crc | (byte << 8));
            state = HUNT;
            CRC check;
            check.Add(static_cast<uint8_t>(length));
            for (size_t i = 0; i < length; ++i)
            {
                check.Add(payload[i]);
            }
            return check.Finalize() == crc ? SIM_FRAME_PACKET : SIM_FRAME_BAD_CRC;
        }
    }
    return SIM_FRAME_PENDING;
}

size_t SimFrame_Build(const uint8_t* payload, size_t length, uint8_t* out)
{
    out[0] = SIM_FRAME_START;
    out[1] = static_cast<uint8_t>(length);
    if (length > 0)
    {
        memcpy(out + 2, payload, length);
    }
    // The length byte must already be in place, as the CRC covers it: 3 payload bytes make 4
    // covered bytes, the CRC lands at out[5] and out[6], and 7 is returned.
    uint16_t crc = CRC::Compute(out + 1, length + 1);
    out[2 + length] = static_cast<uint8_t>(crc & 0xFF);
    out[3 + length] = static_cast<uint8_t>(crc >> 8);
    return length + SIM_FRAME_OVERHEAD;
}
