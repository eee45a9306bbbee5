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

// Request heads: type, (node,) index, sub-index.
constexpr size_t kLocalHead = 4;
// One byte longer than the local head, for the node. It also sizes the buffer in ReadHead, so it
// has to stay the larger of the two.
constexpr size_t kNodeHead = 5;

} // namespace

// The head of a request, and of its answer: the answer repeats the
// request's head (zero-filled when the request was cut short) before its
// node error and data.
struct SimRequests::Head
{
    // Is 0 for local requests, which is also the node their faults are matched under.
    uint8_t node;
    uint16_t index;
    uint8_t subIndex;
    bool complete; // the request carried its whole head
    std::vector<uint8_t> answer;
};

// Copies what arrived over a zeroed buffer, so a short request can be parsed without reading past
// its end. The remote payload 'U' 05 00 10 gives node 5, index 0x1000, sub-index 0 and complete
// false, and its answer head is those four bytes plus a zero.
SimRequests::Head SimRequests::ReadHead(uint8_t type, bool remote, const uint8_t* payload,
                                        size_t length)
{
    const size_t size = remote ? kNodeHead : kLocalHead;
    uint8_t bytes[kNodeHead] = {type, 0, 0, 0, 0};
    memcpy(bytes, payload, std::min(length, size));
    const size_t at = remote ? 2 : 1; // the index
    Head head;
    head.node = remote ? bytes[1] : 0;
    head.index = SimGet16(bytes + at);
    head.subIndex = bytes[at + 2];
    head.complete = length >= size;
    head.answer.assign(bytes, bytes + size);
    return head;
}

// Keeps references to all four objects, so they must outlive this one, and later changes to the
// settings apply to the next request.
SimRequests::SimRequests(SimSettings* scenario, SimApplication* app, SimNetwork* bus,
                         SimOutbox* outbox)
    : settings(*scenario), application(*app), network(*bus), out(*outbox)
{
}

// 'R' index(2) sub -> 'R' index(2) sub error(2) data
void SimRequests::Read(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    // The place is taken before the application runs. Anything it queues for the same time draws a
    // higher number and so sorts behind the answer.
    const uint64_t order = out.TakeOrder();
    const Head head = ReadHead(SIM_PACKET_READ, false, payload, length);
    std::vector<uint8_t> value;
    uint16_t nodeError = SIM_NODE_ERROR_LENGTH;
    SimFault* fault = nullptr;
    // A cut-short request meets neither the faults nor the application; it is answered with the
    // length error set above.
    if (head.complete)
    {
        fault = SimFaults_Match(&settings.faults, 0, head.index, head.subIndex, 'r');
        // An error fault replaces the access, so value stays empty.
        nodeError = SimFaults_Errors(fault) ? fault->error
                                            : application.Read(head.index, head.subIndex, &value);
    }
    Answer(SIM_PACKET_READ, head, fault, nodeError, value, nowMs, order);
}

// 'W' index(2) sub data -> 'W' index(2) sub error(2)
void SimRequests::Write(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    const uint64_t order = out.TakeOrder();
    const Head head = ReadHead(SIM_PACKET_WRITE, false, payload, length);
    uint16_t nodeError = head.complete ? SIM_NODE_ERROR_NONE : SIM_NODE_ERROR_LENGTH;
    SimFault* fault = nullptr;
    if (head.complete)
    {
        // Counted before the fault is looked up, because the match depends on the number, and so
        // requests that end in a fault count as well.
        const uint32_t piece = application.CountPieceRequest(head.index, head.subIndex);
        fault = SimFaults_Match(&settings.faults, 0, head.index, head.subIndex, 'w', piece);
        if (SimFaults_Errors(fault))
        {
            // The application is not called in this case, so the object keeps its value.
            nodeError = fault->error;
        }
        else if (!SimFaults_Silences(fault))
        {
            nodeError = application.Write(head.index, head.subIndex, payload + kLocalHead,
                                          length - kLocalHead, nowMs);
        }
    }
    Answer(SIM_PACKET_WRITE, head, fault, nodeError, {}, nowMs, order);
}

// 'U' node index(2) sub -> 'U' node index(2) sub error(2) data
void SimRequests::NodeRead(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    const uint64_t order = out.TakeOrder();
    const Head head = ReadHead(SIM_PACKET_NODE_READ, true, payload, length);
    std::vector<uint8_t> value;
    uint16_t nodeError = SIM_NODE_ERROR_LENGTH;
    SimFault* fault = nullptr;
    // The network gets a pointer to this time and can move it; the answer and its events then use
    // the result.
    uint64_t due = nowMs;
    if (head.complete)
    {
        fault = SimFaults_Match(&settings.faults, head.node, head.index, head.subIndex, 'r');
        if (!Refused(fault, &nodeError))
        {
            nodeError = network.Read(head.node, head.index, head.subIndex, &value, &due);
        }
        // A refused read is still logged on the bus with its node error, but a silenced one leaves
        // no frames.
        if (!SimFaults_Silences(fault))
        {
            SimBus_RemoteAccess(head.node, false, head.index, head.subIndex, value, nodeError,
                                &out);
        }
    }
    Answer(SIM_PACKET_NODE_READ, head, fault, nodeError, value, due, order);
}

// 'S' node index(2) sub data -> 'S' node index(2) sub error(2)
void SimRequests::NodeWrite(const uint8_t* payload, size_t length, uint64_t nowMs)
{
    const uint64_t order = out.TakeOrder();
    const Head head = ReadHead(SIM_PACKET_NODE_WRITE, true, payload, length);
    uint16_t nodeError = SIM_NODE_ERROR_LENGTH;
    SimFault* fault = nullptr;
    uint64_t due = nowMs;
    if (head.complete)
    {
        fault = SimFaults_Match(&settings.faults, head.node, head.index, head.subIndex, 'w');
        // Ends before the network, the bus log and Answer, so a silenced remote write changes
        // nothing, is not counted and triggers no events.
        if (SimFaults_Silences(fault))
        {
            return;
        }
        // Computed only for a complete head; with a shorter request the subtraction would wrap
        // around.
        const uint8_t* data = payload + kNodeHead;
        const size_t size = length - kNodeHead;
        if (!Refused(fault, &nodeError))
        {
            nodeError = network.Write(head.node, head.index, head.subIndex, data, size, &due);
        }
        SimBus_RemoteAccess(head.node, true, head.index, head.subIndex,
                            std::vector<uint8_t>(data, data + size), nodeError, &out);
    }
    Answer(SIM_PACKET_NODE_WRITE, head, fault, nodeError, {}, due, order);
}

// The fault is checked first, so its error wins over the bootloader refusal. When the result is
// false, *nodeError is untouched and the caller must fill it from the network.
bool SimRequests::Refused(const SimFault* fault, uint16_t* nodeError)
{
    if (SimFaults_Errors(fault))
    {
        *nodeError = fault->error;
        return true;
    }
    if (application.BootloaderRunning())
    {
        *nodeError = SIM_NODE_ERROR_REFUSED; // no network while the bootloader runs
        return true;
    }
    return false;
}

// Common end of the four request kinds. It builds head, node error and data, hands them to the
// fault code with the due time and order, and then triggers events.
void SimRequests::Answer(uint8_t type, const Head& head, const SimFault* fault, uint16_t nodeError,
                         std::vector<uint8_t> value, uint64_t dueMs, uint64_t order)
{
    std::vector<uint8_t> answer = head.answer;
    // Silenced requests do not advance the count that echoStopsAt is compared with.
    if (!SimFaults_Silences(fault))
    {
        ++answers;
    }
    const uint32_t stopsAt = settings.application.echoStopsAt;
    // The count already includes this answer. With echoStopsAt 3, the first two answers repeat the
    // head and the third is the first without it; 0 means the echo does not stop.
    if (!settings.application.echo || (stopsAt != 0 && answers >= stopsAt))
    {
        // The type letter stays, since it opens every payload; node, index and sub-index become
        // zero.
        std::fill(answer.begin() + 1, answer.end(), 0);
    }
    SimPut16(&answer, nodeError);
    if (nodeError == SIM_NODE_ERROR_NONE)
    {
        // The answer already holds head and error here, so 29 data bytes fit in a local answer (35
        // - 6) and 28 in a remote one (35 - 7). Longer values are cut without an error.
        value.resize(std::min(value.size(), kSimMaxAnswerPayload - answer.size()));
        answer.insert(answer.end(), value.begin(), value.end());
    }
    SimFaults_Answer(fault, answer, dueMs, order, &out);
    // Events share the answer's due time and are triggered after it has been handed over; a
    // silenced request triggers none.
    if (!SimFaults_Silences(fault))
    {
        SimEvents_Trigger(settings.events, type, head.node, head.index, head.subIndex, dueMs, &out);
    }
}
