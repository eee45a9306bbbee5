// SPDX-License-Identifier: Apache-2.0
#include "sim/SimOutbox.h"

#include "sim/SimPackets.h"

#include <algorithm>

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

void SimOutbox::Queue(const std::vector<uint8_t>& bytes, bool raw, uint64_t dueMs, uint64_t order)
{
    pending.push_back(Pending{dueMs, order == UINT64_MAX ? nextOrder++ : order, bytes, raw, 0, 0});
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
    pending.push_back(Pending{dueMs, nextOrder++, bytes, false, node, status});
}

void SimOutbox::SendNow(const std::vector<uint8_t>& bytes, bool raw)
{
    if (connected && send != nullptr)
    {
        send(sendCtx, bytes.data(), bytes.size(), raw);
    }
}

void SimOutbox::Hold(const std::vector<uint8_t>& bytes)
{
    held.push_back(bytes);
}

void SimOutbox::Release(uint64_t nowMs)
{
    for (const std::vector<uint8_t>& bytes : held)
    {
        Queue(bytes, false, nowMs);
    }
    held.clear();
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
        Pending item = pending[done++];
        if (item.statusNode != 0 && statusChanged != nullptr)
        {
            statusChanged(statusCtx, item.statusNode, item.status, item.dueMs);
        }
        SendNow(item.bytes, item.raw);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(done));
    return pending.empty() ? UINT64_MAX : pending.front().dueMs;
}
