// SPDX-License-Identifier: Apache-2.0
#include "sim/SimEvents.h"

#include "sim/SimEntries.h"
#include "sim/SimKeyParse.h"
#include "sim/SimOutbox.h"
#include "sim/SimPackets.h"

#include <algorithm>

namespace
{
// An `at` or `on` event falls due: its packet or bytes are queued, or the
// hang-up.
void QueueEvent(const SimEvent& event, uint64_t dueMs, SimOutbox* out)
{
    // A hang-up has no bytes and so takes its own call. For the rest, the flag passed to Queue
    // tells raw bytes from a payload that is still to be framed.
    if (event.action == SimEvent::HANGUP)
    {
        out->QueueHangUp(dueMs);
        return;
    }
    out->Queue(event.bytes, event.action == SimEvent::RAW, dueMs);
}
} // namespace

// Reads the line from left to right, with `at` as the index of the next unread word. The event is
// built in a local and appended only at the end, so a rejected line leaves the list unchanged. The
// words must not be empty, and a first word other than `at` or `every` is read as `on`.
bool SimEvents_Key(std::vector<SimEvent>* events, const SimWords& words, std::string* error)
{
    SimEvent event;
    uint32_t v = 0;
    size_t at = 1;
    if (words[0] == "at" || words[0] == "every")
    {
        if (!SimKey_Number(words, 1, 0x7FFFFFFF, &v, error, "milliseconds"))
        {
            return false;
        }
        event.trigger = words[0] == "at" ? SimEvent::AT : SimEvent::EVERY;
        (event.trigger == SimEvent::AT ? event.delayMs : event.periodMs) = v;
        // A period of 0 would leave the event due at every poll, with a next time that never moves
        // ahead. A delay of 0 is fine for `at`.
        if (event.trigger == SimEvent::EVERY && v == 0)
        {
            return SimKey_Fail(error, "a period of at least 1 ms");
        }
        at = 2;
    }
    else
    {
        // on read|write INDEX SUB ; on node-read|node-write NODE INDEX SUB ; on any
        event.trigger = SimEvent::ON;
        const std::string type = words.size() > 1 ? words[1] : "";
        // The flag says whether a node ID stands before the entry address.
        static const struct
        {
            const char* name;
            uint8_t type;
            bool node;
        } kTypes[] = {{"read", SIM_PACKET_READ, false},
                      {"write", SIM_PACKET_WRITE, false},
                      {"node-read", SIM_PACKET_NODE_READ, true},
                      {"node-write", SIM_PACKET_NODE_WRITE, true}};
        at = 2;
        bool known = false;
        for (const auto& t : kTypes)
        {
            if (type == t.name)
            {
                known = true;
                event.onType = t.type;
                if (t.node)
                {
                    if (!SimKey_Number(words, at, SimOd::kMaxNodeId, &v, error, "a node ID"))
                    {
                        return false;
                    }
                    // Requests without a node leave onNode at 0, and SimEvents_Trigger compares it
                    // for them too.
                    event.onNode = static_cast<uint8_t>(v);
                    ++at;
                }
                if (!SimKey_EntryOrAny(words, &at, &event.onAny, &event.onIndex, &event.onSubIndex,
                                       error))
                {
                    return false;
                }
            }
        }
        if (!known)
        {
            return SimKey_Fail(error, "expected on read|write|node-read|node-write ...");
        }
        // The delay is optional; without it the event is due at the time passed to
        // SimEvents_Trigger.
        if (words.size() > at && words[at] == "after")
        {
            if (!SimKey_Number(words, at + 1, 0x7FFFFFFF, &event.delayMs, error, "milliseconds"))
            {
                return false;
            }
            at += 2;
        }
    }
    // A missing action becomes an empty string, which matches no branch below and ends in the
    // usage error.
    const std::string action = words.size() > at ? words[at] : "";
    ++at;
    if (action == "notify")
    {
        uint32_t node = 0;
        uint16_t index = 0;
        uint8_t sub = 0;
        std::vector<uint8_t> data;
        if (!SimKey_Number(words, at, 0xFF, &node, error, "a node ID") ||
            !SimKey_EntryAddress(words, at + 1, &index, &sub, error))
        {
            return false;
        }
        // Node, index and sub-index take one word each, so the data starts three words on. No data
        // at all is accepted.
        if (!SimScenario_Bytes(words, at + 3, words.size(), &data) || data.size() > 30)
        {
            return SimKey_Fail(error, "expected up to 30 hexadecimal data bytes");
        }
        event.action = SimEvent::NOTIFY;
        // The payload is built once here: type, node, index, sub-index, data. Two data bytes make
        // a payload of 7.
        event.bytes = {SIM_PACKET_DATA, static_cast<uint8_t>(node)};
        SimPut16(&event.bytes, index);
        event.bytes.push_back(sub);
        event.bytes.insert(event.bytes.end(), data.begin(), data.end());
    }
    else if (action == "packet" || action == "raw")
    {
        // A packet may be empty (a frame of length 0); raw bytes may not.
        if (!SimScenario_Bytes(words, at, words.size(), &event.bytes) ||
            (action == "raw" && event.bytes.empty()) || event.bytes.size() > 255)
        {
            return SimKey_Fail(error, "expected up to 255 hexadecimal bytes (at least 1 for raw)");
        }
        event.action = action == "packet" ? SimEvent::PACKET : SimEvent::RAW;
    }
    else if (action == "hangup" && at == words.size() && event.trigger != SimEvent::EVERY)
    {
        event.action = SimEvent::HANGUP;
    }
    else
    {
        return SimKey_Fail(error, event.trigger == SimEvent::EVERY
                                      ? "expected notify, packet or raw"
                                      : "expected notify, packet, raw or hangup");
    }
    events->push_back(event);
    return true;
}

// Arms the events for a new connection. The `on` events need nothing here, as they wait for a
// request.
void SimEvents_Connected(std::vector<SimEvent>* events, uint64_t nowMs, SimOutbox* out)
{
    for (SimEvent& event : *events)
    {
        if (event.trigger == SimEvent::AT)
        {
            QueueEvent(event, nowMs + event.delayMs, out);
        }
        else if (event.trigger == SimEvent::EVERY)
        {
            // The first sending comes one full period after the connection: with 500 ms and a
            // connection at 2000, at 2500. A time left from an earlier connection is overwritten.
            event.nextMs = nowMs + event.periodMs;
        }
    }
}

// Handles only the `every` events, since the others are queued in the outbox with their due times.
// Each event is sent at most once per call, however late the call is.
uint64_t SimEvents_Poll(std::vector<SimEvent>* events, uint64_t nowMs, SimOutbox* out)
{
    uint64_t next = UINT64_MAX;
    for (SimEvent& event : *events)
    {
        if (event.trigger == SimEvent::EVERY)
        {
            if (event.nextMs <= nowMs)
            {
                out->SendNow(event.bytes, event.action == SimEvent::RAW);
                // Counting from the due time and not from nowMs keeps the rhythm: due at 1000 with
                // a period of 100 and polled at 1003, the next is 1100.
                event.nextMs += event.periodMs;
                // After a long gap the missed times are skipped and not sent in a burst: due at
                // 1000 with a period of 100 and polled at 1250, the next is 1350.
                if (event.nextMs <= nowMs)
                {
                    event.nextMs = nowMs + event.periodMs;
                }
            }
            next = std::min(next, event.nextMs);
        }
    }
    return next;
}

// Queues every event that matches, not just the first, each with its own delay from nowMs.
void SimEvents_Trigger(const std::vector<SimEvent>& events, uint8_t type, uint8_t node,
                       uint16_t index, uint8_t subIndex, uint64_t nowMs, SimOutbox* out)
{
    for (const SimEvent& event : events)
    {
        // The node has to match even for `any`, which frees only the index and sub-index.
        if (event.trigger == SimEvent::ON && event.onType == type && event.onNode == node &&
            (event.onAny || (event.onIndex == index && event.onSubIndex == subIndex)))
        {
            QueueEvent(event, nowMs + event.delayMs, out);
        }
    }
}
