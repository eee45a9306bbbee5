// SPDX-License-Identifier: Apache-2.0
#include "FuzzLink.h"

#include "SdoApplication.h"

#include "common/CRC.h"
#include "common/sdoclnt.h"
#include "sim/SimFrame.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace
{
int gMaster = -1;
int gSlave = -1; // our own descriptor of the slave: its input queue is the protocol's
std::string gPath;

// Buffers of the client transfers, per channel (node 1 to 16).
uint8_t* gClientBuffers[SDOCLNT_CHANNELS + 1];

// Longest notification data: a payload of 35 bytes less its 5-byte head.
const unsigned long kMaxNotificationData = PACKET_MAX_RX_PAYLOAD - 5;

// A write to the pseudo-terminal reaches the slave's queue a moment later;
// this long at most is waited for the first byte.
const int kArrivalWaitMs = 50;

// How often the device thread looks up from a quiet line.
const int kDeviceIdleMs = 20;

// One Put at a time on the master.
std::mutex gPutMutex;

// The device thread: its answer function, and the frame of the host's that
// it is reading. gDeviceMutex is held while it answers and while a new
// input starts, so no answer of the last input lands in the next one.
FuzzLink::AnswerFn gAnswer = nullptr;
void* gAnswerContext = nullptr;
std::mutex gDeviceMutex;

SimFrameReceiver gHostFrames; // the simulator's receiver of host frames

void ReleaseClientBuffer(uint8_t channel)
{
    free(gClientBuffers[channel]);
    gClientBuffers[channel] = nullptr;
}

void OnDataChange(uint8_t, int index, uint8_t, unsigned long length, uint8_t* data, void* context)
{
    if (context != &gMaster || length > kMaxNotificationData || index < 0 || index > 0xFFFF)
        abort();
    volatile uint8_t sum = 0;
    for (unsigned long i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
}

void OnClientDone(uint8_t channel, uint32_t)
{
    if (channel < 1 || channel > SDOCLNT_CHANNELS)
        abort();
    ReleaseClientBuffer(channel);
}

uint8_t* NewBuffer(uint16_t size)
{
    uint8_t* buffer = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    for (uint16_t i = 0; i < size; ++i)
        buffer[i] = static_cast<uint8_t>(i + 1);
    return buffer;
}

// A started transfer owns its buffer until its completion; one that did not
// start never used it.
unsigned long Adopt(uint8_t node, uint8_t* buffer, unsigned long result)
{
    if (result == SP_RESULT_OK && node >= 1 && node <= SDOCLNT_CHANNELS)
    {
        ReleaseClientBuffer(node);
        gClientBuffers[node] = buffer;
    }
    else
    {
        free(buffer);
    }
    return result;
}
} // namespace

bool FuzzLink::Open()
{
    if (gMaster >= 0)
        return true;
    // Receiver diagnostics go to standard output; they are not looked at.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return false;
    char name[256] = {0};
    if (openpty(&gMaster, &gSlave, name, nullptr, nullptr) != 0)
        return false;
    gPath = name;
    struct termios raw;
    if (tcgetattr(gSlave, &raw) == 0)
    {
        cfmakeraw(&raw);
        tcsetattr(gSlave, TCSANOW, &raw);
    }
    fcntl(gMaster, F_SETFL, fcntl(gMaster, F_GETFL) | O_NONBLOCK);
    return true;
}

bool FuzzLink::StartDevice(AnswerFn answer, void* context)
{
    if (gMaster < 0 || gAnswer != nullptr)
        return false;
    gAnswer = answer;
    gAnswerContext = context;
    std::thread(&FuzzLink::DeviceLoop).detach();
    return true;
}

void FuzzLink::DeviceLoop()
{
    for (;;)
    {
        struct pollfd host = {gMaster, POLLIN, 0};
        if (poll(&host, 1, kDeviceIdleMs) <= 0)
            continue;
        std::lock_guard<std::mutex> hold(gDeviceMutex);
        uint8_t buffer[4096];
        ssize_t got = read(gMaster, buffer, sizeof buffer);
        for (ssize_t i = 0; i < got; ++i)
        {
            if (gHostFrames.Feed(buffer[i]) == SIM_FRAME_PACKET)
                gAnswer(gAnswerContext, gHostFrames.Payload(), gHostFrames.Length());
        }
    }
}

SerialProtocol* FuzzLink::Begin()
{
    {
        std::lock_guard<std::mutex> hold(gDeviceMutex);
        tcflush(gSlave, TCIOFLUSH);
        gHostFrames.Reset();
    }
    DrainHost();
    SerialProtocol* protocol = new SerialProtocol();
    if (!protocol->Connect(gPath.c_str(), 921600))
        abort();
    protocol->RegisterDataCallback(OnDataChange, &gMaster);
    protocol->RegisterReadCallbacks(sdo_application::UploadStart(),
                                    sdo_application::UploadRefill());
    protocol->RegisterWriteCallbacks(sdo_application::DownloadStart(),
                                     sdo_application::DownloadData());
    protocol->RegisterSDORequestCallbacks(OnClientDone);
    return protocol;
}

void FuzzLink::End(SerialProtocol* protocol)
{
    Pump(protocol, false);
    delete protocol;
    for (uint8_t channel = 0; channel <= SDOCLNT_CHANNELS; ++channel)
        ReleaseClientBuffer(channel);
    sdo_application::Release();
    std::lock_guard<std::mutex> hold(gDeviceMutex);
    tcflush(gSlave, TCIOFLUSH);
}

void FuzzLink::Put(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> hold(gPutMutex);
    size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = write(gMaster, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
        {
            // The line is full: the protocol has not read it yet. Drop the rest.
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void FuzzLink::PutFrame(const std::vector<uint8_t>& payload)
{
    Put(Frame(payload));
}

std::vector<uint8_t> FuzzLink::Frame(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame;
    frame.push_back(PACKET_START_BYTE);
    frame.push_back(static_cast<uint8_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    uint16_t crc = CRC::Compute(frame.data() + 1, frame.size() - 1);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

bool FuzzLink::InputWaiting(int timeoutMs)
{
    struct pollfd input = {gSlave, POLLIN, 0};
    return poll(&input, 1, timeoutMs) > 0 && (input.revents & POLLIN);
}

void FuzzLink::Pump(SerialProtocol* protocol, bool justPut)
{
    if (justPut)
        InputWaiting(kArrivalWaitMs);
    // The protocol reads all that waits at once and takes it byte by byte:
    // what it holds counts as waiting too, so nothing is left behind.
    while (protocol->ProcessWaiting())
        DrainHost();
}

void FuzzLink::DrainHost()
{
    if (gAnswer != nullptr)
        return;
    uint8_t buffer[4096];
    while (read(gMaster, buffer, sizeof buffer) > 0)
    {
    }
}

unsigned long FuzzLink::StartClientRead(SerialProtocol* protocol, uint8_t node, uint16_t index,
                                        uint8_t subIndex, uint16_t size)
{
    uint8_t* buffer = NewBuffer(size);
    unsigned long capacity = size;
    unsigned long result = protocol->ReadRemoteODExtended(node, index, subIndex, &capacity, buffer);
    return Adopt(node, buffer, result);
}

unsigned long FuzzLink::StartClientWrite(SerialProtocol* protocol, uint8_t node, uint16_t index,
                                         uint8_t subIndex, uint16_t size)
{
    uint8_t* buffer = NewBuffer(size);
    unsigned long result = protocol->WriteRemoteODExtended(node, index, subIndex, size, buffer);
    return Adopt(node, buffer, result);
}
