// SPDX-License-Identifier: Apache-2.0
#include "sim/SimNetwork.h"

#include "sim/SimBusFrames.h"
#include "sim/SimEntries.h"
#include "sim/SimNodeErrors.h"
#include "sim/SimOutbox.h"
#include "sim/SimPackets.h"
#include "sim/SimSettings.h"

#include <algorithm>

namespace
{

using SimOd::kMaxNodeId;
using SimOd::kNodeStatus;

// Heartbeat and boot-up frames: identifier 0x700 + node, one byte, the
// state (0x00 boot-up).
constexpr uint32_t kHeartbeatBase = 0x700;
constexpr uint8_t kBootUpState = 0x00;
// NMT commands go out at identifier 0.
constexpr uint32_t kNmtId = 0x000;
// The SDO request with which the device asks a rescanned node for its type.
const std::vector<uint8_t> kDeviceTypeUpload{0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0};

constexpr size_t kTransmitHeader = 5;
constexpr size_t kMaxCanData = 8;
constexpr uint32_t kMaxCanId = 0x1FFFFFFFu;
const uint8_t kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};

// NMT command specifiers and the status they lead to.
struct NmtCommand
{
    uint8_t specifier;
    uint8_t status;
    bool reset;
};
const NmtCommand kNmtCommands[] = {
    {0x01, SIM_STATUS_OPERATIONAL, false},
    {0x02, SIM_STATUS_STOPPED, false},
    {0x80, SIM_STATUS_PREOPERATIONAL, false},
    {0x81, SIM_STATUS_BOOT, true},
    {0x82, SIM_STATUS_BOOT, true},
};

uint32_t HeartbeatPeriodMs(const SimNode& node)
{
    return node.od.Find(SimOd::kProducerHeartbeat, 0) != nullptr
               ? node.od.GetU32(SimOd::kProducerHeartbeat, 0)
               : node.heartbeatMs;
}

} // namespace

SimNetwork::SimNetwork(SimSettings* scenario, SimObjectDictionary* dictionary, SimOutbox* outbox)
    : nodes(scenario->nodes), config(scenario->application), local(*dictionary), out(*outbox)
{
    outbox->SetStatusHandler(&SimNetwork::StatusDue, this);
}

SimNode* SimNetwork::Node(uint8_t id)
{
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
}

SimNode* SimNetwork::Answering(uint8_t id)
{
    SimNode* node = Node(id);
    return node == nullptr || !node->answers || node->status == SIM_STATUS_STOPPED ? nullptr : node;
}

uint16_t SimNetwork::Read(uint8_t id, uint16_t index, uint8_t subIndex, std::vector<uint8_t>* value,
                          uint64_t* dueMs)
{
    SimNode* node = Answering(id);
    if (node == nullptr)
    {
        // Nobody answers the device's SDO request: it gives up after its time-out.
        *dueMs += config.absentAnswerMs;
        return SIM_NODE_ERROR_TIMEOUT;
    }
    return node->od.Read(index, subIndex, value);
}

uint16_t SimNetwork::Write(uint8_t id, uint16_t index, uint8_t subIndex, const uint8_t* data,
                           size_t length, uint64_t* dueMs)
{
    SimNode* node = Answering(id);
    if (node == nullptr)
    {
        *dueMs += config.absentAnswerMs;
        return SIM_NODE_ERROR_TIMEOUT;
    }
    return node->od.Write(index, subIndex, data, length);
}

void SimNetwork::SetStatus(SimNode* node, uint8_t status, uint64_t dueMs)
{
    std::vector<uint8_t> payload{SIM_PACKET_DATA, node->id};
    SimPut16(&payload, kNodeStatus);
    payload.push_back(node->id);
    payload.push_back(status);
    out.QueueStatus(node->id, status, payload, dueMs);
}

void SimNetwork::StatusDue(void* ctx, uint8_t id, uint8_t status, uint64_t dueMs)
{
    SimNetwork* self = static_cast<SimNetwork*>(ctx);
    SimNode* node = self->Node(id);
    if (node == nullptr)
    {
        return;
    }
    if (node->status == SIM_STATUS_BOOT && status == SIM_STATUS_PREOPERATIONAL)
    {
        // The end of a node's initialisation: its boot-up message, and its
        // heartbeats count from there.
        self->out.Can(kHeartbeatBase + node->id, {kBootUpState});
        node->nextHeartbeatMs = dueMs + HeartbeatPeriodMs(*node);
    }
    node->status = status;
    self->local.SetU32(kNodeStatus, node->id, status, 1, SIM_ACCESS_RO);
}

uint16_t SimNetwork::Nmt(const uint8_t* data, uint64_t nowMs, uint8_t ownNodeId)
{
    const NmtCommand* command = nullptr;
    for (const NmtCommand& c : kNmtCommands)
    {
        if (c.specifier == data[0])
        {
            command = &c;
        }
    }
    if (command == nullptr || data[1] > kMaxNodeId)
    {
        return SIM_NODE_ERROR_NO_SUBINDEX;
    }
    out.Can(kNmtId, {data[0], data[1]});
    uint8_t target = data[1];
    if (target == 0 || target == ownNodeId)
    {
        SimEntry* own = local.Find(SimOd::kInfo, SimOd::kInfoNodeState);
        if (own != nullptr)
        {
            own->value = {command->reset ? static_cast<uint8_t>(SIM_STATUS_PREOPERATIONAL)
                                         : command->status};
        }
    }
    for (auto& entry : nodes)
    {
        SimNode& node = entry.second;
        if ((target != 0 && target != node.id) || !node.answers)
        {
            continue;
        }
        if (command->reset)
        {
            // The node boots and reports itself pre-operational.
            SetStatus(&node, SIM_STATUS_BOOT, nowMs);
            SetStatus(&node, SIM_STATUS_PREOPERATIONAL, nowMs + config.nmtResetMs);
        }
        else if (node.status != command->status)
        {
            SetStatus(&node, command->status, nowMs);
        }
    }
    return SIM_NODE_ERROR_NONE;
}

uint16_t SimNetwork::Transmit(const uint8_t* data, size_t length)
{
    if (length < kTransmitHeader || length != kTransmitHeader + data[4])
    {
        return SIM_NODE_ERROR_LENGTH;
    }
    bool fd =
        (local.GetU32(SimOd::kInfo, SimOd::kInfoHardwareState) & SimOd::kHardwareStateCanFd) != 0;
    size_t count = data[4];
    bool valid = count <= kMaxCanData ||
                 (fd && std::find(std::begin(kFdLengths), std::end(kFdLengths), count) !=
                            std::end(kFdLengths));
    uint32_t id = static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16)) |
                  (static_cast<uint32_t>(data[3]) << 24);
    if (!valid || id > kMaxCanId)
    {
        return SIM_NODE_ERROR_NO_SUBINDEX;
    }
    out.Can(id, std::vector<uint8_t>(data + kTransmitHeader, data + length));
    return SIM_NODE_ERROR_NONE;
}

uint16_t SimNetwork::Rescan(uint8_t id, uint64_t nowMs)
{
    if (id == 0 || id > kMaxNodeId)
    {
        return SIM_NODE_ERROR_NO_SUBINDEX;
    }
    SimNode* node = Node(id);
    SimRescanResult result = node == nullptr || !node->answers ? SIM_RESCAN_ABORT : node->rescan;
    if (node == nullptr)
    {
        // A node the device has never seen gets its status entry all the same.
        node = &nodes[id];
        node->id = id;
        node->answers = false;
        node->status = SIM_STATUS_UNSEEN;
    }
    const uint64_t started = nowMs + config.rescanStartMs;
    const uint64_t ended = started + config.rescanCompleteMs;
    switch (result)
    {
        case SIM_RESCAN_COMPLETE:
            SetStatus(node, SIM_STATUS_SCAN_STARTED, started);
            SetStatus(node, SIM_STATUS_SCAN_COMPLETED, ended);
            break;
        case SIM_RESCAN_ABORT:
            SetStatus(node, SIM_STATUS_SCAN_STARTED, started);
            SetStatus(node, SIM_STATUS_SCAN_ABORTED, ended);
            break;
        case SIM_RESCAN_ABORT_AT_START: SetStatus(node, SIM_STATUS_SCAN_ABORTED, started); break;
        case SIM_RESCAN_NO_END: SetStatus(node, SIM_STATUS_SCAN_STARTED, started); break;
        case SIM_RESCAN_SILENT: break;
    }
    out.Can(kSimSdoRequestBase + id, kDeviceTypeUpload);
    return SIM_NODE_ERROR_NONE;
}

void SimNetwork::Connected(uint64_t nowMs)
{
    for (auto& entry : nodes)
    {
        for (SimProcessData& data : entry.second.process)
        {
            data.nextMs = nowMs + data.periodMs;
        }
    }
}

uint64_t SimNetwork::PollProcessData(uint64_t nowMs, bool bootloaderRunning)
{
    uint64_t next = UINT64_MAX;
    for (auto& entry : nodes)
    {
        SimNode& node = entry.second;
        for (SimProcessData& data : node.process)
        {
            if (data.nextMs <= nowMs)
            {
                data.nextMs = nowMs + data.periodMs;
                SimEntry* value = node.od.Find(data.index, data.subIndex);
                // Process data only flow while the node is operational.
                if (value != nullptr && node.status == SIM_STATUS_OPERATIONAL && !bootloaderRunning)
                {
                    if (!data.values.empty())
                    {
                        value->value = data.values[data.nextValue];
                        data.nextValue = (data.nextValue + 1) % data.values.size();
                    }
                    else
                    {
                        uint32_t counter = node.od.GetU32(data.index, data.subIndex) + data.step;
                        value->value = SimBytesLE(counter, data.size);
                    }
                    out.Notify(node.id, data.index, data.subIndex, value->value, nowMs);
                    SimBus_ProcessFrames(node.od, node.id, data.index, data.subIndex, &out);
                }
            }
            next = std::min(next, data.nextMs);
        }
    }
    return next;
}

uint64_t SimNetwork::PollHeartbeats(uint64_t nowMs)
{
    uint64_t next = UINT64_MAX;
    for (auto& entry : nodes)
    {
        SimNode& node = entry.second;
        const uint32_t periodMs = HeartbeatPeriodMs(node);
        if (periodMs != 0 && node.answers)
        {
            if (node.nextHeartbeatMs <= nowMs)
            {
                out.Can(kHeartbeatBase + node.id,
                        {node.status == SIM_STATUS_OPERATIONAL ||
                                 node.status == SIM_STATUS_STOPPED ||
                                 node.status == SIM_STATUS_PREOPERATIONAL
                             ? node.status
                             : static_cast<uint8_t>(SIM_STATUS_PREOPERATIONAL)});
                node.nextHeartbeatMs = nowMs + periodMs;
            }
            next = std::min(next, node.nextHeartbeatMs);
        }
    }
    return next;
}
