// SPDX-License-Identifier: Apache-2.0
#include "sim/SimRequests.h"

#include "sim/SimApplication.h"
#include "sim/SimBusFrames.h"
#include "sim/SimNetwork.h"
#include "sim/SimNodeErrors.h"
#include "sim/SimOutbox.h"
#include "sim/SimPackets.h"
#include "sim/SimSettings.h"

#include <string.h>

#include <algorithm>

namespace
{

// Answer heads ahead of the data: type, (node,) index, sub-index, node error.
constexpr size_t kReadHeader = 6;
constexpr size_t kNodeReadHeader = 7;
// Request heads: type, (node,) index, sub-index.
constexpr size_t kLocalHead = 4;
constexpr size_t kNodeHead = 5;

} // namespace

SimRequests::SimRequests(SimSettings* scenario, SimApplication* app, SimNetwork* bus,
                         SimOutbox* outbox)
    : settings(*scenario), application(*app), network(*bus), out(*outbox)
{
}

// 'R' index(2) sub -> 'R' index(2) sub error(2) data
void SimRequests::Read(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    const uint64_t order = out.TakeOrder();
    uint8_t head[kLocalHead] = {SIM_PACKET_READ, 0, 0, 0};
    memcpy(head, payload, std::min(length, kLocalHead));
    uint16_t index = SimGet16(head + 1);
    uint8_t sub = head[3];
    std::vector<uint8_t> answer(head, head + kLocalHead);
    std::vector<uint8_t> value;
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    SimFault* fault = nullptr;
    if (length < kLocalHead)
    {
        nodeError = SIM_NODE_ERROR_LENGTH;
    }
    else
    {
        fault = SimFaults_Match(&settings.faults, 0, index, sub, 'r');
        nodeError = SimFaults_Errors(fault) ? fault->error : application.Read(index, sub, &value);
    }
    SimPut16(&answer, nodeError);
    if (nodeError == SIM_NODE_ERROR_NONE)
    {
        value.resize(std::min(value.size(), kSimMaxAnswerPayload - kReadHeader));
        answer.insert(answer.end(), value.begin(), value.end());
    }
    SimFaults_Answer(fault, answer, nowMs, order, &out);
    if (!SimFaults_Silences(fault))
    {
        SimEvents_Trigger(settings.events, SIM_PACKET_READ, 0, index, sub, nowMs, &out);
    }
}

// 'W' index(2) sub data -> 'W' index(2) sub error(2)
void SimRequests::Write(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    const uint64_t order = out.TakeOrder();
    uint8_t head[kLocalHead] = {SIM_PACKET_WRITE, 0, 0, 0};
    memcpy(head, payload, std::min(length, kLocalHead));
    uint16_t index = SimGet16(head + 1);
    uint8_t sub = head[3];
    std::vector<uint8_t> answer(head, head + kLocalHead);
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    SimFault* fault = nullptr;
    if (length < kLocalHead)
    {
        nodeError = SIM_NODE_ERROR_LENGTH;
    }
    else
    {
        fault = SimFaults_Match(&settings.faults, 0, index, sub, 'w');
        if (SimFaults_Errors(fault))
        {
            nodeError = fault->error;
        }
        else if (!SimFaults_Silences(fault))
        {
            nodeError = application.Write(index, sub, payload + kLocalHead, length - kLocalHead,
                                          nowMs);
        }
    }
    SimPut16(&answer, nodeError);
    SimFaults_Answer(fault, answer, nowMs, order, &out);
    if (!SimFaults_Silences(fault))
    {
        SimEvents_Trigger(settings.events, SIM_PACKET_WRITE, 0, index, sub, nowMs, &out);
    }
}

// 'U' node index(2) sub -> 'U' node index(2) sub error(2) data
void SimRequests::NodeRead(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    const uint64_t order = out.TakeOrder();
    uint8_t head[kNodeHead] = {SIM_PACKET_NODE_READ, 0, 0, 0, 0};
    memcpy(head, payload, std::min(length, kNodeHead));
    uint8_t id = head[1];
    uint16_t index = SimGet16(head + 2);
    uint8_t sub = head[4];
    std::vector<uint8_t> answer(head, head + kNodeHead);
    std::vector<uint8_t> value;
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    SimFault* fault = nullptr;
    uint64_t due = nowMs;
    if (length < kNodeHead)
    {
        nodeError = SIM_NODE_ERROR_LENGTH;
    }
    else if (SimFaults_Errors(fault = SimFaults_Match(&settings.faults, id, index, sub, 'r')))
    {
        nodeError = fault->error;
    }
    else if (application.BootloaderRunning())
    {
        nodeError = SIM_NODE_ERROR_REFUSED; // no network while the bootloader runs
    }
    else
    {
        nodeError = network.Read(id, index, sub, &value, &due);
    }
    if (length >= kNodeHead && !SimFaults_Silences(fault))
    {
        SimBus_RemoteAccess(id, false, index, sub, value, nodeError, &out);
    }
    SimPut16(&answer, nodeError);
    if (nodeError == SIM_NODE_ERROR_NONE)
    {
        value.resize(std::min(value.size(), kSimMaxAnswerPayload - kNodeReadHeader));
        answer.insert(answer.end(), value.begin(), value.end());
    }
    SimFaults_Answer(fault, answer, due, order, &out);
    if (!SimFaults_Silences(fault))
    {
        SimEvents_Trigger(settings.events, SIM_PACKET_NODE_READ, id, index, sub, due, &out);
    }
}

// 'S' node index(2) sub data -> 'S' node index(2) sub error(2)
void SimRequests::NodeWrite(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    const uint64_t order = out.TakeOrder();
    uint8_t head[kNodeHead] = {SIM_PACKET_NODE_WRITE, 0, 0, 0, 0};
    memcpy(head, payload, std::min(length, kNodeHead));
    uint8_t id = head[1];
    uint16_t index = SimGet16(head + 2);
    uint8_t sub = head[4];
    std::vector<uint8_t> answer(head, head + kNodeHead);
    uint16_t nodeError = SIM_NODE_ERROR_NONE;
    SimFault* fault = nullptr;
    uint64_t due = nowMs;
    if (length < kNodeHead)
    {
        nodeError = SIM_NODE_ERROR_LENGTH;
    }
    else if (SimFaults_Errors(fault = SimFaults_Match(&settings.faults, id, index, sub, 'w')))
    {
        nodeError = fault->error;
    }
    else if (SimFaults_Silences(fault))
    {
        return;
    }
    else if (application.BootloaderRunning())
    {
        nodeError = SIM_NODE_ERROR_REFUSED;
    }
    else
    {
        nodeError = network.Write(id, index, sub, payload + kNodeHead, length - kNodeHead, &due);
    }
    if (length >= kNodeHead)
    {
        SimBus_RemoteAccess(id, true, index, sub,
                            std::vector<uint8_t>(payload + kNodeHead, payload + length), nodeError,
                            &out);
    }
    SimPut16(&answer, nodeError);
    SimFaults_Answer(fault, answer, due, order, &out);
    SimEvents_Trigger(settings.events, SIM_PACKET_NODE_WRITE, id, index, sub, due, &out);
}
