// SPDX-License-Identifier: Apache-2.0
#include "common/xsdo.h"

#include <string.h>

namespace
{
// Command bytes (byte 0) of the requests, and of the answers built here.
const uint8_t kAbort = 0x80;
const uint8_t kBlockUploadRequest = 0xA0;
const uint8_t kFirstUnsupported = 0xE0; // 0xE0 and above: no such service
const uint8_t kInitiateDownloadMask = 0xF0;
const uint8_t kInitiateDownload = 0x20; // + e (0x02), s (0x01), 4 * n
const uint8_t kInitiateUpload = 0x40;
const uint8_t kUploadSegmentMask = 0xE0;
const uint8_t kUploadSegmentRequest = 0x60; // + toggle
const uint8_t kLastDownloadSegmentByte = 0x1F;
const uint8_t kInitiateUploadResponse = 0x40;
const uint8_t kInitiateDownloadResponse = 0x60;
const uint8_t kDownloadSegmentResponse = 0x20; // + toggle

const uint8_t kExpeditedBit = 0x02;
const uint8_t kSizeBit = 0x01;
// Shares its value with kSizeBit but belongs to segment commands, whereas kSizeBit is read in an
// initiate request.
const uint8_t kLastSegment = 0x01;
const int kToggleShift = 4;
const uint8_t kSegmentData = 7;
const uint8_t kExpeditedData = 4;

// CiA 301 abort codes.
const uint32_t kAbortToggle = 0x05030000u;
const uint32_t kAbortUnsupported = 0x05040001u;
const uint32_t kAbortWriteOnly = 0x06010001u;
const uint32_t kAbortReadOnly = 0x06010002u;
const uint32_t kAbortNoObject = 0x06020000u;
const uint32_t kAbortGeneral = 0x08000000u;
const uint32_t kAbortTooMuchData = 0x08000020u;

// The application handed out no buffer for data it promised or that was
// announced: refused with the general abort like every unlisted code.
const uint8_t kResultNoBuffer = 0xFF;

// How XSDO_HandleExtended reacts to a result code. For kFrameAsBuilt the step has already filled
// the data bytes and just the length is missing.
enum Answer
{
    kSilent,
    kSegmentConfirm,
    kDownloadConfirm,
    kFrameAsBuilt,
    kAbortWith,
};

// abortCode counts for kAbortWith alone; the other rows leave it 0.
struct AnswerRow
{
    uint8_t result;
    Answer answer;
    uint32_t abortCode;
};

// Searched by result code, so the order of the rows is free while each code occurs once. A code
// without a row, such as one a start callback makes up, gets the general abort that
// XSDO_HandleExtended presets.
const AnswerRow kAnswers[] = {
    {XSDO_RESULT_NONE, kSilent, 0},
    {XSDO_RESULT_SEGMENT_OK, kSegmentConfirm, 0},
    {XSDO_RESULT_TOGGLE, kAbortWith, kAbortToggle},
    {XSDO_RESULT_TOO_MUCH_DATA, kAbortWith, kAbortTooMuchData},
    {XSDO_RESULT_READ_ONLY, kAbortWith, kAbortReadOnly},
    {XSDO_RESULT_WRITE_ONLY, kAbortWith, kAbortWriteOnly},
    {XSDO_RESULT_NO_OBJECT, kAbortWith, kAbortNoObject},
    {XSDO_RESULT_TOO_LARGE, kAbortWith, kAbortGeneral},
    {XSDO_RESULT_DOWNLOAD_START, kDownloadConfirm, 0},
    {XSDO_RESULT_FRAME_READY, kFrameAsBuilt, 0},
    {XSDO_RESULT_FRAME_READY_ALT, kFrameAsBuilt, 0},
    {XSDO_RESULT_OUT_OF_STEP, kAbortWith, kAbortGeneral},
};

} // namespace

XSDO::XSDO() : readInitCallback(0), readNextCallback(0), writeInitCallback(0), writeDataCallback(0)
{
    // Zero equals XSDO_CHANNEL_IDLE, so clearing the records leaves each channel ready for an
    // initiate request.
    memset(channels, 0, sizeof(channels));
}

// Without init, upload requests go unanswered; without next, an upload ends after its first chunk.
void XSDO::RegisterReadCallbacks(XSDO_StartCallback init, XSDO_RefillCallback next)
{
    readInitCallback = init;
    readNextCallback = next;
}

// Without init, download requests go unanswered. Without data, downloads are still confirmed, but
// each full buffer is overwritten by the bytes that follow.
void XSDO::RegisterWriteCallbacks(XSDO_StartCallback init, XSDO_DataCallback data)
{
    writeInitCallback = init;
    writeDataCallback = data;
}

// Handles one frame: aborts and unsupported commands are settled here, the rest goes to
// XSDO_HandleSegmented, whose result selects the answer in kAnswers. On XSDO_ANSWER_NONE the
// response may already be partly filled and must not be sent.
uint8_t XSDO::XSDO_HandleExtended(const uint8_t* request, CAN_MSG* response, uint8_t channel)
{
    if (channel >= XSDO_CHANNELS || !request || !response)
    {
        return XSDO_ANSWER_NONE;
    }
    XSDO_CHANNEL* ch = &channels[channel];
    // Initiate responses and aborts echo index and sub-index in bytes 1..3, so they are copied
    // before any path can need them. Segment confirmations clear them again.
    memcpy(response->data + 1, request + 1, 3);
    uint8_t c = request[0];
    if (c == kAbort)
    {
        ch->state = XSDO_CHANNEL_IDLE;
        return XSDO_ANSWER_NONE;
    }
    if (c == kBlockUploadRequest || c >= kFirstUnsupported)
    {
        ch->state = XSDO_CHANNEL_IDLE;
        QBX_SendSDOAbort(response, kAbortUnsupported);
        return XSDO_ANSWER_ABORT;
    }

    // Low byte first: 0x00, 0x20 gives 0x2000. In a download segment these bytes are payload; the
    // value is then ignored in favour of ch->index, saved at the start.
    uint16_t index = (uint16_t)(request[1] | (request[2] << 8));
    uint8_t result = XSDO_HandleSegmented(index, request, response->data, channel);
    AnswerRow row = {result, kAbortWith, kAbortGeneral};
    for (const AnswerRow& candidate : kAnswers)
    {
        if (candidate.result == result)
        {
            row = candidate;
            break;
        }
    }
    switch (row.answer)
    {
        case kSilent: return XSDO_ANSWER_NONE;
        case kSegmentConfirm: XSDO_WriteSegConfirm(response, channel); return XSDO_ANSWER_RESPONSE;
        case kDownloadConfirm: XSDO_WriteConfirm(response); return XSDO_ANSWER_RESPONSE;
        case kFrameAsBuilt: QBXHW_PushMessage(response); return XSDO_ANSWER_RESPONSE;
        case kAbortWith: break;
    }
    QBX_SendSDOAbort(response, row.abortCode);
    return XSDO_ANSWER_ABORT;
}

// Runs the channel's state machine. A direct caller must turn the result into a frame itself and,
// after XSDO_RESULT_SEGMENT_OK, call XSDO_WriteSegConfirm, because the download toggle flips there
// and the next segment would otherwise be refused.
uint8_t XSDO::XSDO_HandleSegmented(uint16_t index, const uint8_t* request, uint8_t* response,
                                   uint8_t channel)
{
    if (channel >= XSDO_CHANNELS || !request || !response)
    {
        return XSDO_RESULT_NONE;
    }
    XSDO_CHANNEL* ch = &channels[channel];
    uint8_t c = request[0];
    uint8_t toggle = (uint8_t)((c >> kToggleShift) & 1);

    switch (ch->state)
    {
        case XSDO_CHANNEL_DOWNLOAD:
        {
            // A new initiate request also lands here: it cancels the running download, is aborted
            // itself, and has to be sent again once the channel is idle.
            if (c > kLastDownloadSegmentByte)
            {
                ch->state = XSDO_CHANNEL_IDLE;
                return XSDO_RESULT_OUT_OF_STEP;
            }
            if (toggle != ch->toggle)
            {
                ch->state = XSDO_CHANNEL_IDLE;
                return XSDO_RESULT_TOGGLE;
            }
            // Bits 1..3 count the unused data bytes. 0x19 (toggle 1, last) has 4 unused, so 3
            // bytes are stored; 0x00 stores all 7.
            uint8_t count = (uint8_t)(kSegmentData - ((c >> 1) & 7));
            if (!XSDO_WriteNextSegment(c & kLastSegment, count, request + 1, channel))
            {
                ch->state = XSDO_CHANNEL_IDLE;
                return XSDO_RESULT_TOO_MUCH_DATA;
            }
            if (c & kLastSegment)
            {
                ch->state = XSDO_CHANNEL_IDLE;
            }
            return XSDO_RESULT_SEGMENT_OK;
        }
        case XSDO_CHANNEL_UPLOAD:
            if ((c & kUploadSegmentMask) != kUploadSegmentRequest)
            {
                ch->state = XSDO_CHANNEL_IDLE;
                return XSDO_RESULT_OUT_OF_STEP;
            }
            if (toggle != ch->toggle)
            {
                ch->state = XSDO_CHANNEL_IDLE;
                return XSDO_RESULT_TOGGLE;
            }
            XSDO_ReadNextSegment(response, channel);
            // Flipped after XSDO_ReadNextSegment, which still needs the old value to answer with
            // the toggle of the request.
            ch->toggle ^= 1;
            return XSDO_RESULT_FRAME_READY;
        default: return HandleIdle(index, request, response, channel);
    }
}

// Reached without a running transfer. A stray segment matches neither start command and gets no
// answer.
uint8_t XSDO::HandleIdle(uint16_t index, const uint8_t* request, uint8_t* response, uint8_t channel)
{
    uint8_t c = request[0];
    if ((c & kInitiateDownloadMask) == kInitiateDownload && writeInitCallback)
    {
        return StartDownload(index, request, channel);
    }
    // Compared exactly, while the download command is masked because its low four bits carry flags
    // and a count.
    if (c == kInitiateUpload && readInitCallback)
    {
        return StartUpload(index, request, response, channel);
    }
    return XSDO_RESULT_NONE;
}

// The size and buffer checks come before the channel leaves idle, so a refused request leaves no
// transfer behind.
uint8_t XSDO::StartDownload(uint16_t index, const uint8_t* request, uint8_t channel)
{
    XSDO_CHANNEL* ch = &channels[channel];
    uint8_t c = request[0];
    uint32_t maximum = 0;
    uint32_t capacity = 0;
    uint8_t* buffer = 0;
    uint8_t result =
        writeInitCallback((uint8_t)(channel + 1), index, request[3], &maximum, &capacity, &buffer);
    if (result == XSDO_RESULT_NONE)
    {
        ch->chunkBase = 0;
        return XSDO_RESULT_NONE;
    }
    // Refusals go back unchanged to be looked up in kAnswers.
    if (result != XSDO_RESULT_SEGMENT_OK)
    {
        return result;
    }
    ch->chunkBase = buffer;
    ch->chunkPointer = buffer;
    ch->chunkSize = capacity;
    ch->chunkCount = 0;
    // A maximum above the capacity is fine, as the buffer is drained in pieces: maximum 100 and
    // capacity 8 accept 50 bytes. Without a maximum, everything must fit into the buffer at once.
    uint32_t accepted = maximum ? maximum : capacity;

    // An expedited request carries its data in bytes 4..7 (4 - n of them
    // when the size is indicated); otherwise bytes 4..7 announce the size.
    bool expedited = (c & kExpeditedBit) != 0;
    uint32_t size;
    if (expedited)
    {
        // 0x2B has n = 2, so 2 bytes; 0x22 indicates no size, so all 4 count.
        size = (c & kSizeBit) ? (uint32_t)(kExpeditedData - ((c >> 2) & 3)) : kExpeditedData;
    }
    else
    {
        size = SDO_GetLe32(request + 4);
    }
    if (size > accepted)
    {
        return XSDO_RESULT_TOO_LARGE;
    }
    // An empty download needs no buffer; otherwise storing the first byte needs both a pointer and
    // room.
    if (size > 0 && (!buffer || capacity == 0))
    {
        return kResultNoBuffer;
    }
    ch->index = index;
    ch->subIndex = request[3];
    ch->remaining = size;
    if (expedited)
    {
        // Cannot fail: exactly the announced bytes are stored.
        XSDO_WriteNextSegment(1, (uint8_t)size, request + 4, channel);
        ch->state = XSDO_CHANNEL_IDLE;
        return XSDO_RESULT_DOWNLOAD_START;
    }
    ch->state = XSDO_CHANNEL_DOWNLOAD;
    ch->toggle = 0;
    return XSDO_RESULT_DOWNLOAD_START;
}

// Answers with the size alone; the data follows in segments. The chunk is kept by pointer, so the
// application's buffer must stay valid until the upload ends.
uint8_t XSDO::StartUpload(uint16_t index, const uint8_t* request, uint8_t* response,
                          uint8_t channel)
{
    XSDO_CHANNEL* ch = &channels[channel];
    uint32_t total = 0;
    uint32_t first = 0;
    uint8_t* chunk = 0;
    uint8_t result =
        readInitCallback((uint8_t)(channel + 1), index, request[3], &total, &first, &chunk);
    if (result != XSDO_RESULT_SEGMENT_OK)
    {
        return result;
    }
    if (first > 0 && !chunk)
    {
        return kResultNoBuffer;
    }
    ch->chunkBase = chunk;
    ch->chunkPointer = chunk;
    ch->remaining = first;
    ch->state = XSDO_CHANNEL_UPLOAD;
    ch->toggle = 0;
    ch->index = index;
    ch->subIndex = request[3];
    response[0] = kInitiateUploadResponse;
    // Without a total from the application, the length of the first chunk is announced.
    SDO_PutLe32(response + 4, total ? total : first);
    return XSDO_RESULT_FRAME_READY;
}

// Stores bytes and hands the buffer over when it is full or the announced size is reached. With 10
// bytes announced and a capacity of 4, the callback sees counts 4, 4, 2 with 6, 2, 0 remaining. A
// byte beyond the announced size returns false; the bytes before it have been delivered by then.
bool XSDO::XSDO_WriteNextSegment(uint8_t, uint8_t count, const uint8_t* bytes, uint8_t channel)
{
    if (channel >= XSDO_CHANNELS)
    {
        return false;
    }
    XSDO_CHANNEL* ch = &channels[channel];
    for (uint8_t i = 0; i < count; i++)
    {
        if (ch->remaining == 0)
        {
            return false;
        }
        *ch->chunkPointer++ = bytes[i];
        ch->remaining--;
        ch->chunkCount++;
        if (ch->chunkCount >= ch->chunkSize || ch->remaining == 0)
        {
            if (writeDataCallback)
            {
                writeDataCallback(channel, ch->index, ch->subIndex,
                                  (uint32_t)(ch->chunkPointer - ch->chunkBase), ch->remaining);
            }
            ch->chunkPointer = ch->chunkBase;
            ch->chunkCount = 0;
        }
    }
    return true;
}

// Fills one segment, across several chunks if they are short. A 10-byte chunk without refill gives
// 7 bytes under 0x00, then 3 bytes under 0x19: toggle 1, 4 unused, last.
void XSDO::XSDO_ReadNextSegment(uint8_t* response, uint8_t channel)
{
    if (channel >= XSDO_CHANNELS || !response)
    {
        return;
    }
    XSDO_CHANNEL* ch = &channels[channel];
    uint8_t room = kSegmentData;
    uint8_t* out = response + 1;
    // Every used-up chunk is followed by a refill request, also when it ends
    // exactly with the segment: only a refill that brings nothing ends the
    // upload, so short chunks never cut it short.
    for (;;)
    {
        while (room > 0 && ch->remaining > 0)
        {
            *out++ = *ch->chunkPointer++;
            ch->remaining--;
            room--;
        }
        if (ch->remaining > 0)
        {
            break;
        }
        // remaining is 0 at this point, which is what the refill callback is promised on entry.
        if (readNextCallback)
        {
            readNextCallback((uint8_t)(channel + 1), ch->index, ch->subIndex, &ch->remaining);
        }
        if (ch->remaining == 0)
        {
            break;
        }
        // An empty first chunk may come without a buffer; a length reported by the refill then has
        // nothing to point to, so the upload ends.
        if (!ch->chunkBase)
        {
            ch->remaining = 0;
            break;
        }
        ch->chunkPointer = ch->chunkBase;
        // The segment is full, but the new chunk keeps remaining above 0, so it is not marked as
        // last.
        if (room == 0)
        {
            break;
        }
    }
    response[0] = (uint8_t)((ch->toggle << kToggleShift) | (room << 1));
    if (ch->remaining == 0)
    {
        response[0] |= kLastSegment;
        ch->state = XSDO_CHANNEL_IDLE;
    }
}

// Expects index and sub-index in bytes 1..3 already.
void XSDO::XSDO_WriteConfirm(CAN_MSG* response)
{
    response->data[0] = kInitiateDownloadResponse;
    memset(response->data + 4, 0, 4);
    QBXHW_PushMessage(response);
}

void XSDO::XSDO_WriteSegConfirm(CAN_MSG* response, uint8_t channel)
{
    if (channel >= XSDO_CHANNELS)
    {
        return;
    }
    XSDO_CHANNEL* ch = &channels[channel];
    response->data[0] = (uint8_t)(kDownloadSegmentResponse | (ch->toggle << kToggleShift));
    memset(response->data + 1, 0, 7);
    QBXHW_PushMessage(response);
    // The segment is confirmed with its own toggle, then the opposite one is expected. After the
    // last segment the flip has no effect, as a new transfer resets the toggle.
    ch->toggle ^= 1;
}

// Leaves the channel state alone; ending the transfer is up to the caller. Bytes 1..3 must already
// name the object.
void XSDO::QBX_SendSDOAbort(CAN_MSG* response, uint32_t code)
{
    response->data[0] = kAbort;
    SDO_PutLe32(response->data + 4, code);
    QBXHW_PushMessage(response);
}

// Sends nothing: it sets the length, and the finished frame stays in response for the caller.
void XSDO::QBXHW_PushMessage(CAN_MSG* response)
{
    response->len = 8;
}
