// SPDX-License-Identifier: Apache-2.0
#include "sim/SimOutbox.h"

#include "sim/SimPackets.h"

#include <algorithm>

// Holds outgoing packets until they fall due and passes them to callbacks, which are skipped while
// unset. Queue, Notify, QueueStatus and QueueHangUp add to one pending list, and Deliver sorts it
// by due time and then by order number and works off what is due. Held answers wait in a second
// list until Release moves them into the first. Release also leaves a floor in releasedUntilMs,
// which Queue applies until EndRelease clears it.
void SimOutbox::SetSend(SendFn fn, void* ctx)
{
    send = fn;
    sendCtx = ctx;
}

void SimOutbox::SetCan(CanFn fn, void* ctx)
{
    can = fn;
    canCtx = ctx;
}

void SimOutbox::SetStatusHandler(StatusFn fn, void* ctx)
{
    statusChanged = fn;
    statusCtx = ctx;
}

void SimOutbox::SetHangUp(HangUpFn fn, void* ctx)
{
    hangUp = fn;
    hangUpCtx = ctx;
}

void SimOutbox::Queue(const std::vector<uint8_t>& bytes, bool raw, uint64_t dueMs, uint64_t order)
{
    // An explicit order comes from an earlier TakeOrder, so only the default value draws a new
    // number. With releasedUntilMs at 150, a packet due at 120 is moved to 150.
    pending.push_back(Pending{std::max(dueMs, releasedUntilMs),
                              order == UINT64_MAX ? nextOrder++ : order, bytes, raw, 0, 0, false});
}

void SimOutbox::QueueHangUp(uint64_t dueMs)
{
    pending.push_back(Pending{dueMs, nextOrder++, {}, false, 0, 0, true});
}

void SimOutbox::Notify(uint8_t node, uint16_t index, uint8_t subIndex,
                       const std::vector<uint8_t>& data, uint64_t dueMs)
{
    std::vector<uint8_t> payload{SIM_PACKET_DATA, node};
    SimPut16(&payload, index);
    payload.push_back(subIndex);
    payload.insert(payload.end(), data.begin(), data.end());
    Queue(payload, false, dueMs);
}

void SimOutbox::QueueStatus(uint8_t node, uint8_t status, const std::vector<uint8_t>& bytes,
                            uint64_t dueMs)
{
    pending.push_back(Pending{dueMs, nextOrder++, bytes, false, node, status, false});
}

void SimOutbox::SendNow(const std::vector<uint8_t>& bytes, bool raw)
{
    // A packet that falls due without a connection is dropped here, not kept for the next one.
    if (connected && send != nullptr)
    {
        send(sendCtx, bytes.data(), bytes.size(), raw);
    }
}

void SimOutbox::Hold(const std::vector<uint8_t>& bytes, uint64_t notBeforeMs)
{
    held.push_back(Held{bytes, notBeforeMs});
}

void SimOutbox::Release(uint64_t nowMs)
{
    if (held.empty())
    {
        return;
    }
    // The due time never goes down from one held answer to the next, which keeps their sequence.
    // At time 100, answers held until 150 and 120 both become due at 150, and 150 is then the
    // floor for later Queue calls.
    uint64_t until = nowMs;
    for (const Held& answer : held)
    {
        until = std::max(until, answer.notBeforeMs);
        Queue(answer.bytes, false, until);
    }
    held.clear();
    releasedUntilMs = until;
}

void SimOutbox::Can(uint32_t id, const std::vector<uint8_t>& data)
{
    if (can != nullptr)
    {
        can(canCtx, id, data.data(), data.size());
    }
}

uint64_t SimOutbox::Deliver(uint64_t nowMs)
{
    // Due packets go out in the order they were queued.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b)
                     { return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.order < b.order; });
    size_t done = 0;
    while (done < pending.size() && pending[done].dueMs <= nowMs)
    {
        // Copied, because a handler called below may queue more, and growing the vector can move
        // its elements.
        Pending item = pending[done++];
        // Runs with or without a connection, so a node's status follows the schedule even when its
        // packet is dropped.
        if (item.statusNode != 0 && statusChanged != nullptr)
        {
            statusChanged(statusCtx, item.statusNode, item.status, item.dueMs);
        }
        if (item.hangUp)
        {
            if (connected && hangUp != nullptr)
            {
                hangUp(hangUpCtx);
            }
            continue;
        }
        SendNow(item.bytes, item.raw);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(done));
    return pending.empty() ? UINT64_MAX : pending.front().dueMs;
}
