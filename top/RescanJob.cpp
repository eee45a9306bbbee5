// SPDX-License-Identifier: Apache-2.0
#include "top/RescanJob.h"

#include "network/DeviceRequests.h"
#include "network/NodeStates.h"

// Follows one node's rescan as a small state machine that waits first for the scan's start, then
// for its end. Begin arms it, and the caller then drives it with OnStatus and Poll. Final outcomes
// pass through End, which makes the job idle, so each is returned once and later calls give
// RESCAN_RUNNING until the next Begin.
RescanJob::RescanJob() : phase(PHASE_IDLE), node(0), status(0), deadlineMs(0) {}

void RescanJob::Begin(uint8_t rescanned, uint64_t nowMs)
{
    phase = PHASE_WAIT_START;
    node = rescanned;
    status = 0;
    deadlineMs = nowMs + RESCAN_WAIT_MS;
}

bool RescanJob::Active() const
{
    return phase != PHASE_IDLE;
}

uint8_t RescanJob::Node() const
{
    return node;
}

uint8_t RescanJob::Status() const
{
    return status;
}

RescanOutcome RescanJob::End(RescanOutcome outcome)
{
    phase = PHASE_IDLE;
    return outcome;
}

RescanOutcome RescanJob::OnStatus(uint8_t notified, uint8_t code, uint64_t nowMs)
{
    if (phase == PHASE_IDLE || notified != node)
        return RESCAN_RUNNING;
    // A status arriving at or after the deadline counts as a timeout and is not stored, even if it
    // reports completion.
    const RescanOutcome late = Poll(nowMs);
    if (late != RESCAN_RUNNING)
        return late;
    status = code;
    if (phase == PHASE_WAIT_START)
    {
        if (code == STATUS_SCAN_STARTED)
        {
            phase = PHASE_WAIT_END;
            // The end gets a full time limit of its own, counted from the start notification.
            deadlineMs = nowMs + RESCAN_WAIT_MS;
            return RESCAN_STARTED;
        }
        return code == STATUS_SCAN_ABORTED ? End(RESCAN_FAILED_TO_START) : RESCAN_RUNNING;
    }
    if (code == STATUS_SCAN_COMPLETED)
        return End(RESCAN_COMPLETED);
    return code == STATUS_SCAN_ABORTED ? End(RESCAN_FAILED) : RESCAN_RUNNING;
}

RescanOutcome RescanJob::Poll(uint64_t nowMs)
{
    if (phase == PHASE_IDLE || nowMs < deadlineMs)
        return RESCAN_RUNNING;
    return End(phase == PHASE_WAIT_START ? RESCAN_START_TIMED_OUT : RESCAN_END_TIMED_OUT);
}
