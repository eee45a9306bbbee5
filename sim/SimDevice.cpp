// SPDX-License-Identifier: Apache-2.0
#include "sim/SimDevice.h"

#include "sim/SimEvents.h"
#include "sim/SimKeys.h"

#include <stdio.h>

#include <algorithm>

namespace
{
// Start times and answer time-outs of the device's own SDO requests are
// looked at every few milliseconds.
constexpr uint64_t kXsdoPollMs = 5;
} // namespace

// Each packet type the host sends goes to the room that serves it; others are
// dropped.
const SimDevice::PacketHandler SimDevice::kPacketHandlers[] = {
    {SIM_PACKET_READ, [](SimDevice* self, const uint8_t* payload, size_t length, uint64_t nowMs)
     { self->requests.Read(payload, length, nowMs); }},
    {SIM_PACKET_WRITE, [](SimDevice* self, const uint8_t* payload, size_t length, uint64_t nowMs)
     { self->requests.Write(payload, length, nowMs); }},
    {SIM_PACKET_NODE_READ, [](SimDevice* self, const uint8_t* payload, size_t length,
                              uint64_t nowMs) { self->requests.NodeRead(payload, length, nowMs); }},
    {SIM_PACKET_NODE_WRITE,
     [](SimDevice* self, const uint8_t* payload, size_t length, uint64_t nowMs)
     { self->requests.NodeWrite(payload, length, nowMs); }},
    {SIM_PACKET_SDO_REQUEST,
     [](SimDevice* self, const uint8_t* payload, size_t length, uint64_t nowMs)
     { self->sdo.HandleRequest(payload, length, nowMs, self->boot->Running()); }},
    {SIM_PACKET_XSDO_ANSWER,
     [](SimDevice* self, const uint8_t* payload, size_t length, uint64_t)
     {
         // The client exists only once a connection has been made with transfers in the scenario;
         // without it the answer is dropped.
         if (self->xsdo)
         {
             self->xsdo->HandleAnswer(payload, static_cast<uint8_t>(length));
             // Writing after each answer keeps the file current while the program is still
             // connected.
             self->WriteXsdoReport();
         }
     }},
};

// The rooms receive pointers to members declared before them, so the order of declaration must be
// kept. The bootloader does not exist yet: Start has to run before Poll or HandlePacket, which use
// it without a check.
SimDevice::SimDevice()
    : network(&settings, &local, &outbox), application(&settings, &local, &network),
      requests(&settings, &application, &network, &outbox), sdo(&settings, &network, &outbox)
{
}

SimDevice::~SimDevice() {}

void SimDevice::SetSend(SendFn fn, void* ctx)
{
    outbox.SetSend(fn, ctx);
}

void SimDevice::SetCan(CanFn fn, void* ctx)
{
    outbox.SetCan(fn, ctx);
}

void SimDevice::SetHangUp(HangUpFn fn, void* ctx)
{
    outbox.SetHangUp(fn, ctx);
}

// Changes the settings only. Start reads them to build the bootloader, so the lines have to come
// first.
bool SimDevice::ApplyLine(const SimWords& words, std::string* error)
{
    return SimKeys_Apply(&settings, words, error);
}

void SimDevice::SetXsdoReportPath(const std::string& path)
{
    xsdoReportPath = path;
}

// Empty until a connection has created the client; after a disconnect it still gives the report of
// the last one.
std::string SimDevice::XsdoReport() const
{
    return xsdo ? xsdo->Report() : std::string();
}

// Replaces the whole file each time. Without a path or a client nothing is written, and a file
// that does not open is passed over, so the simulation goes on.
void SimDevice::WriteXsdoReport() const
{
    if (xsdoReportPath.empty() || !xsdo)
    {
        return;
    }
    FILE* file = fopen(xsdoReportPath.c_str(), "w");
    if (file != nullptr)
    {
        fputs(xsdo->Report().c_str(), file);
        fclose(file);
    }
}

void SimDevice::SetImageFolder(const std::string& folder)
{
    settings.boot.imageFolder = folder;
}

// Completes the settings, builds the bootloader from them and then starts the application with it.
// The fallbacks run in opposite directions: the identity goes from application to bootloader, the
// hardware serial from bootloader to application.
void SimDevice::Start(uint64_t nowMs)
{
    (void)nowMs;
    if (!settings.bootIdentityGiven)
    {
        // The bootloader reports the identity of the device it belongs to.
        const std::vector<uint32_t>& id = settings.application.identity;
        // Positions 0, 1 and 3 of the identity are used and position 2 is skipped. A shorter list
        // gives zeros, so two numbers leave the serial number 0.
        settings.boot.vendorId = id.size() > 0 ? id[0] : 0;
        settings.boot.productCode = id.size() > 1 ? id[1] : 0;
        settings.boot.serialNumber = id.size() > 3 ? id[3] : 0;
    }
    if (!settings.hardwareSerialGiven)
    {
        settings.application.hardwareSerial.assign(settings.boot.hardwareSerial,
                                                   settings.boot.hardwareSerial +
                                                       SIM_BOOT_HARDWARE_SERIAL_SIZE);
    }
    // Built only after the identity has been filled in above, because it is handed settings.boot
    // here.
    boot.reset(new SimBootloader(settings.boot));
    application.Start(boot.get());
}

// Static, so that it can be passed as a plain function pointer; ctx is the device that Poll hands
// over. The bytes are copied into a vector before they go to the outbox.
void SimDevice::BootNotify(void* ctx, uint16_t index, uint8_t subIndex, const uint8_t* data,
                           uint8_t length)
{
    SimDevice* self = static_cast<SimDevice*>(ctx);
    self->outbox.Notify(self->application.NodeId(), index, subIndex,
                        std::vector<uint8_t>(data, data + length), 0);
}

void SimDevice::Connected(uint64_t nowMs)
{
    outbox.SetConnected(true);
    // With no transfers scripted the pointer stays empty, and Poll leaves out the client.
    if (!settings.xsdo.transfers.empty())
    {
        xsdo.reset(new SimXsdoClient(settings.xsdo));
        xsdo->Start(nowMs);
    }
    SimEvents_Connected(&settings.events, nowMs, &outbox);
    network.Connected(nowMs);
}

void SimDevice::Disconnected()
{
    // Queued packets are dropped when they fall due; status changes still happen.
    outbox.SetConnected(false);
    // The client is kept, so its report can still be read until the next connection replaces it.
    WriteXsdoReport();
}

// Sends every request that is due, not just one. The caller must have checked that the client
// exists.
uint64_t SimDevice::PollXsdo(uint64_t nowMs)
{
    uint8_t request[SIM_XSDO_REQUEST_SIZE];
    uint8_t length = 0;
    bool changed = false;
    while (xsdo->NextRequest(nowMs, request, &length))
    {
        outbox.SendNow(std::vector<uint8_t>(request, request + length), false);
        changed = true;
    }
    if (changed)
    {
        WriteXsdoReport();
    }
    // UINT64_MAX asks for no further wake-up. Until the script is done the client is looked at
    // again soon: at 1000 ms this returns 1005.
    return xsdo->Done() ? UINT64_MAX : nowMs + kXsdoPollMs;
}

// The order matters where several rooms send at the same moment: it is the
// order in which their packets and bus frames appear.
uint64_t SimDevice::Poll(uint64_t nowMs)
{
    // Stands for nothing pending; each room below can only bring the time forward.
    uint64_t next = UINT64_MAX;
    const bool connected = outbox.IsConnected();
    // Scripted events and process data need a listener, while the SDO channel, the bootloader and
    // the heartbeats are polled without one too.
    if (connected)
    {
        next = std::min(next, SimEvents_Poll(&settings.events, nowMs, &outbox));
        next = std::min(next, network.PollProcessData(nowMs, boot->Running()));
    }
    sdo.Poll(nowMs);
    boot->Poll(nowMs, &SimDevice::BootNotify, this);
    next = std::min(next, boot->NextEventMs());
    if (connected && xsdo)
    {
        next = std::min(next, PollXsdo(nowMs));
    }
    // Asked after the bootloader's poll, so a start that comes up there takes effect before the
    // heartbeats are polled.
    if (boot->TakeApplicationStart())
    {
        application.Start(boot.get());
    }
    next = std::min(next, network.PollHeartbeats(nowMs));
    // Delivery comes last, so that what the steps above queued for this moment is already in the
    // outbox.
    next = std::min(next, outbox.Deliver(nowMs));
    return next;
}

// The first payload byte selects the handler, so an empty packet is dropped before it is read.
void SimDevice::HandlePacket(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    if (length == 0)
    {
        return;
    }
    outbox.Release(nowMs);
    for (const PacketHandler& handler : kPacketHandlers)
    {
        if (handler.type == payload[0])
        {
            handler.handle(this, payload, length, nowMs);
            break;
        }
    }
    // Reached for a type without a handler as well, so each Release has its EndRelease.
    outbox.EndRelease();
    // Polling at once lets an answer that is due now leave without waiting for the next timed
    // poll.
    Poll(nowMs);
}
