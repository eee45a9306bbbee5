// SPDX-License-Identifier: Apache-2.0
// Device side of the serial link framing: 0x11, length, payload, CRC (low
// byte first) over the length and the payload. The receiver takes the packet
// types that a host sends; the builder frames what the device sends.
#ifndef VORA_SIM_SIMFRAME_H
#define VORA_SIM_SIMFRAME_H

#include <stddef.h>
#include <stdint.h>

enum
{
    SIM_FRAME_START = 0x11,
    SIM_FRAME_MAX_PAYLOAD = 36, // the host sends up to 36 payload bytes
    SIM_FRAME_OVERHEAD = 4,     // start, length, two CRC bytes
    SIM_FRAME_MAX = SIM_FRAME_MAX_PAYLOAD + SIM_FRAME_OVERHEAD
};

// What one byte did to the receiver.
enum SimFrameEvent
{
    SIM_FRAME_PENDING, // nothing complete yet
    SIM_FRAME_PACKET,  // a packet with a good CRC is ready
    SIM_FRAME_BAD_CRC, // a frame ended with a CRC mismatch and was dropped
    SIM_FRAME_DROPPED  // a frame was dropped for its length or its type
};

class SimFrameReceiver
{
public:
    SimFrameReceiver();

    SimFrameEvent Feed(uint8_t byte);
    void Reset();

    // Valid after SIM_FRAME_PACKET until the next Feed.
    const uint8_t* Payload() const { return payload; }
    size_t Length() const { return length; }
    // Whether the receiver is inside a frame (for time-outs of cut frames).
    bool InFrame() const { return state != HUNT; }

    // The packet types a host sends: 'R', 'W', 'U', 'S', 'C', 'G'.
    static bool HostType(uint8_t type);

private:
    enum State
    {
        HUNT,
        LENGTH,
        PAYLOAD,
        CRC_LOW,
        CRC_HIGH
    };
    State state;
    size_t length;
    size_t received;
    uint16_t crc;
    uint8_t payload[SIM_FRAME_MAX_PAYLOAD];
};

// Frames a payload of up to 255 bytes; out has room for length + 4 bytes.
// Returns the frame length.
size_t SimFrame_Build(const uint8_t* payload, size_t length, uint8_t* out);

#endif
