// SPDX-License-Identifier: Apache-2.0
#include "common/sdoclnt.h"

#include <string.h>

namespace
{
// Command bytes (byte 0) of the client's requests.
const uint8_t kInitiateDownloadSegmented = 0x21; // size indicated in bytes 4..7
const uint8_t kInitiateDownloadExpedited = 0x23; // + 4 * unused data bytes
const uint8_t kInitiateUpload = 0x40;
const uint8_t kUploadSegmentRequest = 0x60; // + toggle
const uint8_t kBlockUploadInitiate = 0xA0;  // no CRC; byte 4 block size, 5 switch threshold
const uint8_t kBlockUploadAck = 0xA2;       // byte 1 last sequence number, 2 next block size
const uint8_t kBlockUploadStart = 0xA3;
const uint8_t kBlockUploadEndResponse = 0xA1;
const uint8_t kBlockDownloadInitiate = 0xC2; // no CRC, size indicated
const uint8_t kBlockDownloadEnd = 0xC1;      // + 4 * unused bytes of the last segment
const uint8_t kAbort = 0x80;

// Responses that name the object: the initiate download response and every
// upload initiate response (0x40..0x4F).
const uint8_t kInitiateDownloadResponse = 0x60;
const uint8_t kUploadResponseMask = 0xF0;
const uint8_t kUploadResponse = 0x40;

// The bits of a state that say whether a record is busy.
const uint8_t kBusyBits = 0x1F;

// Bits of a segment's byte 0.
const uint8_t kToggleBit = 0x10;
const uint8_t kLastSegment = 0x01;      // segmented transfers
const uint8_t kLastBlockSegment = 0x80; // block transfers
const uint8_t kSequenceMask = 0x7F;

const uint8_t kSegmentData = 7;
const uint8_t kSwitchThreshold = 1;

// Block upload initiate response: bit 1 says bytes 4..7 hold the size.
const uint8_t kBlockSizeIndicated = 0x02;
// Block upload end request: bits 4..2 count the bytes without data in the
// last segment.
const int kEndUnusedShift = 2;
const uint8_t kEndUnusedMask = 0x07;

// A record on which no transfer runs: a response for it may belong to a
// transfer that has ended, whose buffer the caller may have released.
bool NoTransfer(uint8_t state)
{
    return state == SDOCLNT_NEW || state == SDOCLNT_IDLE || state == SDOCLNT_SEGMENTED_IDLE;
}

// Bytes 1..7 of a frame after byte 0 and the object address.
void ClearTail(CAN_MSG* frame, int from)
{
    memset(frame->data + from, 0, 8 - from);
}
} // namespace

// A response fits a rule when (byte 0 & mask) == value and the record is in
// one of the rule's states (all zero: any state with a transfer running).
// The first rule that fits applies; a response that fits none is answered
// as an unexpected command byte.
struct SDOCLNT::ResponseRule
{
    uint8_t mask;
    uint8_t value;
    uint8_t states[2];
    ResponseHandler handler;
};

const SDOCLNT::ResponseRule SDOCLNT::responseRules[] = {
    // 0xC0/0xC2/0xC4/0xC6: block upload initiate response
    {0xF9, 0xC0, {SDOCLNT_UPLOAD_INITIATE, 0}, &SDOCLNT::OnBlockUploadInitiate},
    // 0xC1 + 4 * n: block upload end request (its CRC is not used)
    {0xE3, 0xC1, {SDOCLNT_BLOCK_UPLOAD_TAIL, 0}, &SDOCLNT::OnBlockUploadEnd},
    // 0xA0, or 0xA4 (server offers a CRC; we asked for none, so none is used)
    {0xFB, 0xA0, {SDOCLNT_BLOCK_DOWNLOAD_INITIATE, 0}, &SDOCLNT::OnBlockDownloadInitiate},
    {0xFF, 0xA2, {SDOCLNT_BLOCK_DOWNLOAD_ACK, 0}, &SDOCLNT::OnSubBlockAck},
    {0xFF, 0xA1, {SDOCLNT_BLOCK_DOWNLOAD_ENDING, 0}, &SDOCLNT::OnBlockDownloadEnd},
    {0xFF, kAbort, {0, 0}, &SDOCLNT::OnServerAbort},
    // 0x60: initiate download response
    {0xFF,
     0x60,
     {SDOCLNT_EXPEDITED_DOWNLOAD, SDOCLNT_SEGMENTED_INITIATE},
     &SDOCLNT::OnDownloadResponse},
    // 0x20/0x30: download segment response
    {0xEF, 0x20, {SDOCLNT_SEGMENT_SENT, SDOCLNT_LAST_SEGMENT_SENT}, &SDOCLNT::OnDownloadResponse},
    // 0x43/0x47/0x4B/0x4F: expedited upload response with size
    {0xF3, 0x43, {SDOCLNT_UPLOAD_INITIATE, 0}, &SDOCLNT::OnExpeditedUpload},
    // 0x40/0x41: segmented upload initiate response
    {0xFE, 0x40, {SDOCLNT_UPLOAD_INITIATE, 0}, &SDOCLNT::OnUploadInitiate},
    // 0x00..0x1F: upload segment
    {0xE0, 0x00, {SDOCLNT_FIRST_REQUEST_SENT, SDOCLNT_REQUEST_SENT}, &SDOCLNT::OnUploadSegment},
};

// States that the poll serves beyond sending a prepared frame.
struct SDOCLNT::PollRule
{
    uint8_t state;
    PollHandler handler;
};

const SDOCLNT::PollRule SDOCLNT::pollRules[] = {
    {SDOCLNT_BLOCK_DOWNLOAD_SENDING, &SDOCLNT::PollBlockSegment},
    {SDOCLNT_BLOCK_DOWNLOAD_END, &SDOCLNT::PollBlockDownloadEnd},
    {SDOCLNT_BLOCK_DOWNLOAD_DONE, &SDOCLNT::PollBlockDownloadDone},
    {SDOCLNT_BLOCK_UPLOAD_START, &SDOCLNT::PollBlockUploadStart},
    {SDOCLNT_BLOCK_UPLOAD_ACK, &SDOCLNT::PollBlockUploadAck},
    {SDOCLNT_BLOCK_UPLOAD_END, &SDOCLNT::PollBlockUploadEnd},
};

SDOCLNT::SDOCLNT(Timer* clock, SDOCLNT_SendFunction send, void* user)
    : completionCallback(0), pollIndex(SDOCLNT_CHANNELS - 1), timer(clock), sendCallback(send),
      sendUserData(user), transferMayRun(false)
{
    memset(clients, 0, sizeof(clients));
    for (int i = 0; i < SDOCLNT_CHANNELS; i++)
    {
        clients[i].state = SDOCLNT_NEW;
        clients[i].channel = (uint8_t)(i + 1);
        clients[i].lastAbort = 0;
    }
}

uint16_t SDOCLNT::Now() const
{
    return timer ? timer->GetTime() : 0;
}

bool SDOCLNT::Reached(uint16_t time) const
{
    return timer ? timer->IsTimeExpired(time) : true;
}

bool SDOCLNT::QBXHW_PushMessage(uint8_t channel, CAN_MSG* frame)
{
    if (!sendCallback || !sendUserData || !frame)
    {
        return false;
    }
    sendCallback(channel, frame->data, sendUserData);
    return true;
}

bool SDOCLNT::PushFrame(SDOCLIENT* client)
{
    return QBXHW_PushMessage(client->channel, &client->frame);
}

SDOCLIENT* SDOCLNT::SDOCLNT_Init(uint8_t channel, uint32_t requestId, uint32_t responseId,
                                 uint8_t* buffer, uint32_t size)
{
    if (channel == 0 || channel > SDOCLNT_CHANNELS)
    {
        return 0;
    }
    SDOCLIENT* client = &clients[channel - 1];
    client->requestId = requestId;
    client->responseId = responseId;
    client->size = size;
    client->length = size;
    client->offset = 0;
    client->buffer = buffer;
    client->channel = channel;
    client->state = SDOCLNT_IDLE;
    client->lastAbort = SDOCLNT_NO_RESULT;
    client->timeout = SDOCLNT_DEFAULT_TIMEOUT_MS;
    client->blockAllowed = 1;
    client->serverAbort = 0;
    return client;
}

bool SDOCLNT::SDOCLNT_Write(SDOCLIENT* client, uint16_t index, uint8_t subIndex)
{
    if (!client || !(client->state & SDOCLNT_STATE_USABLE) ||
        (client->length > 0 && !client->buffer))
    {
        return false;
    }
    CAN_MSG* frame = &client->frame;
    client->lastAbort = SDOCLNT_NO_RESULT;
    client->serverAbort = 0;
    client->index = index;
    client->subIndex = subIndex;
    frame->id = (uint16_t)client->requestId;
    frame->len = 8;
    frame->data[1] = (uint8_t)index;
    frame->data[2] = (uint8_t)(index >> 8);
    frame->data[3] = subIndex;

    if (client->length >= 1 && client->length <= SDOCLNT_EXPEDITED_MAX)
    {
        uint32_t unused = SDOCLNT_EXPEDITED_MAX - client->length;
        frame->data[0] = (uint8_t)(kInitiateDownloadExpedited + 4 * unused);
        ClearTail(frame, 4);
        memcpy(frame->data + 4, client->buffer, client->length);
        client->state = SDOCLNT_IDLE;
    }
    else if (client->length <= SDOCLNT_SEGMENTED_MAX || !client->blockAllowed)
    {
        // Also a write of 0 bytes: an expedited request cannot say "no data"
        // (n counts at most 3 unused bytes), a segmented one with size 0 can.
        frame->data[0] = kInitiateDownloadSegmented;
        SDO_PutLe32(frame->data + 4, client->length);
        client->offset = 0;
        client->toggle = 0;
        client->state = SDOCLNT_SEGMENTED_IDLE;
    }
    else
    {
        frame->data[0] = kBlockDownloadInitiate;
        SDO_PutLe32(frame->data + 4, client->length);
        client->offset = 0;
        client->toggle = 0;
        client->state = SDOCLNT_BLOCK_DOWNLOAD_START;
    }

    if (!PushFrame(client))
    {
        client->state = SDOCLNT_IDLE;
        return false;
    }
    client->deadline = (uint16_t)(Now() + client->timeout);
    client->state += SDOCLNT_STATE_AWAITING;
    transferMayRun = true;
    return true;
}

bool SDOCLNT::SDOCLNT_Read(SDOCLIENT* client, uint16_t index, uint8_t subIndex)
{
    if (!client || !(client->state & SDOCLNT_STATE_USABLE) || (client->size > 0 && !client->buffer))
    {
        return false;
    }
    CAN_MSG* frame = &client->frame;
    client->lastAbort = SDOCLNT_NO_RESULT;
    client->serverAbort = 0;
    client->index = index;
    client->subIndex = subIndex;
    // The whole buffer is available; a block upload narrows this to the size
    // that the server announces.
    client->length = client->size;
    client->sizeUnknown = SDOCLNT_SIZE_KNOWN;
    frame->id = (uint16_t)client->requestId;
    frame->len = 8;
    frame->data[1] = (uint8_t)index;
    frame->data[2] = (uint8_t)(index >> 8);
    frame->data[3] = subIndex;
    ClearTail(frame, 4);
    if (client->size < SDOCLNT_BLOCK_THRESHOLD || !client->blockAllowed)
    {
        frame->data[0] = kInitiateUpload;
    }
    else
    {
        frame->data[0] = kBlockUploadInitiate;
        frame->data[4] = SDOCLNT_BLOCK_SEGMENTS;
        frame->data[5] = kSwitchThreshold;
    }

    if (!PushFrame(client))
    {
        client->state = SDOCLNT_IDLE;
        return false;
    }
    client->deadline = (uint16_t)(Now() + client->timeout);
    client->toggle = 0;
    client->state = SDOCLNT_UPLOAD_INITIATE;
    client->offset = 0;
    transferMayRun = true;
    return true;
}

// The common part of the Xtd starts: a new buffer and time-out on a usable
// record.
bool SDOCLNT::PrepareXtd(SDOCLIENT* client, uint8_t* buffer, uint32_t length, uint16_t timeout)
{
    if (!client || !(client->state & SDOCLNT_STATE_USABLE))
    {
        return false;
    }
    client->size = length;
    client->length = length;
    client->offset = 0;
    client->buffer = buffer;
    client->timeout = timeout ? timeout : (uint16_t)SDOCLNT_DEFAULT_TIMEOUT_MS;
    return true;
}

bool SDOCLNT::SDOCLNT_WriteXtd(SDOCLIENT* client, uint16_t index, uint8_t subIndex, uint8_t* buffer,
                               uint32_t length, uint16_t timeout)
{
    return PrepareXtd(client, buffer, length, timeout) && SDOCLNT_Write(client, index, subIndex);
}

bool SDOCLNT::SDOCLNT_ReadXtd(SDOCLIENT* client, uint16_t index, uint8_t subIndex, uint8_t* buffer,
                              uint32_t length, uint16_t timeout)
{
    return PrepareXtd(client, buffer, length, timeout) && SDOCLNT_Read(client, index, subIndex);
}

void SDOCLNT::SDOCLNT_AbortTransfer(SDOCLIENT* client, uint32_t code)
{
    // A finished segmented transfer (0x81) has nothing left to abort: its
    // success must stand, and it has had its one completion.
    if (!client || NoTransfer(client->state))
    {
        return;
    }
    client->lastAbort = code;
    client->offset = 0;
    client->state = SDOCLNT_IDLE;
    SDOCLNT_SendSDOAbort(client, code);
    SDOCLNT_SDOComplete(client->channel, code);
}

bool SDOCLNT::SDOCLNT_SendSDOAbort(SDOCLIENT* client, uint32_t code)
{
    if (!client)
    {
        return false;
    }
    // Bytes 1..3 still hold the object address of the last request.
    client->frame.data[0] = kAbort;
    SDO_PutLe32(client->frame.data + 4, code);
    return PushFrame(client);
}

void SDOCLNT::SDOCLNT_SDOComplete(uint8_t channel, uint32_t status)
{
    if (channel == 0 || channel > SDOCLNT_CHANNELS)
    {
        return;
    }
    clients[channel - 1].lastAbort = status == SDOCLNT_STATUS_SUCCESS ? 0 : status;
    if (completionCallback)
    {
        completionCallback(channel, status);
    }
}

bool SDOCLNT::SDOCLNT_IsBusy(const SDOCLIENT* client) const
{
    return client && (client->state & kBusyBits) != SDOCLNT_IDLE;
}

uint8_t SDOCLNT::SDOCLNT_GetStatus(const SDOCLIENT* client) const
{
    static const struct
    {
        uint32_t abortCode;
        uint8_t status;
    } statusOfAbort[] = {
        {SDOCLNT_NO_RESULT, 255},
        {0, SDOCLNT_STATUS_SUCCESS},
        {SDO_ABORT_TIMEOUT, SDOCLNT_STATUS_TIMEOUT},
        {SDO_ABORT_UNEXPECTED, SDOCLNT_STATUS_UNEXPECTED},
        {SDO_ABORT_TOGGLE, SDOCLNT_STATUS_TOGGLE},
        {SDO_ABORT_OUT_OF_MEMORY, SDOCLNT_STATUS_OVERFLOW},
    };
    if (!client)
    {
        return 0;
    }
    for (const auto& row : statusOfAbort)
    {
        if (row.abortCode == client->lastAbort)
        {
            return row.status;
        }
    }
    return SDOCLNT_STATUS_SERVER_ABORT;
}

uint32_t SDOCLNT::SDOCLNT_GetLastAbort(const SDOCLIENT* client) const
{
    return client ? client->lastAbort : SDOCLNT_NO_RESULT;
}

bool SDOCLNT::SDOCLNT_TransferRunning(uint8_t channel) const
{
    return channel >= 1 && channel <= SDOCLNT_CHANNELS && !NoTransfer(clients[channel - 1].state);
}

bool SDOCLNT::AnyTransferRunning() const
{
    for (const SDOCLIENT& record : clients)
    {
        if (!NoTransfer(record.state))
        {
            return true;
        }
    }
    return false;
}

void SDOCLNT::Fail(SDOCLIENT* client, uint32_t abortCode, uint32_t status)
{
    client->state = SDOCLNT_IDLE;
    SDOCLNT_SendSDOAbort(client, abortCode);
    SDOCLNT_SDOComplete(client->channel, status);
}

void SDOCLNT::MGR_HandleSDOClientResponse(uint8_t channel, const uint8_t* data)
{
    if (channel == 0 || channel > SDOCLNT_CHANNELS || !data)
    {
        return;
    }
    SDOCLIENT* client = &clients[channel - 1];
    if (NoTransfer(client->state))
    {
        return;
    }
    uint16_t now = Now();
    client->deadline = (uint16_t)(now + client->timeout);
    client->paceTime = (uint16_t)(now + SDOCLNT_PACE_MS);

    if (client->state == SDOCLNT_BLOCK_UPLOAD_RECEIVING)
    {
        OnBlockSegment(client, data);
        return;
    }

    uint8_t c = data[0];
    if (c == kInitiateDownloadResponse || (c & kUploadResponseMask) == kUploadResponse)
    {
        if (data[1] != (uint8_t)client->index || data[2] != (uint8_t)(client->index >> 8) ||
            data[3] != client->subIndex)
        {
            Fail(client, SDO_ABORT_WRONG_OBJECT, SDOCLNT_STATUS_WRONG_OBJECT);
            return;
        }
    }
    for (const ResponseRule& rule : responseRules)
    {
        if ((c & rule.mask) != rule.value)
        {
            continue;
        }
        bool anyState = rule.states[0] == 0 && rule.states[1] == 0;
        if (anyState || client->state == rule.states[0] || client->state == rule.states[1])
        {
            (this->*rule.handler)(client, data);
            return;
        }
    }
    Fail(client, SDO_ABORT_UNEXPECTED, SDOCLNT_STATUS_UNEXPECTED);
}

void SDOCLNT::OnBlockSegment(SDOCLIENT* client, const uint8_t* data)
{
    uint8_t sequence = data[0] & kSequenceMask;
    if (sequence != client->toggle + 1)
    {
        return;
    }
    client->toggle = sequence;
    bool last = (data[0] & kLastBlockSegment) != 0;
    if (sequence == SDOCLNT_BLOCK_SEGMENTS || last)
    {
        client->state = SDOCLNT_BLOCK_UPLOAD_ACK;
    }
    uint8_t copied = 0;
    while (copied < kSegmentData && client->offset < client->length)
    {
        *client->buffer++ = data[1 + copied];
        client->offset++;
        copied++;
    }
    client->unusedBytes = (uint8_t)(kSegmentData - copied);
    if (client->sizeUnknown == SDOCLNT_SIZE_KNOWN)
    {
        return;
    }
    // Every segment but the last is all data: one that no longer fits is
    // more than the buffer holds. The last one waits for the end request.
    if (last)
    {
        client->sizeUnknown = SDOCLNT_SIZE_LAST;
    }
    else if (copied < kSegmentData)
    {
        Fail(client, SDO_ABORT_OUT_OF_MEMORY, SDOCLNT_STATUS_OVERFLOW);
    }
}

void SDOCLNT::OnBlockUploadInitiate(SDOCLIENT* client, const uint8_t* data)
{
    client->state = SDOCLNT_BLOCK_UPLOAD_START;
    if (!(data[0] & kBlockSizeIndicated))
    {
        // Bytes 4..7 are no size then: read as one, they would make the
        // length 0 and drop every byte of a transfer reported as success.
        client->sizeUnknown = SDOCLNT_SIZE_UNKNOWN;
        return;
    }
    uint32_t announced = SDO_GetLe32(data + 4);
    if (announced > client->size)
    {
        Fail(client, SDO_ABORT_OUT_OF_MEMORY, SDOCLNT_STATUS_OVERFLOW);
        return;
    }
    client->length = announced;
}

void SDOCLNT::OnBlockUploadEnd(SDOCLIENT* client, const uint8_t* data)
{
    if (client->sizeUnknown != SDOCLNT_SIZE_KNOWN)
    {
        // Of the last segment, unusedBytes did not fit the buffer; the
        // server counts `unused` bytes as no data. Dropped data is too much
        // data, copied filler is taken back.
        uint8_t unused = (uint8_t)((data[0] >> kEndUnusedShift) & kEndUnusedMask);
        if (client->unusedBytes > unused)
        {
            Fail(client, SDO_ABORT_OUT_OF_MEMORY, SDOCLNT_STATUS_OVERFLOW);
            return;
        }
        uint32_t filler = (uint32_t)(unused - client->unusedBytes);
        client->offset -= filler;
        client->buffer -= filler;
        client->length = client->offset;
    }
    client->state = SDOCLNT_BLOCK_UPLOAD_END;
}

// A block size outside 1..127 would run the sequence numbers into the
// last-segment bit.
bool SDOCLNT::AcceptBlockSize(SDOCLIENT* client, uint8_t blockSize)
{
    if (blockSize == 0 || blockSize > SDOCLNT_BLOCK_SEGMENTS)
    {
        Fail(client, SDO_ABORT_BLOCK_SIZE, SDOCLNT_STATUS_UNEXPECTED);
        return false;
    }
    return true;
}

void SDOCLNT::OnBlockDownloadInitiate(SDOCLIENT* client, const uint8_t* data)
{
    if (!AcceptBlockSize(client, data[4]))
    {
        return;
    }
    client->state = SDOCLNT_BLOCK_DOWNLOAD_SENDING;
    client->blockSize = data[4];
}

void SDOCLNT::OnSubBlockAck(SDOCLIENT* client, const uint8_t* data)
{
    // The server names the last segment it took in order; the sub-block
    // that follows starts right after it.
    uint8_t acknowledged = data[1];
    if (acknowledged < client->toggle)
    {
        uint32_t back = (uint32_t)(client->toggle - acknowledged - 1) * kSegmentData +
                        (kSegmentData - client->unusedBytes);
        client->offset -= back;
        client->buffer -= back;
    }
    if (client->offset == client->length)
    {
        client->state = SDOCLNT_BLOCK_DOWNLOAD_END;
        return;
    }
    if (!AcceptBlockSize(client, data[2]))
    {
        return;
    }
    client->state = SDOCLNT_BLOCK_DOWNLOAD_SENDING;
    client->blockSize = data[2];
    client->toggle = 0;
}

void SDOCLNT::OnBlockDownloadEnd(SDOCLIENT* client, const uint8_t*)
{
    client->state = SDOCLNT_BLOCK_DOWNLOAD_DONE;
}

void SDOCLNT::OnServerAbort(SDOCLIENT* client, const uint8_t* data)
{
    client->serverAbort = SDO_GetLe32(data + 4);
    client->state = SDOCLNT_IDLE;
    SDOCLNT_SDOComplete(client->channel, SDOCLNT_STATUS_SERVER_ABORT);
}

void SDOCLNT::OnDownloadResponse(SDOCLIENT* client, const uint8_t* data)
{
    CAN_MSG* frame = &client->frame;
    client->state &= (uint8_t)~SDOCLNT_STATE_AWAITING;
    if (!(client->state & SDOCLNT_STATE_SEGMENTED))
    {
        SDOCLNT_SDOComplete(client->channel, SDOCLNT_STATUS_SUCCESS);
        return;
    }
    if ((data[0] & kToggleBit) != client->toggle)
    {
        Fail(client, SDO_ABORT_TOGGLE, SDOCLNT_STATUS_TOGGLE);
        return;
    }
    if (client->state & SDOCLNT_STATE_LAST_PREPARED)
    {
        client->state = SDOCLNT_SEGMENTED_IDLE;
        SDOCLNT_SDOComplete(client->channel, SDOCLNT_STATUS_SUCCESS);
        return;
    }
    client->state |= SDOCLNT_STATE_DOWNLOAD_READY;
    if (client->offset != 0)
    {
        client->toggle ^= kToggleBit;
    }
    frame->data[0] = client->toggle;
    if (client->length > kSegmentData && client->offset < client->length - kSegmentData)
    {
        memcpy(frame->data + 1, client->buffer + client->offset, kSegmentData);
        client->offset += kSegmentData;
    }
    else
    {
        uint32_t k = client->length - client->offset;
        if (k > 0) // an empty write may come without a buffer
        {
            memcpy(frame->data + 1, client->buffer + client->offset, k);
        }
        frame->data[0] |= (uint8_t)(kLastSegment | ((kSegmentData - k) << 1));
        client->offset = client->length;
        client->state |= SDOCLNT_STATE_LAST_PREPARED;
    }
}

void SDOCLNT::OnExpeditedUpload(SDOCLIENT* client, const uint8_t* data)
{
    uint32_t k = 4 - ((data[0] >> 2) & 3);
    if (k > client->size)
    {
        Fail(client, SDO_ABORT_OUT_OF_MEMORY, SDOCLNT_STATUS_OVERFLOW);
        return;
    }
    memcpy(client->buffer, data + 4, k);
    client->offset = k;
    client->state = SDOCLNT_IDLE;
    SDOCLNT_SDOComplete(client->channel, SDOCLNT_STATUS_SUCCESS);
}

void SDOCLNT::OnUploadInitiate(SDOCLIENT* client, const uint8_t*)
{
    // A size that the server announces is not needed: the segments say
    // where the data ends, and the buffer bounds them.
    client->state =
        (uint8_t)((client->state & ~SDOCLNT_STATE_AWAITING) | SDOCLNT_STATE_UPLOAD_READY);
    client->frame.data[0] = kUploadSegmentRequest;
    ClearTail(&client->frame, 1);
}

void SDOCLNT::OnUploadSegment(SDOCLIENT* client, const uint8_t* data)
{
    uint8_t c = data[0];
    if ((c & kToggleBit) != client->toggle)
    {
        Fail(client, SDO_ABORT_TOGGLE, SDOCLNT_STATUS_TOGGLE);
        return;
    }
    uint32_t k = kSegmentData - ((c >> 1) & 7);
    if (client->offset + k > client->length)
    {
        Fail(client, SDO_ABORT_OUT_OF_MEMORY, SDOCLNT_STATUS_OVERFLOW);
        return;
    }
    if (k > 0) // a read of an empty object may come without a buffer
    {
        memcpy(client->buffer + client->offset, data + 1, k);
    }
    client->offset += k;
    if (c & kLastSegment)
    {
        client->state = SDOCLNT_SEGMENTED_IDLE;
        SDOCLNT_SDOComplete(client->channel, SDOCLNT_STATUS_SUCCESS);
        return;
    }
    client->state = SDOCLNT_REQUEST_READY;
    client->toggle ^= kToggleBit;
    client->frame.data[0] = (uint8_t)((client->frame.data[0] & ~kToggleBit) | client->toggle);
}

bool SDOCLNT::PollNextChannel()
{
    pollIndex++;
    if (pollIndex >= SDOCLNT_CHANNELS)
    {
        pollIndex = 0;
    }
    // Once a round, whether any transfer still runs: the last one to end
    // makes the poll idle again within a round.
    if (pollIndex == SDOCLNT_CHANNELS - 1)
    {
        transferMayRun = AnyTransferRunning();
    }
    SDOCLIENT* client = &clients[pollIndex];

    if (client->state & SDOCLNT_STATE_AWAITING)
    {
        if (!Reached(client->deadline))
        {
            return false;
        }
        Fail(client, SDO_ABORT_TIMEOUT, SDOCLNT_STATUS_TIMEOUT);
        return true;
    }
    if (client->state & (SDOCLNT_STATE_UPLOAD_READY | SDOCLNT_STATE_DOWNLOAD_READY))
    {
        if (!Reached(client->paceTime) || !PushFrame(client))
        {
            return false;
        }
        client->deadline = (uint16_t)(Now() + client->timeout);
        client->state |= SDOCLNT_STATE_AWAITING;
        return true;
    }
    for (const PollRule& rule : pollRules)
    {
        if (rule.state == client->state)
        {
            return (this->*rule.handler)(client);
        }
    }
    return false;
}

bool SDOCLNT::PollBlockSegment(SDOCLIENT* client)
{
    if (!Reached(client->paceTime) || client->offset >= client->length)
    {
        return false;
    }
    CAN_MSG* frame = &client->frame;
    client->toggle++;
    frame->data[0] = client->toggle;
    uint8_t taken = 0;
    while (taken < kSegmentData && client->offset < client->length)
    {
        frame->data[1 + taken] = *client->buffer++;
        client->offset++;
        taken++;
    }
    client->blockSize--;
    client->unusedBytes = (uint8_t)(kSegmentData - taken);
    if (client->offset >= client->length)
    {
        frame->data[0] |= kLastBlockSegment;
    }
    if (client->offset >= client->length || client->blockSize == 0)
    {
        client->state = SDOCLNT_BLOCK_DOWNLOAD_ACK;
    }
    if (!PushFrame(client))
    {
        return false;
    }
    uint16_t now = Now();
    client->paceTime = (uint16_t)(now + SDOCLNT_PACE_MS);
    client->deadline = (uint16_t)(now + client->timeout);
    return true;
}

bool SDOCLNT::PollBlockDownloadEnd(SDOCLIENT* client)
{
    client->state = SDOCLNT_BLOCK_DOWNLOAD_ENDING;
    client->frame.data[0] = (uint8_t)(kBlockDownloadEnd + 4 * client->unusedBytes);
    ClearTail(&client->frame, 1);
    if (!PushFrame(client))
    {
        return false;
    }
    client->deadline = (uint16_t)(Now() + client->timeout);
    return true;
}

bool SDOCLNT::PollBlockDownloadDone(SDOCLIENT* client)
{
    client->state = SDOCLNT_IDLE;
    SDOCLNT_SDOComplete(client->channel, SDOCLNT_STATUS_SUCCESS);
    return true;
}

bool SDOCLNT::PollBlockUploadStart(SDOCLIENT* client)
{
    client->frame.data[0] = kBlockUploadStart;
    ClearTail(&client->frame, 1);
    client->state = SDOCLNT_BLOCK_UPLOAD_RECEIVING;
    client->deadline = (uint16_t)(Now() + client->timeout);
    return PushFrame(client);
}

bool SDOCLNT::PollBlockUploadAck(SDOCLIENT* client)
{
    CAN_MSG* frame = &client->frame;
    frame->data[0] = kBlockUploadAck;
    frame->data[1] = client->toggle;
    frame->data[2] = SDOCLNT_BLOCK_SEGMENTS;
    ClearTail(frame, 3);
    // Without a size only the last segment says that the data is complete.
    bool complete = client->sizeUnknown == SDOCLNT_SIZE_KNOWN
                        ? client->offset >= client->length
                        : client->sizeUnknown == SDOCLNT_SIZE_LAST;
    if (complete)
    {
        client->state = SDOCLNT_BLOCK_UPLOAD_TAIL;
    }
    else
    {
        client->state = SDOCLNT_BLOCK_UPLOAD_RECEIVING;
        client->toggle = 0;
    }
    client->deadline = (uint16_t)(Now() + client->timeout);
    return PushFrame(client);
}

bool SDOCLNT::PollBlockUploadEnd(SDOCLIENT* client)
{
    client->frame.data[0] = kBlockUploadEndResponse;
    ClearTail(&client->frame, 1);
    client->state = SDOCLNT_IDLE;
    if (!PushFrame(client))
    {
        return false;
    }
    SDOCLNT_SDOComplete(client->channel, SDOCLNT_STATUS_SUCCESS);
    return true;
}
