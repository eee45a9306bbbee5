// SPDX-License-Identifier: Apache-2.0
#include "sim/SimSdoChannel.h"

#include "sim/SimBusFrames.h"
#include "sim/SimNetwork.h"
#include "sim/SimNodeErrors.h"
#include "sim/SimOutbox.h"
#include "sim/SimPackets.h"
#include "sim/SimSettings.h"

#include <algorithm>

namespace
{

// 'C' and 'V' carry the channel (node ID) and one SDO frame.
constexpr size_t kFrameSize = 8;
// The packet code and the node ID come before the frame, so a request needs 2 + 8 = 10 bytes;
// further bytes are ignored.
constexpr size_t kFrameOffset = 2;
constexpr size_t kRequestSize = kFrameOffset + kFrameSize;

} // namespace

// The pointers are kept as references, so they must not be null and their objects must outlive the
// channel.
SimSdoChannel::SimSdoChannel(const SimSettings* scenario, SimNetwork* bus, SimOutbox* outbox)
    : settings(*scenario), network(*bus), out(*outbox)
{
}

void SimSdoChannel::HandleRequest(const uint8_t* payload, size_t length, uint64_t nowMs,
                                  bool bootloaderRunning)
{
    if (length < kRequestSize)
    {
        return;
    }
    uint8_t id = payload[1];
    // Logged before the checks below, so a request that nobody answers still shows on the bus.
    out.Can(kSimSdoRequestBase + id,
            std::vector<uint8_t>(payload + kFrameOffset, payload + kRequestSize));
    if (network.Answering(id) == nullptr || bootloaderRunning)
    {
        return;
    }
    std::unique_ptr<SimSdoServer>& server = servers[id];
    if (!server)
    {
        server.reset(new SimSdoServer(id, &SimSdoChannel::Read, &SimSdoChannel::Write,
                                      &SimSdoChannel::Send, this));
        // The settings are applied once, when the server is made; a later change does not reach a
        // server already in the map.
        server->SetTimeoutMs(settings.sdoTimeoutMs);
        server->SetBlockSize(settings.sdoBlockSize);
    }
    // HandleRequest takes no time itself, so the clock must be moved first. This also lets a
    // stalled transfer expire before the new frame is served.
    server->Poll(nowMs);
    server->HandleRequest(payload + kFrameOffset);
}

void SimSdoChannel::Poll(uint64_t nowMs)
{
    for (auto& server : servers)
    {
        server.second->Poll(nowMs);
    }
}

// The ctx of these callbacks is the channel itself, passed as this when the server was made. A
// node that cannot be found is reported like a missing object, which the server turns into an
// abort.
uint32_t SimSdoChannel::Read(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex,
                             std::vector<uint8_t>* value)
{
    SimNode* n = static_cast<SimSdoChannel*>(ctx)->network.Node(node);
    return n == nullptr ? static_cast<uint32_t>(SIM_ABORT_NO_OBJECT)
                        : n->od.ReadAbort(index, subIndex, value);
}

uint32_t SimSdoChannel::Write(void* ctx, uint8_t node, uint16_t index, uint8_t subIndex,
                              const uint8_t* data, size_t length)
{
    SimNode* n = static_cast<SimSdoChannel*>(ctx)->network.Node(node);
    return n == nullptr ? static_cast<uint32_t>(SIM_ABORT_NO_OBJECT)
                        : n->od.WriteAbort(index, subIndex, data, length);
}

// Each answer goes out twice: as a CAN frame under the response identifier for the bus log, and as
// a packet for the host.
void SimSdoChannel::Send(void* ctx, uint8_t node, const uint8_t frame[8])
{
    SimSdoChannel* self = static_cast<SimSdoChannel*>(ctx);
    // Sized first: g++ 12 at -O2 takes an insert behind a two-byte list for
    // a write beyond it (-Warray-bounds) and stops the optimised build.
    std::vector<uint8_t> payload(2 + kFrameSize);
    payload[0] = SIM_PACKET_SDO_ANSWER;
    payload[1] = node;
    std::copy(frame, frame + kFrameSize, payload.begin() + 2);
    self->out.Can(kSimSdoResponseBase + node, std::vector<uint8_t>(frame, frame + kFrameSize));
    self->out.SendNow(payload, false);
}
