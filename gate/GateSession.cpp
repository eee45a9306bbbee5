// SPDX-License-Identifier: Apache-2.0
#include "gate/GateSession.h"

#include "gate/GateTexts.h"
#include "network/DeviceRequests.h"

namespace
{
// Turns one client's request lines into answers or jobs. Take parses a line into pending, checks
// the net, carries out settings and help on the spot and leaves the rest to Job, which fills a
// GateJob. Answer later words the outcome against the same pending, so it has to run before the
// next Take or RefuseTooLong, which both parse over it.
const uint16_t DefaultSdoTimeoutMs = 500;
// The one net the gateway serves.
const uint32_t OwnNet = 1;

// The NMT commands and their command specifiers.
struct NmtCommand
{
    GateCommand command;
    uint8_t specifier;
};
// A row here does two things: it gives the specifier to send, and it lets the command address node
// 0, since Job allows that for whatever FindNmt finds.
const NmtCommand kNmtCommands[] = {
    {GATE_START, NMT_START},
    {GATE_STOP, NMT_STOP},
    {GATE_PREOPERATIONAL, NMT_ENTER_PREOPERATIONAL},
    {GATE_RESET_NODE, NMT_RESET_NODE},
    {GATE_RESET_COMMUNICATION, NMT_RESET_COMMUNICATION},
};

// Null means that the command is not NMT; Job relies on this both for its node 0 check and for
// choosing the action.
const NmtCommand* FindNmt(GateCommand command)
{
    for (const NmtCommand& entry : kNmtCommands)
    {
        if (entry.command == command)
        {
            return &entry;
        }
    }
    return nullptr;
}
} // namespace

// A request without a net works from the start, while one without a node is refused until "set
// node" has succeeded.
GateSession::GateSession()
    : defaultNet(OwnNet), defaultNode(GateNotGiven), sdoTimeoutMs(DefaultSdoTimeoutMs),
      sdoBlock(false), pending()
{
}

void GateSession::RefuseTooLong(const std::string& start, std::string* answer)
{
    // Only the sequence of the start counts; the rest is refused anyway.
    GateRequest_Parse(start.data(), start.size(), pending);
    answer->clear();
    GateResponse_Error(*answer, pending, GATE_ERROR_SYNTAX);
}

// The answer is cleared first because the GateResponse functions append. The sequence comes from
// pending, so the line must have been parsed before this is called.
GateSession::Step GateSession::Refuse(unsigned error, std::string* answer)
{
    answer->clear();
    GateResponse_Error(*answer, pending, error);
    return STEP_ANSWER;
}

GateSession::Step GateSession::Settle(std::string* answer)
{
    answer->clear();
    GateResponse_Ok(*answer, pending);
    return STEP_ANSWER;
}

GateSession::Step GateSession::Take(const std::string& line, std::string* answer, GateJob* job)
{
    const GateError parsed = GateRequest_Parse(line.data(), line.size(), pending);
    if (parsed != GATE_OK)
    {
        return Refuse(parsed, answer);
    }
    if (pending.command == GATE_NOTHING)
    {
        return STEP_NOTHING;
    }
    // The net is settled before the command is looked at, so a setting or a help request that
    // names another net is refused too.
    const int32_t net = pending.net != GateNotGiven ? pending.net : defaultNet;
    if (net == GateNotGiven)
    {
        return Refuse(GATE_ERROR_NO_DEFAULT_NET, answer);
    }
    if (static_cast<uint32_t>(net) != OwnNet)
    {
        return Refuse(GATE_ERROR_UNSUPPORTED_NET, answer);
    }
    switch (pending.command)
    {
        case GATE_SET_NETWORK:
            if (pending.number != OwnNet)
            {
                return Refuse(GATE_ERROR_UNSUPPORTED_NET, answer);
            }
            defaultNet = static_cast<int32_t>(pending.number);
            return Settle(answer);
        case GATE_SET_NODE:
            // Every node at once (0) is for a request to name itself.
            if (pending.number < 1 || pending.number > GateMaxNode)
            {
                return Refuse(GATE_ERROR_UNSUPPORTED_NODE, answer);
            }
            defaultNode = static_cast<int32_t>(pending.number);
            return Settle(answer);
        case GATE_SET_SDO_TIMEOUT:
            // Checked on the full number, before the cast to 16 bits: unchecked, 65537 would be
            // stored as 1.
            if (pending.number < 1 || pending.number > GateMaxSdoTimeoutMs)
            {
                return Refuse(GATE_ERROR_SYNTAX, answer);
            }
            sdoTimeoutMs = static_cast<uint16_t>(pending.number);
            return Settle(answer);
        case GATE_SET_SDO_BLOCK:
            if (pending.number > 1)
            {
                return Refuse(GATE_ERROR_SYNTAX, answer);
            }
            sdoBlock = pending.number == 1;
            return Settle(answer);
        case GATE_HELP:
        case GATE_HELP_DATATYPE:
            answer->clear();
            GateResponse_Help(*answer, pending, pending.command == GATE_HELP_DATATYPE);
            return STEP_ANSWER;
        // What gets past here must be NMT, read or write: Job takes a command that is neither of
        // the first two for a write.
        default: break;
    }
    return Job(answer, job);
}

// Read, write and NMT: the node, then the job.
GateSession::Step GateSession::Job(std::string* answer, GateJob* job)
{
    // A node named in the request counts for that request only; defaultNode stays as it was.
    const int32_t node = pending.node != GateNotGiven ? pending.node : defaultNode;
    if (node == GateNotGiven)
    {
        return Refuse(GATE_ERROR_NO_DEFAULT_NODE, answer);
    }
    const NmtCommand* nmt = FindNmt(pending.command);
    // Node 0 is every node, which only NMT can address.
    if (node == 0 && nmt == nullptr)
    {
        return Refuse(GATE_ERROR_UNSUPPORTED_NODE, answer);
    }
    *job = GateJob();
    job->node = static_cast<uint8_t>(node);
    job->index = pending.index;
    job->subIndex = pending.subIndex;
    job->sdoTimeoutMs = sdoTimeoutMs;
    job->blockTransfer = sdoBlock;
    if (nmt != nullptr)
    {
        job->action = GATE_ACTION_NMT;
        job->nmtCommand = nmt->specifier;
    }
    else if (pending.command == GATE_READ)
    {
        job->action = GATE_ACTION_READ;
    }
    else
    {
        job->action = GATE_ACTION_WRITE;
        // Points into pending rather than copying, so copies of the job, such as the one the
        // server holds back, still depend on this session staying alive and on pending not being
        // parsed again.
        job->data = pending.data.data();
        job->length = static_cast<uint32_t>(pending.data.size());
    }
    return STEP_JOB;
}

// The outcome need not come from a job that ran: when the server stops, it passes a failure here
// directly after Take. Only pending and the outcome shape the answer.
void GateSession::Answer(const GateOutcome& outcome, std::string* answer)
{
    answer->clear();
    switch (outcome.kind)
    {
        case GATE_OUTCOME_DONE:
            if (pending.command == GATE_READ)
            {
                GateResponse_Read(*answer, pending, outcome.data, outcome.length);
            }
            else
            {
                // Writes and NMT commands have no data to return, so success is a bare OK for
                // both.
                GateResponse_Ok(*answer, pending);
            }
            break;
        case GATE_OUTCOME_ABORT: GateResponse_Abort(*answer, pending, outcome.abortCode); break;
        case GATE_OUTCOME_ERROR: GateResponse_Error(*answer, pending, outcome.error); break;
    }
}
