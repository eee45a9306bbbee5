// SPDX-License-Identifier: Apache-2.0
// What an SDO frame of the packet trace is, in words: "initiate-upload
// [0x1000,0x00]", "block-segment 5 last", "abort [0x2000,0x01] 0x06020000".
//
// Byte 0 of a frame names its kind, except inside a block transfer, where
// the frames of a sub-block carry a sequence number there instead (c|seq).
// So the decoder follows each channel's block transfers, for the pair of
// packet types the frame came in:
//   'C' (host's client) / 'V' (a node's server behind the device)
//   'F' (the device's client) / 'G' (the host's server)
// Client frames, ccs = byte 0 >> 5: 0 download segment, 1 initiate download,
// 2 initiate upload, 3 upload segment request, 4 abort, 5 block upload
// (cs = byte 0 & 3: 0 initiate, 1 end answer, 2 sub-block ack, 3 start),
// 6 block download (cs = byte 0 & 1: 0 initiate, 1 end).
// Server frames, scs = byte 0 >> 5: 0 upload segment, 1 download segment
// ack, 2 initiate upload answer, 3 initiate download answer, 4 abort,
// 5 block download (ss = byte 0 & 3: 0 initiate answer, 1 end answer,
// 2 sub-block ack), 6 block upload (ss = byte 0 & 1: 0 initiate answer,
// 1 end).
#ifndef VORA_SIM_SIMSDOTRACE_H
#define VORA_SIM_SIMSDOTRACE_H

#include <stdint.h>

#include <map>
#include <string>

class SimSdoTrace
{
public:
    // One frame; fromClient is true for 'C' and 'F', clientPair tells the
    // 'C'/'V' pair ('C') from the 'F'/'G' pair ('F').
    std::string Describe(char clientPair, bool fromClient, uint8_t channel, const uint8_t* frame);
    // A new connection: transfers of the program before are gone.
    void Reset() { channels.clear(); }

private:
    // Where a channel's block transfer stands: whose frames are segments.
    enum Phase
    {
        IDLE,
        CLIENT_SEGMENTS, // block download: the client sends a sub-block
        CLIENT_LAST,     // its last segment went out; the ack ends the data
        CLIENT_END,      // the client's next frame is the end request
        SERVER_SEGMENTS, // block upload: the server sends a sub-block
        SERVER_LAST,     // its last segment went out
        SERVER_END       // the server's next frame is the end
    };
    struct Channel
    {
        Phase phase = IDLE;
        uint8_t lastSeq = 0; // sequence number of the sub-block's last segment
    };
    static std::string Segment(Channel* channel, const uint8_t* frame, Phase last);
    static std::string Client(Channel* channel, const uint8_t* frame);
    static std::string Server(Channel* channel, const uint8_t* frame);
    std::map<uint16_t, Channel> channels;
};

#endif
