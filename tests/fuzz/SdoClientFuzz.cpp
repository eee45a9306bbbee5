// SPDX-License-Identifier: Apache-2.0
// The SDO client over sequences of 8-byte response frames, with transfers
// started, polls and time passing in between, all chosen by the input. The
// clock is the manual one of the unit tests, so time-outs are stepped.
//
// The caller's buffers are allocations of exactly the transfer's size and
// are released as soon as a transfer completes, as a caller may do: a late
// frame that still wrote into one would be a use after free.
//
// Input: a list of steps, each an operation byte and its operands.
#include "FuzzBytes.h"

#include "common/sdoclnt.h"
#include "tests/sdo/ManualClock.h"

#include <stdlib.h>

#include <algorithm>

namespace
{
enum Operation
{
    OP_READ,      // channel, capacity (16 bit), index, sub-index
    OP_WRITE,     // channel, length (16 bit), index, sub-index
    OP_READ_XTD,  // as OP_READ, then a time-out (16 bit)
    OP_WRITE_XTD, // as OP_WRITE, then a time-out
    OP_RESPONSE,  // channel, 8 frame bytes
    OP_POLL,      // number of polls
    OP_ADVANCE,   // milliseconds
    OP_ABORT,     // channel, abort code (32 bit)
    OP_QUERY,     // channel
    OP_COUNT
};

// Largest transfer the harness asks for; block transfers need more than 28.
const uint16_t kMaxTransfer = 2048;
const uint8_t kMaxPolls = 40;
const uint8_t kChannelRange = SDOCLNT_CHANNELS + 2; // 0 and 17 are refused

uint8_t* gBuffers[SDOCLNT_CHANNELS + 1];
SDOCLNT* gClient;

void Release(uint8_t channel)
{
    free(gBuffers[channel]);
    gBuffers[channel] = nullptr;
}

void Completed(uint8_t channel, uint32_t)
{
    if (channel < 1 || channel > SDOCLNT_CHANNELS)
        abort();
    Release(channel);
}

void Sent(uint8_t channel, const uint8_t* frame, void*)
{
    if (channel < 1 || channel > SDOCLNT_CHANNELS)
        abort();
    volatile uint8_t sum = 0;
    for (int i = 0; i < 8; ++i)
        sum = static_cast<uint8_t>(sum + frame[i]);
}

uint8_t* Allocate(uint16_t size)
{
    // malloc(0) may give null; one byte keeps "a buffer" apart from "none".
    uint8_t* buffer = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    for (uint16_t i = 0; i < size; ++i)
        buffer[i] = static_cast<uint8_t>(i);
    return buffer;
}

// The record took the new buffer when it now points at it; the old one is
// then unused. Otherwise the new one never went into use.
void Adopt(uint8_t channel, SDOCLIENT* record, uint8_t* buffer)
{
    if (record != nullptr && record->buffer == buffer)
    {
        Release(channel);
        gBuffers[channel] = buffer;
    }
    else
    {
        free(buffer);
    }
}

void Start(FuzzBytes& in, uint8_t operation)
{
    uint8_t channel = in.U8() % kChannelRange;
    uint16_t size = in.U16() % (kMaxTransfer + 1);
    uint16_t index = in.U16();
    uint8_t subIndex = in.U8();
    uint8_t* buffer = Allocate(size);
    if (operation == OP_READ || operation == OP_WRITE)
    {
        SDOCLIENT* record =
            gClient->SDOCLNT_Init(channel, 0x600 + channel, 0x580 + channel, buffer, size);
        Adopt(channel % (SDOCLNT_CHANNELS + 1), record, buffer);
        if (operation == OP_READ)
            gClient->SDOCLNT_Read(record, index, subIndex);
        else
            gClient->SDOCLNT_Write(record, index, subIndex);
        return;
    }
    uint16_t timeout = in.U16();
    SDOCLIENT* record =
        (channel >= 1 && channel <= SDOCLNT_CHANNELS) ? &gClient->clients[channel - 1] : nullptr;
    // A record never prepared refuses the start; prepare half of them.
    if (record != nullptr && record->state == SDOCLNT_NEW && (subIndex & 1))
        gClient->SDOCLNT_Init(channel, 0, 0, nullptr, 0);
    if (operation == OP_READ_XTD)
        gClient->SDOCLNT_ReadXtd(record, index, subIndex, buffer, size, timeout);
    else
        gClient->SDOCLNT_WriteXtd(record, index, subIndex, buffer, size, timeout);
    Adopt(channel % (SDOCLNT_CHANNELS + 1), record, buffer);
}

void Query(uint8_t channel)
{
    SDOCLIENT* record =
        (channel >= 1 && channel <= SDOCLNT_CHANNELS) ? &gClient->clients[channel - 1] : nullptr;
    gClient->SDOCLNT_IsBusy(record);
    gClient->SDOCLNT_GetStatus(record);
    gClient->SDOCLNT_GetLastAbort(record);
    gClient->SDOCLNT_TransferRunning(channel);
    if (record != nullptr && record->offset > record->length)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in(data, size);
    Timer timer;
    SDOCLNT client(&timer, Sent, &timer);
    client.SetCompletionCallback(Completed);
    gClient = &client;

    while (!in.Empty())
    {
        uint8_t operation = in.U8() % OP_COUNT;
        switch (operation)
        {
            case OP_READ:
            case OP_WRITE:
            case OP_READ_XTD:
            case OP_WRITE_XTD: Start(in, operation); break;
            case OP_RESPONSE:
            {
                uint8_t channel = in.U8() % kChannelRange;
                uint8_t frame[8] = {0};
                std::vector<uint8_t> bytes = in.Bytes(sizeof frame);
                std::copy(bytes.begin(), bytes.end(), frame);
                client.MGR_HandleSDOClientResponse(channel, frame);
                break;
            }
            case OP_POLL:
            {
                uint8_t polls = in.U8() % kMaxPolls;
                for (uint8_t i = 0; i < polls; ++i)
                    client.MGR_SDOHandleClient();
                break;
            }
            case OP_ADVANCE: ManualClock::Advance(in.U8()); break;
            case OP_ABORT:
            {
                uint8_t channel = in.U8() % kChannelRange;
                SDOCLIENT* record = (channel >= 1 && channel <= SDOCLNT_CHANNELS)
                                        ? &client.clients[channel - 1]
                                        : nullptr;
                client.SDOCLNT_AbortTransfer(record, in.U32());
                break;
            }
            default: Query(in.U8() % kChannelRange); break;
        }
    }

    gClient = nullptr;
    for (uint8_t channel = 0; channel <= SDOCLNT_CHANNELS; ++channel)
        Release(channel);
    return 0;
}
