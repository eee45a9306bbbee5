// SPDX-License-Identifier: Apache-2.0
#include "SdoApplication.h"

#include <stdlib.h>
#include <string.h>

namespace sdo_application
{
namespace
{
// Answers an SDO server's transfer callbacks from one heap buffer per channel. Configure stores
// how the next starts reply; a start then either returns the stored refusal or allocates a
// patterned buffer and announces it. Refills announce a new length within that same buffer, and
// received data is read back from it. Settings and buffers are globals shared by whichever servers
// are registered, and Release ends their use.
Settings gSettings;

// One buffer per callback channel number (1 to 17), replaced by each start.
struct ChannelBuffer
{
    uint8_t* data;
    uint32_t capacity;
    // Taken from the settings at an upload start, so a later Configure leaves a running transfer's
    // count alone.
    uint8_t refillsLeft;
};
// Indexed by channel number from 1, so slot 0 stays empty. Static storage is zeroed, so the first
// Replace frees a null pointer.
ChannelBuffer gBuffers[XSDO_CHANNELS + 1];

uint8_t* Replace(uint8_t channel, uint32_t capacity)
{
    ChannelBuffer& buffer = gBuffers[channel];
    free(buffer.data);
    // A capacity of 0 still gets one byte, since RefillUpload takes null data to mean that nothing
    // was started.
    buffer.data = static_cast<uint8_t*>(malloc(capacity == 0 ? 1 : capacity));
    buffer.capacity = capacity;
    for (uint32_t i = 0; i < capacity; ++i)
        buffer.data[i] = static_cast<uint8_t>(i * 7);
    return buffer.data;
}

void CheckChannel(uint8_t channel)
{
    if (channel < 1 || channel > XSDO_CHANNELS)
        abort();
}

uint8_t StartUpload(uint8_t channel, uint16_t, uint8_t, uint32_t* size, uint32_t* chunkLength,
                    uint8_t** chunk)
{
    CheckChannel(channel);
    if (*size != 0)
        abort();
    if (gSettings.uploadResult != XSDO_RESULT_SEGMENT_OK)
        return gSettings.uploadResult;
    *size = gSettings.totalSize;
    *chunkLength = gSettings.chunkLength;
    *chunk = Replace(channel, gSettings.chunkLength);
    gBuffers[channel].refillsLeft = gSettings.refills;
    return XSDO_RESULT_SEGMENT_OK;
}

void RefillUpload(uint8_t channel, uint16_t, uint8_t, uint32_t* chunkLength)
{
    CheckChannel(channel);
    if (*chunkLength != 0)
        abort();
    ChannelBuffer& buffer = gBuffers[channel];
    if (buffer.data == nullptr || buffer.refillsLeft == 0)
        return;
    // Counted down before the length is derived: with capacity 4 and 6 refills left, 5 remain and
    // 1 + 5 % 4 announces 2 bytes.
    --buffer.refillsLeft;
    // The next chunk may be shorter than the buffer, never longer.
    *chunkLength = buffer.capacity > 0 ? 1 + buffer.refillsLeft % buffer.capacity : 0;
}

uint8_t StartDownload(uint8_t channel, uint16_t, uint8_t, uint32_t* size, uint32_t* capacity,
                      uint8_t** chunk)
{
    CheckChannel(channel);
    if (*size != 0)
        abort();
    if (gSettings.downloadResult != XSDO_RESULT_SEGMENT_OK)
        return gSettings.downloadResult;
    // A buffer of at least one byte: the server fills it before handing it on.
    uint32_t room = gSettings.chunkLength == 0 ? 1 : gSettings.chunkLength;
    *size = gSettings.maxSize;
    *capacity = room;
    *chunk = Replace(channel, room);
    return XSDO_RESULT_SEGMENT_OK;
}

// Receives the channel number itself (0 to 16).
void TakeDownload(uint8_t channel, uint16_t, uint8_t, uint32_t count, uint32_t)
{
    if (channel >= XSDO_CHANNELS)
        abort();
    ChannelBuffer& buffer = gBuffers[channel + 1];
    if (buffer.data == nullptr || count > buffer.capacity)
        abort();
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + buffer.data[i]);
}
} // namespace

void Configure(const Settings& settings)
{
    gSettings = settings;
}

void Register(XSDO* server)
{
    server->RegisterReadCallbacks(StartUpload, RefillUpload);
    server->RegisterWriteCallbacks(StartDownload, TakeDownload);
}

XSDO_StartCallback UploadStart()
{
    return StartUpload;
}

XSDO_RefillCallback UploadRefill()
{
    return RefillUpload;
}

XSDO_StartCallback DownloadStart()
{
    return StartDownload;
}

XSDO_DataCallback DownloadData()
{
    return TakeDownload;
}

void Release()
{
    for (ChannelBuffer& buffer : gBuffers)
    {
        free(buffer.data);
        // Back to null, so the next input starts without buffers and a second Release frees
        // nothing.
        buffer = ChannelBuffer();
    }
}
} // namespace sdo_application
