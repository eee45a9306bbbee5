// SPDX-License-Identifier: Apache-2.0
#include "sim/SimApplication.h"

#include "sim/SimBootloader.h"
#include "sim/SimEntries.h"
#include "sim/SimNetwork.h"
#include "sim/SimNodeErrors.h"
#include "sim/SimObjectDictionary.h"
#include "sim/SimSettings.h"

namespace
{

using namespace SimOd;

constexpr uint8_t kRequestReset = 0x81;
constexpr uint8_t kRequestCommunicationReset = 0x82;
// Identifier (4 bytes) and length ahead of the data of a CAN transmit request.
constexpr size_t kTransmitHeader = 5;
// The largest payload of a CAN FD frame.
constexpr size_t kMaxCanFdData = 64;

} // namespace

// A scenario may have given these entries other sizes: the effects look only
// at the bytes they have.
const SimApplication::Effect SimApplication::kEffects[] = {
    {kManager, kManagerControlRequest, 1,
     [](SimApplication* self, const uint8_t* data, size_t, uint64_t)
     { return self->Control(data[0]); }},
    {kManager, kManagerRescan, 1,
     [](SimApplication* self, const uint8_t* data, size_t, uint64_t nowMs)
     { return self->network.Rescan(data[0], nowMs); }},
    {kNmt, kNmtCommand, 2,
     [](SimApplication* self, const uint8_t* data, size_t, uint64_t nowMs)
     { return self->network.Nmt(data, nowMs, self->nodeId); }},
    {kTransmit, 0, 0,
     [](SimApplication* self, const uint8_t* data, size_t length, uint64_t)
     { return self->network.Transmit(data, length); }},
};

// The scenario, dictionary and network are held by reference and must outlive this object. The
// bootloader pointer stays null until Start, which therefore has to come before Read, Write,
// BootloaderRunning and CountPieceRequest.
SimApplication::SimApplication(const SimSettings* scenario, SimObjectDictionary* dictionary,
                               SimNetwork* bus)
    : settings(*scenario), local(*dictionary), network(*bus), nodeId(scenario->application.nodeId)
{
}

void SimApplication::Start(SimBootloader* bootloader)
{
    boot = bootloader;
    // A valid stored record wins over the scenario: with 5 in the scenario and 9 in the record,
    // the device starts as node 9.
    nodeId = boot->ConfiguredNodeId(settings.application.nodeId);
    // The bootloader gets the same ID, so that its information field agrees with the
    // application's. Build comes last because it writes nodeId into the dictionary.
    boot->SetNodeId(nodeId);
    Build();
}

bool SimApplication::BootloaderRunning() const
{
    return boot->Running();
}

uint32_t SimApplication::CountPieceRequest(uint16_t index, uint8_t subIndex)
{
    return boot->CountPieceRequest(index, subIndex);
}

// The application firmware's dictionary, rebuilt on every (re)start.
void SimApplication::Build()
{
    const SimApplicationConfig& c = settings.application;
    // Clearing first drops whatever the host wrote since the last start; what must survive a reset
    // is saved and put back by Control.
    local.Clear();
    local.SetU32(kDeviceType, 0, c.deviceType, 4, SIM_ACCESS_RO);
    // Sub 0 is the number of identity fields the scenario gives, and field i lands at sub i + 1.
    local.SetU32(kIdentity, 0, static_cast<uint32_t>(c.identity.size()), 1, SIM_ACCESS_RO);
    for (size_t i = 0; i < c.identity.size(); ++i)
    {
        local.SetU32(kIdentity, static_cast<uint8_t>(i + 1), c.identity[i], 4, SIM_ACCESS_RO);
    }
    local.SetU32(kInfo, 0, c.infoFields, 1, SIM_ACCESS_RO);
    local.SetU32(kInfo, kInfoNodeId, nodeId, 1, SIM_ACCESS_RO);
    local.SetU32(kInfo, kInfoNodeState, c.nodeState, 1, SIM_ACCESS_RO);
    local.SetU32(kInfo, kInfoHardwareState, c.hardwareState, 1, SIM_ACCESS_RO);
    local.Set(kInfo, kInfoHardwareMode,
              {c.hardwareType, c.firmwareType, c.firmwareMajor, c.firmwareMinor}, SIM_ACCESS_RO);
    local.Set(kInfo, kInfoHardwareSerial, c.hardwareSerial, SIM_ACCESS_RO);
    local.SetU32(kManager, 0, kManagerRescan, 1, SIM_ACCESS_RO);
    local.SetU32(kManager, kManagerControlRequest, 0, 1, SIM_ACCESS_WO);
    local.SetU32(kManager, kManagerSleep, 0, 1);
    local.Set(kManager, kManagerControl,
              std::vector<uint8_t>(c.managerControl, c.managerControl + 4));
    local.SetU32(kManager, kManagerHbProducer, c.heartbeatProducerMs, 2);
    local.SetU32(kManager, kManagerHbConsumer, c.heartbeatConsumerMs, 2);
    local.SetU32(kManager, kManagerPdoUpdate, c.pdoUpdateMs, 1);
    local.SetU32(kManager, kManagerPdoEvent, c.pdoEventMs, 2);
    local.SetU32(kManager, kManagerPdoInhibit, c.pdoInhibit, 2);
    local.SetU32(kManager, kManagerRescan, 0, 1, SIM_ACCESS_WO);
    local.SetU32(kNodeStatus, 0, kMaxNodeId, 1, SIM_ACCESS_RO);
    for (uint8_t n = 1; n <= kMaxNodeId; ++n)
    {
        // Statuses come from the network as it stands now, so a restart of the device shows nodes
        // in their present state. A number without a node gets the unseen code.
        const SimNode* node = network.Node(n);
        local.SetU32(kNodeStatus, n,
                     node != nullptr ? node->status : static_cast<uint8_t>(SIM_STATUS_UNSEEN), 1,
                     SIM_ACCESS_RO);
    }
    local.SetU32(kNmt, 0, 1, 1, SIM_ACCESS_RO);
    local.SetU32(kNmt, kNmtCommand, 0, 2, SIM_ACCESS_WO);
    // Variable in length up to 5 + 64 = 69 bytes, as the data part of a request differs from frame
    // to frame.
    local.SetVariable(kTransmit, 0, {}, kTransmitHeader + kMaxCanFdData, SIM_ACCESS_WO);
    // Applied last and in list order, so an override can replace or remove an entry filled in
    // above, and a later one acts on the result of an earlier one.
    for (const SimLocalOverride& o : settings.overrides)
    {
        if (o.remove)
        {
            local.Remove(o.index, o.subIndex);
        }
        else
        {
            local.Put(o.index, o.subIndex, o.entry);
        }
    }
}

uint16_t SimApplication::Read(uint16_t index, uint8_t subIndex, std::vector<uint8_t>* value)
{
    uint8_t data[255];
    uint8_t length = 0;
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    // The bootloader is asked first. False means the entry is not its own at present and the
    // application's dictionary answers; true means its answer is final, even when it is an error,
    // in which case the value becomes empty.
    if (boot->Read(index, subIndex, data, &length, sizeof data, &nodeError))
    {
        value->assign(data, data + length);
        return nodeError;
    }
    return local.Read(index, subIndex, value);
}

uint16_t SimApplication::Write(uint16_t index, uint8_t subIndex, const uint8_t* data, size_t length,
                               uint64_t nowMs)
{
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    // Same order as in Read: a write the bootloader handles never reaches the local dictionary or
    // the effects.
    if (boot->Write(index, subIndex, data, static_cast<uint8_t>(length), &nodeError))
    {
        return nodeError;
    }
    // The entries with an effect check their value before it is stored.
    nodeError = local.Write(index, subIndex, data, length);
    // A write the dictionary refuses must not set off an effect such as a reset or a rescan.
    if (nodeError != SIM_NODE_ERROR_NONE)
    {
        return nodeError;
    }
    for (const Effect& effect : kEffects)
    {
        if (effect.index == index && effect.subIndex == subIndex)
        {
            // The length test keeps an effect from reading past a short write, for example a
            // one-byte NMT command. CAN transmit has a minimum of 0, so Transmit receives even an
            // empty request.
            return length < effect.minLength ? static_cast<uint16_t>(SIM_NODE_ERROR_LENGTH)
                                             : effect.apply(this, data, length, nowMs);
        }
    }
    return SIM_NODE_ERROR_NONE;
}

uint16_t SimApplication::Control(uint8_t value)
{
    // Handles the reset requests. A full reset runs Start again, which also picks up a node ID
    // stored since the last start.
    if (value == kRequestReset)
    {
        // The manager settings are stored; everything else starts afresh.
        ++resets;
        std::vector<std::pair<uint8_t, SimEntry>> kept;
        for (uint8_t sub = kManagerControl; sub <= kManagerPdoInhibit; ++sub)
        {
            const SimEntry* entry = local.Find(kManager, sub);
            if (entry != nullptr)
            {
                // Entries are copied, not pointed to, because Start clears the dictionary they
                // live in.
                kept.emplace_back(sub, *entry);
            }
        }
        Start(boot);
        // Put back after the rebuild, so the saved settings win over both the scenario's defaults
        // and its overrides.
        for (const auto& entry : kept)
        {
            local.Put(kManager, entry.first, entry.second);
        }
        return SIM_NODE_ERROR_NONE;
    }
    if (value == kRequestCommunicationReset)
    {
        // Accepted with no change to the dictionary, the node ID or the reset count.
        return SIM_NODE_ERROR_NONE;
    }
    return SIM_NODE_ERROR_NO_SUBINDEX; // value out of range
}
