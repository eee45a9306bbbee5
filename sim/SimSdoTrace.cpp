// SPDX-License-Identifier: Apache-2.0
#include "sim/SimSdoTrace.h"

#include "sim/SimTraceText.h"

namespace
{
// Turns one SDO frame into a line of text, keeping per channel just enough state to tell a block
// segment from a command. Describe picks the channel's state, handles aborts itself and passes
// other frames on by direction; the small formatters above it only read bytes. Phase changes made
// while decoding one side decide how the other side's next frames are read, so frames must come in
// wire order. No length is passed, and some paths read up to byte 7, so the caller must supply
// eight readable bytes.
constexpr uint8_t kAbort = 0x80;
constexpr uint8_t kSegmentLast = 0x80; // c bit of a block segment
constexpr uint8_t kSeqMask = 0x7F;
constexpr uint16_t kDeviceClientPair = 0x100;

// Client command codes (ccs) and server command codes (scs), bits 7-5 of byte 0.
enum
{
    CCS_DOWNLOAD_SEGMENT = 0,
    CCS_INITIATE_DOWNLOAD = 1,
    CCS_INITIATE_UPLOAD = 2,
    CCS_UPLOAD_SEGMENT = 3,
    CCS_BLOCK_UPLOAD = 5,
    CCS_BLOCK_DOWNLOAD = 6
};
// The same number can mean opposite things by direction: 5 is a block upload from the client but a
// block download from the server. The sender must be known before byte 0 can be decoded.
enum
{
    SCS_UPLOAD_SEGMENT = 0,
    SCS_DOWNLOAD_SEGMENT = 1,
    SCS_INITIATE_UPLOAD = 2,
    SCS_INITIATE_DOWNLOAD = 3,
    SCS_BLOCK_DOWNLOAD = 5,
    SCS_BLOCK_UPLOAD = 6
};
// Sub-commands of the block transfers (cs / ss).
enum
{
    BLOCK_INITIATE = 0,
    BLOCK_END = 1,
    BLOCK_ACK = 2,
    BLOCK_UPLOAD_START = 3
};

std::string Entry(const uint8_t* f)
{
    return SimTrace_Format("[0x%04X,0x%02X]", static_cast<unsigned>(f[1] | (f[2] << 8)),
                           static_cast<unsigned>(f[3]));
}

unsigned U32(const uint8_t* p)
{
    // Little-endian; each byte is widened to unsigned before the shift, so a top byte of 0x80 or
    // more never reaches the sign bit of an int. Bytes 00 00 02 06 give 0x06020000.
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8 |
           static_cast<unsigned>(p[2]) << 16 | static_cast<unsigned>(p[3]) << 24;
}

unsigned Toggle(uint8_t b)
{
    return (b >> 4) & 1u;
}

// A segment of the segmented transfer: toggle, data bytes, last flag.
std::string PlainSegment(const char* name, uint8_t b)
{
    // Bits 3-1 count the unused bytes of the seven: 0x1D has toggle 1, 6 unused, so 1 byte, and
    // bit 0 marks it last.
    return SimTrace_Format("%s toggle %u bytes %u%s", name, Toggle(b), 7u - ((b >> 1) & 7u),
                           (b & 1u) != 0 ? " last" : "");
}

// Initiate frames that may carry the data (e) or the size (s).
std::string Initiate(const char* name, const uint8_t* f)
{
    uint8_t b = f[0];
    std::string text = std::string(name) + " " + Entry(f);
    if ((b & 2u) != 0)
    {
        // Bits 3-2 count unused data bytes only when the size bit is set: 0x2B gives 4 - 2 = 2
        // bytes, while 0x22 leaves the count open and is shown as 4.
        return text +
               SimTrace_Format(" expedited %u bytes", (b & 1u) != 0 ? 4u - ((b >> 2) & 3u) : 4u);
    }
    return (b & 1u) != 0 ? text + SimTrace_Format(" size %u", U32(f + 4)) : text;
}
} // namespace

std::string SimSdoTrace::Describe(char clientPair, bool fromClient, uint8_t channel,
                                  const uint8_t* frame)
{
    // The channel fits in eight bits, so 0x100 keeps the two pairs apart: channel 5 is key 0x005
    // or 0x105. A key not seen before starts out IDLE.
    Channel* state =
        &channels[static_cast<uint16_t>((clientPair == 'F' ? kDeviceClientPair : 0) | channel)];
    // Tested before the phase, since an abort may interrupt a sub-block. It cannot be mistaken for
    // a segment: 0x80 would be a last segment numbered 0, and segment numbers start at 1.
    if (frame[0] == kAbort)
    {
        state->phase = IDLE;
        return "abort " + Entry(frame) + SimTrace_Format(" 0x%08X", U32(frame + 4));
    }
    return fromClient ? Client(state, frame) : Server(state, frame);
}

std::string SimSdoTrace::Segment(Channel* channel, const uint8_t* frame, Phase last)
{
    // Stored for each segment, not just the final one, so the acknowledgement can be compared with
    // the newest number: 0x85 stores 5 and moves the phase to the given last one.
    channel->lastSeq = frame[0] & kSeqMask;
    if ((frame[0] & kSegmentLast) != 0)
    {
        channel->phase = last;
        return SimTrace_Format("block-segment %u last", static_cast<unsigned>(channel->lastSeq));
    }
    return SimTrace_Format("block-segment %u", static_cast<unsigned>(channel->lastSeq));
}

std::string SimSdoTrace::Client(Channel* channel, const uint8_t* f)
{
    // Only this phase suspends command decoding. Once the last segment has been seen, the client's
    // frames are read by command code again.
    if (channel->phase == CLIENT_SEGMENTS)
    {
        return Segment(channel, f, CLIENT_LAST);
    }
    uint8_t b = f[0];
    switch (b >> 5)
    {
        case CCS_DOWNLOAD_SEGMENT: return PlainSegment("download-segment", b);
        case CCS_INITIATE_DOWNLOAD: return Initiate("initiate-download", f);
        case CCS_INITIATE_UPLOAD: return "initiate-upload " + Entry(f);
        case CCS_UPLOAD_SEGMENT:
            return SimTrace_Format("upload-segment-request toggle %u", Toggle(b));
        case CCS_BLOCK_UPLOAD:
            switch (b & 3u)
            {
                case BLOCK_INITIATE:
                    return "initiate-block-upload " + Entry(f) +
                           SimTrace_Format(" blksize %u pst %u", static_cast<unsigned>(f[4]),
                                           static_cast<unsigned>(f[5]));
                case BLOCK_END: channel->phase = IDLE; return "block-upload-end-answer";
                case BLOCK_ACK:
                    if (channel->phase == SERVER_LAST || channel->phase == SERVER_SEGMENTS)
                    {
                        // All of the last sub-block acknowledged: the end
                        // follows; otherwise the server sends (again).
                        channel->phase = channel->phase == SERVER_LAST && f[1] == channel->lastSeq
                                             ? SERVER_END
                                             : SERVER_SEGMENTS;
                    }
                    return SimTrace_Format("block-upload-ack seq %u blksize %u",
                                           static_cast<unsigned>(f[1]),
                                           static_cast<unsigned>(f[2]));
                // The mask leaves only 3 here. From now on the server's byte 0 is a sequence
                // number.
                default: channel->phase = SERVER_SEGMENTS; return "block-upload-start";
            }
        case CCS_BLOCK_DOWNLOAD:
            // One bit holds the sub-command here, unlike block upload's two, because bit 1 is the
            // size flag: 0xC2 is an initiate with a size.
            if ((b & 1u) == BLOCK_END)
            {
                channel->phase = IDLE;
                return SimTrace_Format("block-download-end unused %u", (b >> 2) & 7u);
            }
            return (b & 2u) != 0 ? "initiate-block-download " + Entry(f) +
                                       SimTrace_Format(" size %u", U32(f + 4))
                                 : "initiate-block-download " + Entry(f);
        default: return "unknown";
    }
}

std::string SimSdoTrace::Server(Channel* channel, const uint8_t* f)
{
    if (channel->phase == SERVER_SEGMENTS)
    {
        return Segment(channel, f, SERVER_LAST);
    }
    uint8_t b = f[0];
    switch (b >> 5)
    {
        case SCS_UPLOAD_SEGMENT: return PlainSegment("upload-segment", b);
        case SCS_DOWNLOAD_SEGMENT:
            return SimTrace_Format("download-segment-ack toggle %u", Toggle(b));
        case SCS_INITIATE_UPLOAD: return Initiate("initiate-upload-answer", f);
        case SCS_INITIATE_DOWNLOAD: return "initiate-download-answer " + Entry(f);
        case SCS_BLOCK_DOWNLOAD:
            switch (b & 3u)
            {
                case BLOCK_INITIATE:
                    // Set by the server's answer, not by the client's request, as the client sends
                    // segments only once the server has agreed.
                    channel->phase = CLIENT_SEGMENTS;
                    return "initiate-block-download-answer " + Entry(f) +
                           SimTrace_Format(" blksize %u", static_cast<unsigned>(f[4]));
                case BLOCK_ACK:
                    if (channel->phase == CLIENT_LAST || channel->phase == CLIENT_SEGMENTS)
                    {
                        // Mirrors the upload side: only a full acknowledgement of the last segment
                        // ends the data, and anything less makes the client's next frames segments
                        // again.
                        channel->phase = channel->phase == CLIENT_LAST && f[1] == channel->lastSeq
                                             ? CLIENT_END
                                             : CLIENT_SEGMENTS;
                    }
                    return SimTrace_Format("block-download-ack seq %u blksize %u",
                                           static_cast<unsigned>(f[1]),
                                           static_cast<unsigned>(f[2]));
                case BLOCK_END: channel->phase = IDLE; return "block-download-end-answer";
                default: return "unknown";
            }
        case SCS_BLOCK_UPLOAD:
            if ((b & 1u) == BLOCK_END)
            {
                channel->phase = IDLE;
                return SimTrace_Format("block-upload-end unused %u", (b >> 2) & 7u);
            }
            return (b & 2u) != 0 ? "initiate-block-upload-answer " + Entry(f) +
                                       SimTrace_Format(" size %u", U32(f + 4))
                                 : "initiate-block-upload-answer " + Entry(f);
        default: return "unknown";
    }
}
