// SPDX-License-Identifier: Apache-2.0
#include "sim/SimSdoServer.h"

#include "sim/SimNodeErrors.h"

#include <string.h>

namespace
{
// Command bytes and fields of the SDO frames (byte 0).
constexpr uint8_t kAbort = 0x80;
// toggle_ holds 0 or this mask itself, so it can be compared with and merged into a command byte
// without shifting.
constexpr uint8_t kToggleBit = 0x10;
constexpr uint8_t kLastSegmentBit = 0x01;      // c of segmented transfers
constexpr uint8_t kBlockLastSegmentBit = 0x80; // c of block segments
constexpr uint8_t kBlockSequenceMask = 0x7F;
constexpr uint8_t kExpeditedBit = 0x02; // e of initiate download
constexpr uint8_t kSizeBit = 0x01;      // s of initiate download
constexpr uint8_t kBlockSizeBit = 0x02; // s of block download initiate

constexpr uint8_t kInitiateDownloadResponse = 0x60;
constexpr uint8_t kDownloadSegmentResponse = 0x20;
constexpr uint8_t kInitiateUploadExpedited = 0x43;       // e and s set; n in bits 2-3
constexpr uint8_t kInitiateUploadSegmented = 0x41;       // s set, size in bytes 4-7
constexpr uint8_t kBlockDownloadInitiateResponse = 0xA0; // sc clear: no CRC
constexpr uint8_t kBlockDownloadEndResponse = 0xA1;
constexpr uint8_t kBlockSubBlockResponse = 0xA2;
constexpr uint8_t kBlockUploadInitiateResponse = 0xC2; // s set, sc clear
constexpr uint8_t kBlockUploadEnd = 0xC1;              // n in bits 2-4

// Client sub-commands of block transfers (cs, the low bits of byte 0).
constexpr uint8_t kBlockUploadCsMask = 0x03;
constexpr uint8_t kBlockUploadInitiate = 0;
constexpr uint8_t kBlockUploadEndResponse = 1;
constexpr uint8_t kBlockUploadAck = 2;
constexpr uint8_t kBlockUploadStart = 3;
constexpr uint8_t kBlockDownloadCsMask = 0x01;
constexpr uint8_t kBlockDownloadEnd = 1;

constexpr size_t kFrameSize = 8;
constexpr size_t kSegmentData = 7;
constexpr size_t kExpeditedData = 4;

// Built byte by byte, so host byte order and alignment do not matter: 00 00 04 05 gives
// 0x05040000.
uint32_t ReadLe32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
} // namespace

// Indexed by the client command specifier, the top three bits of byte 0.
const SimSdoServer::CommandHandler SimSdoServer::kCommandHandlers[8] = {
    &SimSdoServer::DownloadSegment, &SimSdoServer::InitiateDownload, &SimSdoServer::InitiateUpload,
    &SimSdoServer::UploadSegment,   &SimSdoServer::ClientAbort,      &SimSdoServer::BlockUpload,
    &SimSdoServer::BlockDownload,   &SimSdoServer::InvalidCommand,
};

// The three functions are called without a null test, so all must be given.
SimSdoServer::SimSdoServer(uint8_t node, SimSdoReadFn read, SimSdoWriteFn write, SimSdoSendFn send,
                           void* ctx)
    : node_(node), read_(read), write_(write), send_(send), ctx_(ctx)
{
}

void SimSdoServer::SetTimeoutMs(uint32_t ms)
{
    timeoutMs_ = ms;
}

// A value out of range leaves the earlier one in place. Incoming segments are checked against the
// current value, so change it only between transfers.
void SimSdoServer::SetBlockSize(uint8_t segments)
{
    if (segments >= 1 && segments <= kSimSdoMaxBlockSize)
    {
        blockSize_ = segments;
    }
}

bool SimSdoServer::Busy() const
{
    return state_ != STATE_IDLE;
}

uint32_t SimSdoServer::LastAbort() const
{
    return lastAbort_;
}

// Activity is stamped with the time of the last Poll, so the caller polls first. The top three
// bits of byte 0 then pick the handler: 0x40 >> 5 = 2 is InitiateUpload.
void SimSdoServer::HandleRequest(const uint8_t frame[8])
{
    lastActivityMs_ = nowMs_;
    // Must come before the sub-block test, where 0x80 would be taken for a last segment with
    // sequence number 0.
    if (frame[0] == kAbort)
    {
        ClientAbort(frame);
        return;
    }
    // While a sub-block comes in, every frame is a segment: its byte 0 is a
    // sequence number, not a command.
    if (state_ == STATE_BLOCK_DOWNLOAD)
    {
        BlockDownloadSegment(frame);
        return;
    }
    (this->*kCommandHandlers[frame[0] >> 5])(frame);
}

void SimSdoServer::Poll(uint64_t nowMs)
{
    nowMs_ = nowMs;
    if (!clockStarted_)
    {
        // Requests before the first poll count from the first time seen.
        clockStarted_ = true;
        lastActivityMs_ = nowMs;
    }
    // Only requests renew the activity time, not the server's own frames. With activity at 5000
    // and a time-out of 1000, the abort goes out at the first poll at or after 6000, and once
    // only, because Abort makes the server idle.
    if (state_ != STATE_IDLE && timeoutMs_ != 0 && nowMs >= lastActivityMs_ + timeoutMs_)
    {
        Abort(SIM_ABORT_TIMEOUT);
    }
}

// The index comes low byte first: 00 20 01 means index 0x2000, sub-index 1.
void SimSdoServer::TakeMultiplexer(const uint8_t* frame)
{
    index_ = static_cast<uint16_t>(frame[1] | frame[2] << 8);
    subIndex_ = frame[3];
}

// Probes the object with a read; only "no such object / sub-index" count as absent.
bool SimSdoServer::ObjectExists()
{
    std::vector<uint8_t> probe;
    // The value read is dropped. Any other refusal of the read lets the download go on, and the
    // write decides at its end.
    uint32_t code = read_(ctx_, node_, index_, subIndex_, &probe);
    if (code == SIM_ABORT_NO_OBJECT || code == SIM_ABORT_NO_SUBINDEX)
    {
        Abort(code);
        return false;
    }
    return true;
}

// Bytes not covered by data go out as zero. With a count of 0, data may be null.
void SimSdoServer::Send(uint8_t command, const uint8_t* data, size_t count)
{
    uint8_t out[kFrameSize] = {command};
    if (count > 0)
    {
        memcpy(out + 1, data, count < kFrameSize - 1 ? count : kFrameSize - 1);
    }
    send_(ctx_, node_, out);
}

// Fills the whole frame: command, index, sub-index and a 32-bit value, the numbers low byte first.
// The value is an abort code, a size, a block size or 0.
void SimSdoServer::SendWithMultiplexer(uint8_t command, uint32_t value)
{
    uint8_t body[7] = {static_cast<uint8_t>(index_),
                       static_cast<uint8_t>(index_ >> 8),
                       subIndex_,
                       static_cast<uint8_t>(value),
                       static_cast<uint8_t>(value >> 8),
                       static_cast<uint8_t>(value >> 16),
                       static_cast<uint8_t>(value >> 24)};
    Send(command, body, sizeof body);
}

// Ends the running transfer, if there is one, and names the object in index_ and subIndex_. After
// a stray segment that is the object of the last request that carried an index, so initiate
// handlers call TakeMultiplexer before anything can abort.
void SimSdoServer::Abort(uint32_t code)
{
    SendWithMultiplexer(kAbort, code);
    lastAbort_ = code;
    state_ = STATE_IDLE;
    value_.clear();
}

void SimSdoServer::ClientAbort(const uint8_t* frame)
{
    // An abort that arrives while idle ends nothing, so the last code is kept.
    if (state_ != STATE_IDLE)
    {
        lastAbort_ = ReadLe32(frame + 4);
    }
    state_ = STATE_IDLE;
    value_.clear();
}

void SimSdoServer::InvalidCommand(const uint8_t* frame)
{
    state_ = STATE_IDLE;
    TakeMultiplexer(frame);
    Abort(SIM_ABORT_COMMAND);
}

// ---- download ----------------------------------------------------------

void SimSdoServer::InitiateDownload(const uint8_t* frame)
{
    // Drops a running transfer at once, so it stays lost even if the new request is refused.
    state_ = STATE_IDLE;
    TakeMultiplexer(frame);
    const uint8_t command = frame[0];
    if (command & kExpeditedBit)
    {
        size_t length = kExpeditedData;
        if (command & kSizeBit)
        {
            // Bits 2-3 count the unused data bytes: 0x2B gives 2, so 4 - 2 = 2 bytes are written.
            length = kExpeditedData - ((command >> 2) & 3);
        }
        else
        {
            std::vector<uint8_t> current;
            if (read_(ctx_, node_, index_, subIndex_, &current) == 0 && !current.empty() &&
                current.size() <= kExpeditedData)
            {
                length = current.size();
            }
        }
        uint32_t code = write_(ctx_, node_, index_, subIndex_, frame + 4, length);
        if (code != 0)
        {
            Abort(code);
            return;
        }
        SendWithMultiplexer(kInitiateDownloadResponse, 0);
        return;
    }
    if (!BeginDownload((command & kSizeBit) != 0, frame))
    {
        return;
    }
    // The first segment must carry a clear toggle bit.
    toggle_ = 0;
    state_ = STATE_DOWNLOAD;
    SendWithMultiplexer(kInitiateDownloadResponse, 0);
}

// The checks a segmented or block download starts with; false when refused.
bool SimSdoServer::BeginDownload(bool sizeIndicated, const uint8_t* frame)
{
    // ObjectExists has already sent the abort when it returns false, so the callers of
    // BeginDownload just return.
    if (!ObjectExists())
    {
        return false;
    }
    sizeKnown_ = sizeIndicated;
    size_ = sizeKnown_ ? ReadLe32(frame + 4) : 0;
    // Checked before any data arrive, so an announced size above the limit never fills the buffer.
    // It also keeps the sum of size and padding in BlockDownloadSegment from overflowing.
    if (sizeKnown_ && size_ > kSimSdoMaxTransfer)
    {
        Abort(SIM_ABORT_MEMORY);
        return false;
    }
    // A transfer replaced by this one may have left its bytes here, since the initiate handlers
    // reset only the state.
    value_.clear();
    return true;
}

void SimSdoServer::DownloadSegment(const uint8_t* frame)
{
    if (state_ != STATE_DOWNLOAD)
    {
        Abort(SIM_ABORT_COMMAND);
        return;
    }
    const uint8_t command = frame[0];
    // A repeated segment carries the old toggle bit and so aborts the transfer instead of being
    // appended twice.
    if ((command & kToggleBit) != toggle_)
    {
        Abort(SIM_ABORT_TOGGLE);
        return;
    }
    // Bits 1-3 count the unused bytes: 0x0B gives 5, so 2 bytes count and the segment is the last.
    // A count of 7 unused bytes makes an empty segment, with which a download of zero length can
    // end.
    const size_t count = kSegmentData - ((command >> 1) & 7);
    if (value_.size() + count > (sizeKnown_ ? size_ : kSimSdoMaxTransfer))
    {
        Abort(sizeKnown_ ? SIM_ABORT_LENGTH : SIM_ABORT_MEMORY);
        return;
    }
    value_.insert(value_.end(), frame + 1, frame + 1 + count);
    // The answer repeats the toggle bit of the segment just taken, so it is built before the flip.
    const uint8_t response = static_cast<uint8_t>(kDownloadSegmentResponse | toggle_);
    toggle_ ^= kToggleBit;
    if (!(command & kLastSegmentBit))
    {
        Send(response, nullptr, 0);
        return;
    }
    // Too much data was refused above; this catches a last segment that comes too early.
    if (sizeKnown_ && value_.size() != size_)
    {
        Abort(SIM_ABORT_LENGTH);
        return;
    }
    FinishDownload(response);
}

// Writes the whole download and answers with the response or the write's refusal.
void SimSdoServer::FinishDownload(uint8_t response)
{
    // An empty download is written with length 0, and data() may then be null.
    uint32_t code = write_(ctx_, node_, index_, subIndex_, value_.data(), value_.size());
    if (code != 0)
    {
        Abort(code);
        return;
    }
    state_ = STATE_IDLE;
    value_.clear();
    Send(response, nullptr, 0);
}

void SimSdoServer::BlockDownload(const uint8_t* frame)
{
    const uint8_t command = frame[0];
    // Bit 0 tells the end frame from an initiate request. Segments do not come here, because
    // HandleRequest diverts them while a sub-block is open.
    if ((command & kBlockDownloadCsMask) == kBlockDownloadEnd)
    {
        if (state_ != STATE_BLOCK_DOWNLOAD_END)
        {
            Abort(SIM_ABORT_COMMAND);
            return;
        }
        const size_t unused = (command >> 2) & 7;
        if (unused > value_.size())
        {
            Abort(SIM_ABORT_LENGTH);
            return;
        }
        // Block segments are stored with all 7 bytes, and only the end frame tells how many of the
        // last one are padding. For 10 bytes, two segments store 14, and 0xD1 gives 4 unused,
        // leaving 10.
        value_.resize(value_.size() - unused);
        if (sizeKnown_ && value_.size() != size_)
        {
            Abort(SIM_ABORT_LENGTH);
            return;
        }
        FinishDownload(kBlockDownloadEndResponse);
        return;
    }
    state_ = STATE_IDLE;
    TakeMultiplexer(frame);
    if (!BeginDownload((command & kBlockSizeBit) != 0, frame))
    {
        return;
    }
    sequence_ = 0;
    // From here on HandleRequest passes frames to BlockDownloadSegment without looking up a
    // command.
    state_ = STATE_BLOCK_DOWNLOAD;
    SendWithMultiplexer(kBlockDownloadInitiateResponse, blockSize_);
}

void SimSdoServer::BlockDownloadSegment(const uint8_t* frame)
{
    const uint8_t sequence = frame[0] & kBlockSequenceMask;
    // Numbers run from 1 to blockSize_ within a sub-block; 0, a repeat and a gap all fail here.
    if (sequence != sequence_ + 1 || sequence > blockSize_)
    {
        Abort(SIM_ABORT_SEQUENCE);
        return;
    }
    // The last segment may carry up to 6 bytes of padding beyond the size.
    const size_t limit = sizeKnown_ ? size_ + kSegmentData - 1 : kSimSdoMaxTransfer;
    // With an announced size of 10 the limit is 16: two segments make 14 and pass, a third would
    // make 21 and aborts. The exact size is checked at the end frame, once the padding is known.
    if (value_.size() + kSegmentData > limit)
    {
        Abort(sizeKnown_ ? SIM_ABORT_LENGTH : SIM_ABORT_MEMORY);
        return;
    }
    value_.insert(value_.end(), frame + 1, frame + 1 + kSegmentData);
    sequence_ = sequence;
    const bool last = (frame[0] & kBlockLastSegmentBit) != 0;
    // Segments inside a sub-block get no answer; only the last of the transfer or a full sub-block
    // is acknowledged.
    if (!last && sequence < blockSize_)
    {
        return;
    }
    const uint8_t ack[2] = {sequence, blockSize_};
    Send(kBlockSubBlockResponse, ack, sizeof ack);
    // Each sub-block numbers its segments from 1 again.
    sequence_ = 0;
    if (last)
    {
        // Leaving the receiving state makes byte 0 a command again, so the end frame can reach
        // BlockDownload.
        state_ = STATE_BLOCK_DOWNLOAD_END;
    }
}

// ---- upload ------------------------------------------------------------

void SimSdoServer::InitiateUpload(const uint8_t* frame)
{
    state_ = STATE_IDLE;
    TakeMultiplexer(frame);
    value_.clear();
    // The whole upload is served from this one read, so a change of the object meanwhile does not
    // mix old and new bytes.
    uint32_t code = read_(ctx_, node_, index_, subIndex_, &value_);
    if (code != 0)
    {
        Abort(code);
        return;
    }
    StartUpload();
}

void SimSdoServer::StartUpload()
{
    // The two-bit count of unused bytes can express only 1 to 4 data bytes, so an empty value
    // takes the segmented way.
    if (!value_.empty() && value_.size() <= kExpeditedData)
    {
        uint8_t body[7] = {static_cast<uint8_t>(index_), static_cast<uint8_t>(index_ >> 8),
                           subIndex_};
        memcpy(body + 3, value_.data(), value_.size());
        // For 2 bytes, 2 are unused and the command is 0x43 | 2 << 2 = 0x4B.
        const uint8_t unused = static_cast<uint8_t>(kExpeditedData - value_.size());
        Send(static_cast<uint8_t>(kInitiateUploadExpedited | unused << 2), body, sizeof body);
        value_.clear();
        return;
    }
    offset_ = 0;
    toggle_ = 0;
    state_ = STATE_UPLOAD;
    SendWithMultiplexer(kInitiateUploadSegmented, static_cast<uint32_t>(value_.size()));
}

void SimSdoServer::UploadSegment(const uint8_t* frame)
{
    if (state_ != STATE_UPLOAD)
    {
        Abort(SIM_ABORT_COMMAND);
        return;
    }
    if ((frame[0] & kToggleBit) != toggle_)
    {
        Abort(SIM_ABORT_TOGGLE);
        return;
    }
    const size_t left = value_.size() - offset_;
    // A value of 10 bytes goes out as 7 bytes with command 0x00 and 3 bytes with 0x19: toggle bit,
    // 4 unused, last. An empty value is sent as one segment without data, command 0x0F.
    const size_t count = left < kSegmentData ? left : kSegmentData;
    const bool last = offset_ + count == value_.size();
    uint8_t command = static_cast<uint8_t>(toggle_ | (kSegmentData - count) << 1);
    if (last)
    {
        command |= kLastSegmentBit;
    }
    Send(command, value_.data() + offset_, count);
    offset_ += static_cast<uint32_t>(count);
    toggle_ ^= kToggleBit;
    if (last)
    {
        state_ = STATE_IDLE;
        value_.clear();
    }
}

void SimSdoServer::BlockUpload(const uint8_t* frame)
{
    switch (frame[0] & kBlockUploadCsMask)
    {
        case kBlockUploadInitiate:
        {
            state_ = STATE_IDLE;
            TakeMultiplexer(frame);
            const uint8_t blockSize = frame[4];
            const uint8_t threshold = frame[5];
            // Refused before the object is read.
            if (blockSize == 0 || blockSize > kSimSdoMaxBlockSize)
            {
                Abort(SIM_ABORT_BLOCK_SIZE);
                return;
            }
            value_.clear();
            uint32_t code = read_(ctx_, node_, index_, subIndex_, &value_);
            if (code != 0)
            {
                Abort(code);
                return;
            }
            // The client has to go on as in a normal upload: StartUpload either finishes at once
            // or waits for segment requests. A threshold of 0 keeps the block transfer whatever
            // the size.
            if (threshold != 0 && value_.size() <= threshold)
            {
                StartUpload();
                return;
            }
            clientBlockSize_ = blockSize;
            offset_ = 0;
            state_ = STATE_BLOCK_UPLOAD_START;
            SendWithMultiplexer(kBlockUploadInitiateResponse, static_cast<uint32_t>(value_.size()));
            return;
        }
        case kBlockUploadStart:
            if (state_ != STATE_BLOCK_UPLOAD_START)
            {
                Abort(SIM_ABORT_COMMAND);
                return;
            }
            SendSubBlock();
            return;
        case kBlockUploadAck:
            if (state_ != STATE_BLOCK_UPLOAD_ACK)
            {
                Abort(SIM_ABORT_COMMAND);
                return;
            }
            BlockUploadAck(frame);
            return;
        // The mask leaves only 0 to 3, so default adds no further case. The client's confirmation
        // ends the transfer without an answer.
        case kBlockUploadEndResponse:
        default:
            if (state_ != STATE_BLOCK_UPLOAD_END)
            {
                Abort(SIM_ABORT_COMMAND);
                return;
            }
            state_ = STATE_IDLE;
            value_.clear();
            return;
    }
}

// Sends the segments of one sub-block from offset_, which the client has confirmed.
void SimSdoServer::SendSubBlock()
{
    // offset_ stays at the first unconfirmed byte while position runs ahead, so that
    // BlockUploadAck can work out where to resume.
    uint32_t position = offset_;
    sequence_ = 0;
    lastSent_ = false;
    while (sequence_ < clientBlockSize_ && !lastSent_)
    {
        const size_t left = value_.size() - position;
        const size_t count = left < kSegmentData ? left : kSegmentData;
        ++sequence_;
        // Decided by the bytes sent, so 14 bytes end with a full second segment and no empty one
        // follows. An empty value still sends one segment, 0x81.
        lastSent_ = position + count == value_.size();
        uint8_t command = sequence_;
        if (lastSent_)
        {
            command |= kBlockLastSegmentBit;
        }
        Send(command, value_.data() + position, count);
        position += static_cast<uint32_t>(count);
    }
    state_ = STATE_BLOCK_UPLOAD_ACK;
}

void SimSdoServer::BlockUploadAck(const uint8_t* frame)
{
    const uint8_t acknowledged = frame[1];
    const uint8_t blockSize = frame[2];
    // Fewer than sent is allowed, even 0, which sends the whole sub-block again.
    if (acknowledged > sequence_)
    {
        Abort(SIM_ABORT_SEQUENCE);
        return;
    }
    if (blockSize == 0 || blockSize > kSimSdoMaxBlockSize)
    {
        Abort(SIM_ABORT_BLOCK_SIZE);
        return;
    }
    // Applies from the next sub-block on, including one that is sent again.
    clientBlockSize_ = blockSize;
    if (acknowledged == sequence_ && lastSent_)
    {
        // Full segments before the last are taken off to find its length. For 900 bytes in blocks
        // of 127, the first sub-block confirms 889; the second has 2 segments, so 900 - 889 - 7 =
        // 4 bytes are in the last, 3 are unused and the end command is 0xCD.
        const size_t inLast = value_.size() - offset_ - (sequence_ - 1u) * kSegmentData;
        const uint8_t unused = static_cast<uint8_t>(kSegmentData - inLast);
        state_ = STATE_BLOCK_UPLOAD_END;
        Send(static_cast<uint8_t>(kBlockUploadEnd | unused << 2), nullptr, 0);
        return;
    }
    // The short last segment is never among those counted here, so each confirmed one stands for 7
    // full bytes: 5 acknowledged move the offset by 35. The next sub-block starts there, numbered
    // from 1.
    offset_ += static_cast<uint32_t>(acknowledged * kSegmentData);
    SendSubBlock();
}
