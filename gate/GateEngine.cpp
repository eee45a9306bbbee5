// SPDX-License-Identifier: Apache-2.0
#include "gate/GateEngine.h"

#include "common/MonotonicClock.h"
#include "common/SerialProtocol.h"
#include "network/DeviceRequests.h"

#include <stdlib.h>
#include <string.h>

namespace
{
// The largest values one local or remote request carries back.
const unsigned long RequestReadRoom = PACKET_PAYLOAD_SIZE;

// The SDO client reports an end without a context: it is noted here, per
// channel, and picked up by the engine's Poll.
struct ChannelEnd
{
    // Set by the callback, and cleared when a transfer starts and once its end has been dealt
    // with.
    bool ended;
    // Has meaning only while ended is true.
    uint32_t status;
};
// Indexed by the channel number itself, which starts at 1, so slot 0 stays unused. The table is
// shared by the whole process, so two engines at once would mix up their transfers.
ChannelEnd channelEnds[SDOCLNT_CHANNELS + 1];

// Only records the end. The job's callback runs later from Poll, outside the SDO client's own
// call.
void NoteTransferEnd(uint8_t channel, uint32_t status)
{
    if (channel >= 1 && channel <= SDOCLNT_CHANNELS)
    {
        channelEnds[channel].ended = true;
        channelEnds[channel].status = status;
    }
}

// The abort code that the client itself sent to the node for each of its
// failure statuses (the server's own abort is read from the link).
struct StatusAbort
{
    uint32_t status;
    uint32_t abortCode;
};
const StatusAbort kStatusAborts[] = {
    {SDOCLNT_STATUS_TIMEOUT, SDO_ABORT_TIMEOUT},
    {SDOCLNT_STATUS_TOGGLE, SDO_ABORT_TOGGLE},
    {SDOCLNT_STATUS_OVERFLOW, SDO_ABORT_OUT_OF_MEMORY},
    {SDOCLNT_STATUS_WRONG_OBJECT, SDO_ABORT_WRONG_OBJECT},
    {SDOCLNT_STATUS_UNEXPECTED, SDO_ABORT_UNEXPECTED},
};
// A server abort frame whose code is 0 says nothing more than this.
const uint32_t GeneralAbort = 0x08000000u;

// Turns a failure status into the abort code to report. A server abort takes the code from the
// link, a status in the table takes its entry, and a status found in neither place is already an
// abort code.
uint32_t AbortCodeOf(uint32_t status, uint32_t serverAbort)
{
    if (status == SDOCLNT_STATUS_SERVER_ABORT)
    {
        return serverAbort != 0 ? serverAbort : GeneralAbort;
    }
    for (const StatusAbort& entry : kStatusAborts)
    {
        if (entry.status == status)
        {
            return entry.abortCode;
        }
    }
    // The gateway's own abort: the status is the code it sent.
    return status;
}

// The gateway error that answers each failure.
struct FailureError
{
    GateFailure failure;
    uint16_t error;
};
const uint16_t NotSupported = 100;
const uint16_t InternalState = 102;
const uint16_t TimeOut = 103;
const FailureError kFailureErrors[] = {
    {GATE_FAILURE_LINK_TIMEOUT, TimeOut},      {GATE_FAILURE_LINK_DOWN, InternalState},
    {GATE_FAILURE_NOT_STARTED, InternalState}, {GATE_FAILURE_TOO_LONG, NotSupported},
    {GATE_FAILURE_NO_MEMORY, InternalState},   {GATE_FAILURE_SHUTDOWN, InternalState},
};

// A failure without an entry in the table keeps the preset InternalState.
GateOutcome FailedWith(GateFailure failure)
{
    GateOutcome outcome = {GATE_OUTCOME_ERROR, 0, InternalState, failure, nullptr, 0};
    for (const FailureError& entry : kFailureErrors)
    {
        if (entry.failure == failure)
        {
            outcome.error = entry.error;
        }
    }
    return outcome;
}

// The outcome of a local or remote request or NMT: the device's node error
// is the high half of the CiA 301 abort code that means the same.
GateOutcome RequestOutcome(unsigned long result, uint16_t nodeError)
{
    const unsigned NodeErrorShift = 16;
    switch (result)
    {
        case SP_RESULT_OK:
            return GateOutcome{GATE_OUTCOME_DONE, 0, 0, GATE_FAILURE_NONE, nullptr, 0};
        case SP_RESULT_NODE_ERROR:
            return GateOutcome{GATE_OUTCOME_ABORT,
                               static_cast<uint32_t>(nodeError) << NodeErrorShift,
                               0,
                               GATE_FAILURE_NONE,
                               nullptr,
                               0};
        case SP_RESULT_TOO_MUCH_DATA: return FailedWith(GATE_FAILURE_TOO_LONG);
        case SP_RESULT_TIMEOUT: return FailedWith(GATE_FAILURE_LINK_TIMEOUT);
        // Results not named above are reported as a link that is down.
        default: return FailedWith(GATE_FAILURE_LINK_DOWN);
    }
}
} // namespace

GateOutcome GateEngine::Failure(GateFailure failure)
{
    return FailedWith(failure);
}

GateEngine::GateEngine(SerialProtocol& protocol, uint8_t ownNode)
    : link(protocol), deviceNode(ownNode), transfers(), abortsSent(false)
{
    // Ends noted under an earlier engine must not be taken for ends of this one's transfers.
    memset(channelEnds, 0, sizeof channelEnds);
    link.RegisterSDORequestCallbacks(NoteTransferEnd);
}

GateEngine::~GateEngine()
{
    // The callback is a single registration on the link, so it is withdrawn along with the engine
    // that uses the notes.
    link.RegisterSDORequestCallbacks(nullptr);
    for (Transfer& transfer : transfers)
    {
        free(transfer.buffer);
    }
}

uint8_t GateEngine::DeviceNode() const
{
    return deviceNode;
}

// Node n uses channel n, so only nodes 1 to Channels have one. The device's own node is served by
// local requests, and higher nodes by remote requests that block.
bool GateEngine::UsesSdoClient(uint8_t node) const
{
    return node >= 1 && node <= Channels && node != deviceNode;
}

uint64_t GateEngine::NowMs()
{
    uint64_t now = 0;
    MonotonicMilliseconds(&now);
    return now;
}

// Goes by the node alone, whatever the job's action. A node without a channel can start at once,
// as its request is over before Start returns; a channel must be idle and past its rest. Start
// does not check this itself, so ask here first.
bool GateEngine::CanStart(uint8_t node) const
{
    if (!UsesSdoClient(node))
    {
        return true;
    }
    const Transfer& transfer = transfers[node - 1];
    return !transfer.running && NowMs() >= transfer.restUntilMs;
}

bool GateEngine::Running() const
{
    const uint64_t now = NowMs();
    for (const Transfer& transfer : transfers)
    {
        // A resting channel counts as running, so that the caller keeps coming back until a
        // waiting job can start on it.
        if (transfer.running || now < transfer.restUntilMs)
        {
            return true;
        }
    }
    return false;
}

// Takes one of two paths: a transfer that Poll completes later, or a request that blocks until it
// is answered. On the second path, and when a transfer cannot start, done is called before Start
// returns, so the caller must be ready for it by then.
void GateEngine::Start(const GateJob& job, GateJobDone done, void* context, uint32_t ticket)
{
    if (job.action != GATE_ACTION_NMT && UsesSdoClient(job.node))
    {
        StartTransfer(job, done, context, ticket);
    }
    else
    {
        RunRequest(job, done, context, ticket);
    }
}

void GateEngine::RunRequest(const GateJob& job, GateJobDone done, void* context, uint32_t ticket)
{
    uint8_t value[RequestReadRoom];
    // Goes in as the room in value and is used after a read as the length received.
    unsigned long length = sizeof value;
    unsigned long result = SP_RESULT_OK;
    const bool local = job.node == deviceNode;
    if (job.action == GATE_ACTION_NMT)
    {
        result = SendNmtCommand(link, job.nmtCommand, job.node);
    }
    else if (job.action == GATE_ACTION_READ)
    {
        result = local ? link.ReadLocalOD(job.index, job.subIndex, &length, value)
                       : link.ReadRemoteOD(job.node, job.index, job.subIndex, &length, value);
    }
    else if (job.length > SP_MAX_WRITE_DATA)
    {
        result = SP_RESULT_TOO_MUCH_DATA;
    }
    else
    {
        result = local
                     ? link.WriteLocalOD(job.index, job.subIndex, job.length, job.data)
                     : link.WriteRemoteOD(job.node, job.index, job.subIndex, job.length, job.data);
    }
    GateOutcome outcome = RequestOutcome(result, link.GetLastNodeError());
    // A lost connection overrides whatever result the request gave, even a good one.
    if (link.ConnectionLost())
    {
        outcome = Failure(GATE_FAILURE_LINK_DOWN);
    }
    if (outcome.kind == GATE_OUTCOME_DONE && job.action == GATE_ACTION_READ)
    {
        // Points into this function's stack, so done must copy what it wants to keep.
        outcome.data = value;
        outcome.length = static_cast<uint32_t>(length);
    }
    done(context, ticket, outcome);
}

void GateEngine::StartTransfer(const GateJob& job, GateJobDone done, void* context, uint32_t ticket)
{
    Transfer& transfer = transfers[job.node - 1];
    // The length of a read is not known beforehand, so it gets the full room; a write needs just
    // its own length.
    const uint32_t room = job.action == GATE_ACTION_READ ? MaxTransfer : job.length;
    // The buffer of the channel's last transfer goes only now: a frame that
    // came late for it still found memory of its own.
    if (transfer.buffer == nullptr || transfer.capacity < room)
    {
        free(transfer.buffer);
        // One byte more, so that an empty write still has a buffer.
        transfer.buffer = static_cast<uint8_t*>(malloc(room + 1));
        // The extra byte is not counted. After a failed malloc the capacity is 0 and the next job
        // tries again.
        transfer.capacity = transfer.buffer != nullptr ? room : 0;
    }
    if (transfer.buffer == nullptr)
    {
        done(context, ticket, Failure(GATE_FAILURE_NO_MEMORY));
        return;
    }
    if (job.action == GATE_ACTION_WRITE && job.length > 0)
    {
        // The transfer outlives this call, so it works on a copy and not on the job's own data.
        memcpy(transfer.buffer, job.data, job.length);
    }
    link.SetRemoteODExtendedOptions(job.sdoTimeoutMs, job.blockTransfer);
    // Cleared before the start, because an old note would make Poll finish the new transfer at
    // once.
    channelEnds[job.node].ended = false;
    unsigned long capacity = room;
    const unsigned long result = job.action == GATE_ACTION_READ
                                     ? link.ReadRemoteODExtended(job.node, job.index, job.subIndex,
                                                                 &capacity, transfer.buffer)
                                     : link.WriteRemoteODExtended(job.node, job.index, job.subIndex,
                                                                  job.length, transfer.buffer);
    if (result != SP_RESULT_OK)
    {
        done(context, ticket,
             Failure(link.ConnectionLost() ? GATE_FAILURE_LINK_DOWN : GATE_FAILURE_NOT_STARTED));
        return;
    }
    // Set only after the link has accepted the transfer; a refused one has been reported above and
    // leaves the channel idle.
    transfer.running = true;
    transfer.forgotten = false;
    transfer.timeoutMs = job.sdoTimeoutMs;
    transfer.action = job.action;
    transfer.done = done;
    transfer.context = context;
    transfer.ticket = ticket;
}

// Drives the SDO client, then reports the transfers whose end was noted. Callbacks run from here.
// Returns true while a channel is running or resting, so it has to be called again.
bool GateEngine::Poll()
{
    bool running = false;
    for (Transfer& transfer : transfers)
    {
        running = running || transfer.running;
    }
    if (running)
    {
        link.ServeSdoClient();
    }
    for (uint8_t node = 1; node <= Channels; ++node)
    {
        if (transfers[node - 1].running && channelEnds[node].ended)
        {
            Finish(node, channelEnds[node].status);
        }
    }
    return Running();
}

void GateEngine::Finish(uint8_t node, uint32_t status)
{
    Transfer& transfer = transfers[node - 1];
    // Cleared before the report, so that the channel is already idle when the callback runs.
    transfer.running = false;
    channelEnds[node].ended = false;
    if (transfer.forgotten)
    {
        return;
    }
    GateOutcome outcome = {GATE_OUTCOME_DONE, 0, 0, GATE_FAILURE_NONE, nullptr, 0};
    if (status != SDOCLNT_STATUS_SUCCESS)
    {
        outcome.kind = GATE_OUTCOME_ABORT;
        // The server's abort code is looked up for any failure but used only if the status says
        // that the server aborted.
        outcome.abortCode = AbortCodeOf(status, link.GetRemoteODExtendedServerAbort(node));
    }
    else if (transfer.action == GATE_ACTION_READ)
    {
        // Lent for the length of the callback: the next transfer on this channel reuses or frees
        // the buffer.
        outcome.data = transfer.buffer;
        const unsigned long delivered = link.GetRemoteODExtendedLength(node);
        // Never more than the room a read was given, whatever length the link reports.
        outcome.length = static_cast<uint32_t>(delivered < MaxTransfer ? delivered : MaxTransfer);
    }
    Report(transfer, outcome);
}

void GateEngine::Report(Transfer& transfer, const GateOutcome& outcome)
{
    transfer.done(transfer.context, transfer.ticket, outcome);
}

// Gives up the transfer with this ticket without calling its done. A ticket that is not running
// changes nothing.
void GateEngine::Forget(uint32_t ticket)
{
    for (uint8_t node = 1; node <= Channels; ++node)
    {
        Transfer& transfer = transfers[node - 1];
        if (transfer.running && transfer.ticket == ticket)
        {
            transfer.forgotten = true;
            link.AbortRemoteODExtended(node, LocalControlAbort);
            // The node may still answer the aborted transfer, so the channel rests for one SDO
            // timeout: given up at 5000 ms with a timeout of 1000, CanStart refuses it until 6000.
            transfer.restUntilMs = NowMs() + transfer.timeoutMs;
            // The abort completes at once; a transfer that had just ended
            // is already free.
            transfer.running = false;
            // The abort may have noted an end by now; left standing, it would belong to no
            // transfer.
            channelEnds[node].ended = false;
        }
    }
}

// Stops the running transfers and reports them with the given failure, so their callers still get
// an answer.
void GateEngine::EndAll(GateFailure failure)
{
    // A transfer that ended before the stop keeps its outcome.
    Poll();
    bool aborted = false;
    for (uint8_t node = 1; node <= Channels; ++node)
    {
        Transfer& transfer = transfers[node - 1];
        if (!transfer.running)
        {
            continue;
        }
        // On a lost link an abort could not reach the node, so the transfer is only ended on this
        // side.
        if (!link.ConnectionLost())
        {
            link.AbortRemoteODExtended(node, LocalControlAbort);
            aborted = true;
        }
        transfer.running = false;
        channelEnds[node].ended = false;
        if (!transfer.forgotten)
        {
            Report(transfer, Failure(failure));
        }
    }
    // Stays true once set, even if a later call finds nothing to abort.
    abortsSent = abortsSent || aborted;
}

bool GateEngine::AbortsSent() const
{
    return abortsSent;
}
