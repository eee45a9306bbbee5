// SPDX-License-Identifier: Apache-2.0
// The simulated VORA device, as SimServer and the tests see it: it takes the
// scenario's lines, starts, is connected and disconnected, takes whole packet
// payloads from the host and is polled for what happens in time. Inside, it
// puts its rooms together and hands each packet to the one that serves it:
// the application firmware (SimApplication), the network behind it
// (SimNetwork), the dictionary requests (SimRequests), the SDO channel
// (SimSdoChannel), the bootloader (SimBootloader) and the device's own SDO
// requests (SimXsdoClient). Framing, pacing and link faults belong to
// SimServer.
#ifndef VORA_SIM_SIMDEVICE_H
#define VORA_SIM_SIMDEVICE_H

#include "sim/SimApplication.h"
#include "sim/SimBootloader.h"
#include "sim/SimNetwork.h"
#include "sim/SimObjectDictionary.h"
#include "sim/SimOutbox.h"
#include "sim/SimPackets.h"
#include "sim/SimRequests.h"
#include "sim/SimScenarioWords.h"
#include "sim/SimSdoChannel.h"
#include "sim/SimSettings.h"
#include "sim/SimXsdoClient.h"

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

class SimDevice
{
public:
    typedef SimOutbox::SendFn SendFn;
    typedef SimOutbox::CanFn CanFn;
    typedef SimOutbox::HangUpFn HangUpFn;

    SimDevice();
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // One scenario line, already split into words; false with *error set.
    bool ApplyLine(const SimWords& words, std::string* error);
    // Builds the application from the settings; call after the scenario.
    void Start(uint64_t nowMs);

    // Where the bootloader writes the programmed images (before Start).
    void SetImageFolder(const std::string& folder);
    // Where the report of the device's own SDO requests ('F'/'G') is written
    // when a program disconnects and by WriteXsdoReport.
    void SetXsdoReportPath(const std::string& path);
    void WriteXsdoReport() const;
    std::string XsdoReport() const;

    void SetSend(SendFn fn, void* ctx);
    void SetCan(CanFn fn, void* ctx);
    // A scripted hang-up (the `hangup` action of an event) falls due.
    void SetHangUp(HangUpFn fn, void* ctx);

    // A program opened or closed the port: timed events start with a
    // connection, and nothing is sent while nobody listens.
    void Connected(uint64_t nowMs);
    void Disconnected();
    bool IsConnected() const { return outbox.IsConnected(); }

    // One packet from the host (payload, type byte first).
    void HandlePacket(const uint8_t* payload, size_t length, uint64_t nowMs);
    // Time-driven behaviour; returns the time of the next event (or UINT64_MAX).
    uint64_t Poll(uint64_t nowMs);

    // Inspection for tests.
    SimObjectDictionary& Local() { return local; }
    SimNode* Node(uint8_t id) { return network.Node(id); }
    SimBootloader* Bootloader() { return boot.get(); }
    uint8_t NodeId() const { return application.NodeId(); }
    uint32_t ResetCount() const { return application.ResetCount(); }
    // Settings of the link layer ("link ..." lines), kept for SimServer.
    const std::vector<SimWords>& LinkLines() const { return settings.linkLines; }

private:
    typedef void (*PacketFn)(SimDevice* self, const uint8_t* payload, size_t length,
                             uint64_t nowMs);
    struct PacketHandler
    {
        uint8_t type;
        PacketFn handle;
    };
    static const PacketHandler kPacketHandlers[];

    static void BootNotify(void* ctx, uint16_t index, uint8_t subIndex, const uint8_t* data,
                           uint8_t length);
    // The device's own SDO requests that are due; returns when to look again.
    uint64_t PollXsdo(uint64_t nowMs);

    // Declared in the order they are built: each room gets the ones before.
    SimSettings settings;
    SimObjectDictionary local;
    SimOutbox outbox;
    SimNetwork network;
    SimApplication application;
    SimRequests requests;
    SimSdoChannel sdo;
    std::unique_ptr<SimBootloader> boot;
    std::unique_ptr<SimXsdoClient> xsdo; // a fresh script for every connection
    std::string xsdoReportPath;
};

#endif
