// SPDX-License-Identifier: Apache-2.0
// Everything the device model sends: packets for the host, queued with the
// time they fall due and sent in the order they were queued, and frames for
// the simulated CAN bus's log. Nothing goes to the host while no program is
// connected. A queued packet may carry a node's status change, which takes
// effect when it falls due; a queued hang-up ends the link when it falls due.
#ifndef VORA_SIM_SIMOUTBOX_H
#define VORA_SIM_SIMOUTBOX_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

class SimOutbox
{
public:
    // A payload to be framed, or (raw) bytes to go on the wire unframed.
    typedef void (*SendFn)(void* ctx, const uint8_t* data, size_t length, bool raw);
    // A frame on the simulated CAN bus, for the bus log (length up to 64).
    typedef void (*CanFn)(void* ctx, uint32_t id, const uint8_t* data, size_t length);
    // A queued status change of a node falls due (before its notification
    // goes out).
    typedef void (*StatusFn)(void* ctx, uint8_t node, uint8_t status, uint64_t dueMs);
    // A scripted hang-up falls due while a program is connected: the link
    // goes (what was sent before it still reaches the program).
    typedef void (*HangUpFn)(void* ctx);

    void SetSend(SendFn fn, void* ctx);
    void SetCan(CanFn fn, void* ctx);
    void SetStatusHandler(StatusFn fn, void* ctx);
    void SetHangUp(HangUpFn fn, void* ctx);

    void SetConnected(bool value)
    {
        connected = value;
        held.clear();
    }
    bool IsConnected() const { return connected; }

    // A place among packets due at the same time, taken ahead of queuing.
    uint64_t TakeOrder() { return nextOrder++; }
    // order: the place among packets due at the same time (default: last).
    void Queue(const std::vector<uint8_t>& bytes, bool raw, uint64_t dueMs,
               uint64_t order = UINT64_MAX);
    // The 'D' notification of [index, subIndex] of a node.
    void Notify(uint8_t node, uint16_t index, uint8_t subIndex, const std::vector<uint8_t>& data,
                uint64_t dueMs);
    // The node's status notification; its status becomes `status` when due.
    void QueueStatus(uint8_t node, uint8_t status, const std::vector<uint8_t>& bytes,
                     uint64_t dueMs);
    void SendNow(const std::vector<uint8_t>& bytes, bool raw);
    // The link hangs up at dueMs, after what is due before it.
    void QueueHangUp(uint64_t dueMs);

    // An answer held back until the host's next packet, and not sent before
    // notBeforeMs: Release queues what is held, ahead of what that packet
    // brings, and until EndRelease whatever is queued waits behind it. A
    // held answer dies with the connection.
    void Hold(const std::vector<uint8_t>& bytes, uint64_t notBeforeMs = 0);
    void Release(uint64_t nowMs);
    void EndRelease() { releasedUntilMs = 0; }

    bool HasCan() const { return can != nullptr; }
    void Can(uint32_t id, const std::vector<uint8_t>& data);

    // Sends what is due; returns the time of the next queued packet (or
    // UINT64_MAX).
    uint64_t Deliver(uint64_t nowMs);

private:
    struct Pending
    {
        uint64_t dueMs;
        uint64_t order;
        std::vector<uint8_t> bytes;
        bool raw;
        uint8_t statusNode; // when not 0: the node whose status becomes `status` then
        uint8_t status;
        bool hangUp;
    };
    struct Held
    {
        std::vector<uint8_t> bytes;
        uint64_t notBeforeMs;
    };

    std::vector<Pending> pending;
    std::vector<Held> held;
    // While the packet that released held answers is served: what it brings
    // goes out no sooner than they do.
    uint64_t releasedUntilMs = 0;
    uint64_t nextOrder = 0;
    bool connected = false;

    SendFn send = nullptr;
    void* sendCtx = nullptr;
    CanFn can = nullptr;
    void* canCtx = nullptr;
    StatusFn statusChanged = nullptr;
    void* statusCtx = nullptr;
    HangUpFn hangUp = nullptr;
    void* hangUpCtx = nullptr;
};

#endif
