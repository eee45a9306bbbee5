// SPDX-License-Identifier: Apache-2.0
// Host-side extended SDO server: answers the SDO requests that the device
// forwards to the host, one channel record per channel number 0 to 16.
// Uploads and downloads run segmented through the application's own buffer,
// which it supplies and drains through four callbacks; requests that no
// callback serves get no answer, unsupported ones an abort.
#ifndef VORA_COMMON_XSDO_H
#define VORA_COMMON_XSDO_H

#include <stdint.h>

#include "common/sdoclnt.h"

// Starts an upload (readInitCallback) or a download (writeInitCallback).
// Arguments: channel + 1, index, sub-index, out: total size (upload) or
// largest size accepted (download), both starting at 0; out: length of the
// first chunk (upload) or capacity of the buffer (download); out: the
// buffer. Returns an XSDO_RESULT_ code: 0 not served here, 1 go ahead,
// others refuse (see the result table).
typedef uint8_t (*XSDO_StartCallback)(uint8_t channel, uint16_t index, uint8_t subIndex,
                                      uint32_t* size, uint32_t* chunkLength, uint8_t** chunk);
// Upload refill: leaves the next chunk in the same buffer and its length in
// *chunkLength (0 on entry); leaving 0 ends the upload.
typedef void (*XSDO_RefillCallback)(uint8_t channel, uint16_t index, uint8_t subIndex,
                                    uint32_t* chunkLength);
// Download data: `count` bytes are in the buffer and must be taken before
// returning; `remaining` bytes are still expected (0 on the last call).
// Receives the channel number itself, not channel + 1.
typedef void (*XSDO_DataCallback)(uint8_t channel, uint16_t index, uint8_t subIndex, uint32_t count,
                                  uint32_t remaining);

// Result codes of the server's steps and of the start callbacks.
enum
{
    XSDO_RESULT_NONE = 0,            // no answer
    XSDO_RESULT_SEGMENT_OK = 1,      // download segment confirmation (also "go ahead")
    XSDO_RESULT_TOGGLE = 2,          // abort 0x05030000
    XSDO_RESULT_TOO_MUCH_DATA = 3,   // abort 0x08000020
    XSDO_RESULT_READ_ONLY = 4,       // abort 0x06010002
    XSDO_RESULT_WRITE_ONLY = 5,      // abort 0x06010001
    XSDO_RESULT_NO_OBJECT = 6,       // abort 0x06020000
    XSDO_RESULT_TOO_LARGE = 7,       // abort 0x08000000
    XSDO_RESULT_DOWNLOAD_START = 16, // initiate download response
    XSDO_RESULT_FRAME_READY = 32,    // response frame built (33 alike)
    XSDO_RESULT_FRAME_READY_ALT = 33,
    XSDO_RESULT_OUT_OF_STEP = 240, // abort 0x08000000
};

// What XSDO_HandleExtended returns.
enum
{
    XSDO_ANSWER_NONE = 0,
    XSDO_ANSWER_RESPONSE = 1,
    XSDO_ANSWER_ABORT = 2,
};

enum
{
    XSDO_CHANNELS = 17,
    XSDO_CHANNEL_IDLE = 0,
    XSDO_CHANNEL_UPLOAD = 1,
    XSDO_CHANNEL_DOWNLOAD = 2,
};

struct XSDO_CHANNEL
{
    uint32_t remaining;  // download: bytes still expected; upload: left in the chunk
    uint32_t chunkSize;  // download: capacity of the application's buffer
    uint32_t chunkCount; // download: bytes in that buffer since the last hand-over
    uint16_t index;
    uint8_t* chunkBase;    // not owned
    uint8_t* chunkPointer; // next byte to read (upload) or write (download)
    uint8_t subIndex;
    uint8_t state;
    uint8_t toggle; // 0 or 1: toggle bit expected in the next segment
};

class XSDO
{
public:
    XSDO();

    uint8_t XSDO_HandleExtended(const uint8_t* request, CAN_MSG* response, uint8_t channel);
    uint8_t XSDO_HandleSegmented(uint16_t index, const uint8_t* request, uint8_t* response,
                                 uint8_t channel);
    bool XSDO_WriteNextSegment(uint8_t last, uint8_t count, const uint8_t* bytes, uint8_t channel);
    void XSDO_ReadNextSegment(uint8_t* response, uint8_t channel);
    void XSDO_WriteConfirm(CAN_MSG* response);
    void XSDO_WriteSegConfirm(CAN_MSG* response, uint8_t channel);
    void QBX_SendSDOAbort(CAN_MSG* response, uint32_t code);
    void QBXHW_PushMessage(CAN_MSG* response);

    void RegisterReadCallbacks(XSDO_StartCallback init, XSDO_RefillCallback next);
    void RegisterWriteCallbacks(XSDO_StartCallback init, XSDO_DataCallback data);

    XSDO_StartCallback readInitCallback;
    XSDO_RefillCallback readNextCallback;
    XSDO_StartCallback writeInitCallback;
    XSDO_DataCallback writeDataCallback;
    XSDO_CHANNEL channels[XSDO_CHANNELS];

private:
    uint8_t HandleIdle(uint16_t index, const uint8_t* request, uint8_t* response, uint8_t channel);
    uint8_t StartDownload(uint16_t index, const uint8_t* request, uint8_t channel);
    uint8_t StartUpload(uint16_t index, const uint8_t* request, uint8_t* response, uint8_t channel);
};

#endif
