// SPDX-License-Identifier: Apache-2.0
// Host-side CANopen SDO client. Its request frames do not go onto a bus from
// here: each one is handed to a send function (the serial link tunnels it to
// the device), and the device's SDO responses come back through
// MGR_HandleSDOClientResponse. One record per channel; the channel number is
// the target node ID (1 to 16). Transfers run asynchronously, driven by the
// responses and by MGR_SDOHandleClient, which the owner calls often (once per
// link poll) and which serves one record per call.
#ifndef VORA_COMMON_SDOCLNT_H
#define VORA_COMMON_SDOCLNT_H

#include <stdint.h>

#include "common/Timer_Linux.h"

// One CAN frame. SDO frames use data bytes 0 to 7 and are built with len 8.
struct CAN_MSG
{
    uint8_t data[64];
    uint16_t id;
    uint8_t len;
};

// Multi-byte numbers in SDO frames are little-endian.
inline void SDO_PutLe32(uint8_t* p, uint32_t value)
{
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
    p[2] = (uint8_t)(value >> 16);
    p[3] = (uint8_t)(value >> 24);
}

inline uint32_t SDO_GetLe32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Hands one 8-byte request frame of a channel to the link; its own success is
// not reported back.
typedef void (*SDOCLNT_SendFunction)(uint8_t channel, const uint8_t* frame, void* user);
// Reports the end of a transfer: 1 success, otherwise a failure status (see
// the status numbers below) or the caller's own abort code.
typedef void (*SDOCLNT_CompletionFunction)(uint8_t channel, uint32_t status);

enum
{
    SDOCLNT_CHANNELS = 16,
    SDOCLNT_DEFAULT_TIMEOUT_MS = 150,
    // Least time between a response and the next segment (or segment
    // request), and between two block-download segments.
    SDOCLNT_PACE_MS = 3,
    // Largest write sent expedited, largest sent segmented; a buffer below
    // SDOCLNT_BLOCK_THRESHOLD is read with a normal upload.
    SDOCLNT_EXPEDITED_MAX = 4,
    SDOCLNT_SEGMENTED_MAX = 28,
    SDOCLNT_BLOCK_THRESHOLD = 29,
    SDOCLNT_BLOCK_SEGMENTS = 127,
};

// Completion status numbers.
enum
{
    SDOCLNT_STATUS_SUCCESS = 1,
    SDOCLNT_STATUS_SERVER_ABORT = 128,
    SDOCLNT_STATUS_TIMEOUT = 129,
    SDOCLNT_STATUS_TOGGLE = 130,
    SDOCLNT_STATUS_OVERFLOW = 132,
    SDOCLNT_STATUS_WRONG_OBJECT = 133,
    SDOCLNT_STATUS_UNEXPECTED = 136,
};

// lastAbort while no transfer has ended since the record was prepared or the
// last transfer was started.
static const uint32_t SDOCLNT_NO_RESULT = 0xFFFFFFFFu;

// CiA 301 abort codes that the client sends.
static const uint32_t SDO_ABORT_TOGGLE = 0x05030000u;
static const uint32_t SDO_ABORT_TIMEOUT = 0x05040000u;
static const uint32_t SDO_ABORT_BLOCK_SIZE = 0x05040002u;
static const uint32_t SDO_ABORT_OUT_OF_MEMORY = 0x05040005u;
static const uint32_t SDO_ABORT_WRONG_OBJECT = 0x06040043u;
static const uint32_t SDO_ABORT_UNEXPECTED = 0x08040020u;

// Record states. Bit 0: usable (start operations test it); bit 1: a response
// is awaited and the deadline runs; bit 2: an upload segment request is ready
// in the frame; bit 3: a download segment is ready; bit 4 in a segmented
// download: the last segment is prepared; bit 7: segmented download.
enum
{
    SDOCLNT_STATE_USABLE = 0x01,
    SDOCLNT_STATE_AWAITING = 0x02,
    SDOCLNT_STATE_UPLOAD_READY = 0x04,
    SDOCLNT_STATE_DOWNLOAD_READY = 0x08,
    SDOCLNT_STATE_LAST_PREPARED = 0x10,
    SDOCLNT_STATE_SEGMENTED = 0x80,

    SDOCLNT_NEW = 0x00,                     // never prepared
    SDOCLNT_IDLE = 0x01,                    //
    SDOCLNT_EXPEDITED_DOWNLOAD = 0x03,      // 0x23..0x2F sent, 0x60 awaited
    SDOCLNT_SEGMENTED_IDLE = 0x81,          // finished; or 0x21 not yet sent
    SDOCLNT_SEGMENTED_INITIATE = 0x83,      // 0x21 sent, 0x60 awaited
    SDOCLNT_SEGMENT_READY = 0x89,           // next segment in the frame
    SDOCLNT_SEGMENT_SENT = 0x8B,            // segment sent, 0x20/0x30 awaited
    SDOCLNT_LAST_SEGMENT_READY = 0x99,      //
    SDOCLNT_LAST_SEGMENT_SENT = 0x9B,       //
    SDOCLNT_BLOCK_DOWNLOAD_START = 0x20,    // 0xC2 not yet sent
    SDOCLNT_BLOCK_DOWNLOAD_INITIATE = 0x22, // 0xC2 sent, 0xA0 awaited
    SDOCLNT_BLOCK_DOWNLOAD_SENDING = 0x30,  // segments of a sub-block
    SDOCLNT_BLOCK_DOWNLOAD_ACK = 0x42,      // sub-block sent, 0xA2 awaited
    SDOCLNT_BLOCK_DOWNLOAD_END = 0x40,      // all acknowledged, 0xC1 to send
    SDOCLNT_BLOCK_DOWNLOAD_ENDING = 0x43,   // 0xC1 sent, 0xA1 awaited
    SDOCLNT_BLOCK_DOWNLOAD_DONE = 0x41,     // completion to report
    SDOCLNT_UPLOAD_INITIATE = 0x52,         // 0x40 or 0xA0 sent
    SDOCLNT_FIRST_REQUEST_READY = 0x54,     // 0x60 in the frame
    SDOCLNT_FIRST_REQUEST_SENT = 0x56,      //
    SDOCLNT_REQUEST_READY = 0x04,           // 0x60/0x70 in the frame
    SDOCLNT_REQUEST_SENT = 0x06,            //
    SDOCLNT_BLOCK_UPLOAD_START = 0x60,      // 0xA3 to send
    SDOCLNT_BLOCK_UPLOAD_RECEIVING = 0x62,  // segments of a sub-block
    SDOCLNT_BLOCK_UPLOAD_ACK = 0x70,        // 0xA2 to send
    SDOCLNT_BLOCK_UPLOAD_TAIL = 0x72,       // acknowledged all, 0xC1 awaited
    SDOCLNT_BLOCK_UPLOAD_END = 0x71,        // 0xA1 to send
};

// Block upload: how the server gave the size.
enum
{
    SDOCLNT_SIZE_KNOWN = 0,   // announced, or not a block upload
    SDOCLNT_SIZE_UNKNOWN = 1, // not announced; the last segment is still to come
    SDOCLNT_SIZE_LAST = 2,    // not announced; the last segment has arrived
};

// One client record (one channel).
struct SDOCLIENT
{
    CAN_MSG frame; // request being built; keeps its bytes between frames
    uint32_t requestId;
    uint32_t responseId;
    uint32_t size;   // capacity of buffer
    uint32_t length; // bytes to transfer
    uint32_t offset; // bytes transferred so far
    uint32_t lastAbort;
    uint8_t* buffer; // not owned; block transfers advance it as they copy
    uint16_t deadline;
    uint16_t timeout;
    uint16_t paceTime;
    uint16_t index;
    uint8_t subIndex;
    uint8_t blockSize;   // block download: segments left in the sub-block
    uint8_t unusedBytes; // block transfers: bytes without data, last segment
    uint8_t toggle;      // 0x00/0x10; block transfers: last sequence number
    uint8_t state;
    uint8_t channel;
    // Block upload whose initiate response left the size out (a domain of
    // unknown length): the buffer bounds the data and the end request's
    // count of bytes without data fixes the length. SDOCLNT_SIZE_ values.
    uint8_t sizeUnknown;
    // Transfers of 29 bytes or more go as block transfers; cleared, they go
    // segmented whatever their size. Set by SDOCLNT_Init.
    uint8_t blockAllowed;
    // The abort code of the server's last abort frame (0 when the server has
    // not aborted since the transfer started): the completion's status 128
    // says only that it aborted, a caller that reports why reads it here.
    uint32_t serverAbort;
};

class SDOCLNT
{
public:
    SDOCLNT(Timer* timer, SDOCLNT_SendFunction send, void* user);

    bool QBXHW_PushMessage(uint8_t channel, CAN_MSG* frame);

    SDOCLIENT* SDOCLNT_Init(uint8_t channel, uint32_t requestId, uint32_t responseId,
                            uint8_t* buffer, uint32_t size);
    bool SDOCLNT_Write(SDOCLIENT* client, uint16_t index, uint8_t subIndex);
    bool SDOCLNT_Read(SDOCLIENT* client, uint16_t index, uint8_t subIndex);
    bool SDOCLNT_WriteXtd(SDOCLIENT* client, uint16_t index, uint8_t subIndex, uint8_t* buffer,
                          uint32_t length, uint16_t timeout);
    bool SDOCLNT_ReadXtd(SDOCLIENT* client, uint16_t index, uint8_t subIndex, uint8_t* buffer,
                         uint32_t length, uint16_t timeout);
    void SDOCLNT_AbortTransfer(SDOCLIENT* client, uint32_t code);
    bool SDOCLNT_SendSDOAbort(SDOCLIENT* client, uint32_t code);
    void SDOCLNT_SDOComplete(uint8_t channel, uint32_t status);
    bool SDOCLNT_IsBusy(const SDOCLIENT* client) const;
    uint8_t SDOCLNT_GetStatus(const SDOCLIENT* client) const;
    uint32_t SDOCLNT_GetLastAbort(const SDOCLIENT* client) const;

    void MGR_HandleSDOClientResponse(uint8_t channel, const uint8_t* data);
    // Idle, the poll costs one test of a flag: the owner calls it for every
    // byte it receives.
    bool MGR_SDOHandleClient()
    {
        if (!transferMayRun)
        {
            pollIndex = static_cast<uint8_t>(pollIndex + 1 >= SDOCLNT_CHANNELS ? 0 : pollIndex + 1);
            return false;
        }
        return PollNextChannel();
    }

    // A transfer runs on the channel (started and not yet ended). Unlike
    // SDOCLNT_IsBusy, a record never prepared has none.
    bool SDOCLNT_TransferRunning(uint8_t channel) const;
    // A transfer runs on any channel, so the poll has work soon.
    bool MGR_SDOClientActive() const { return transferMayRun && AnyTransferRunning(); }

    void SetCompletionCallback(SDOCLNT_CompletionFunction callback)
    {
        completionCallback = callback;
    }

    SDOCLNT_CompletionFunction completionCallback;
    SDOCLIENT clients[SDOCLNT_CHANNELS];
    uint8_t pollIndex;
    Timer* timer;
    SDOCLNT_SendFunction sendCallback;
    void* sendUserData;

private:
    typedef void (SDOCLNT::*ResponseHandler)(SDOCLIENT* client, const uint8_t* data);
    typedef bool (SDOCLNT::*PollHandler)(SDOCLIENT* client);
    struct ResponseRule;
    struct PollRule;
    static const ResponseRule responseRules[];
    static const PollRule pollRules[];

    uint16_t Now() const;
    bool Reached(uint16_t time) const;
    bool PushFrame(SDOCLIENT* client);
    bool PrepareXtd(SDOCLIENT* client, uint8_t* buffer, uint32_t length, uint16_t timeout);
    bool AnyTransferRunning() const;
    bool PollNextChannel();
    void Fail(SDOCLIENT* client, uint32_t abortCode, uint32_t status);

    void OnBlockSegment(SDOCLIENT* client, const uint8_t* data);
    void OnBlockUploadInitiate(SDOCLIENT* client, const uint8_t* data);
    void OnBlockUploadEnd(SDOCLIENT* client, const uint8_t* data);
    void OnBlockDownloadInitiate(SDOCLIENT* client, const uint8_t* data);
    void OnSubBlockAck(SDOCLIENT* client, const uint8_t* data);
    void OnBlockDownloadEnd(SDOCLIENT* client, const uint8_t* data);
    void OnServerAbort(SDOCLIENT* client, const uint8_t* data);
    void OnDownloadResponse(SDOCLIENT* client, const uint8_t* data);
    void OnExpeditedUpload(SDOCLIENT* client, const uint8_t* data);
    void OnUploadInitiate(SDOCLIENT* client, const uint8_t* data);
    void OnUploadSegment(SDOCLIENT* client, const uint8_t* data);
    bool AcceptBlockSize(SDOCLIENT* client, uint8_t blockSize);

    bool PollBlockSegment(SDOCLIENT* client);
    bool PollBlockDownloadEnd(SDOCLIENT* client);
    bool PollBlockDownloadDone(SDOCLIENT* client);
    bool PollBlockUploadStart(SDOCLIENT* client);
    bool PollBlockUploadAck(SDOCLIENT* client);
    bool PollBlockUploadEnd(SDOCLIENT* client);

    // Set by every start of a transfer; cleared by the poll once a round
    // when none runs any more. While it is clear no channel has work.
    bool transferMayRun;
};

#endif
