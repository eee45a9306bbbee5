// SPDX-License-Identifier: Apache-2.0
// A node rescan followed from the view's poll loop instead of a blocking
// wait: the device's status notifications of the node move it on, and each
// half (start, then end) has the same time limit as the tool's rescan.
#ifndef VORA_TOP_RESCANJOB_H
#define VORA_TOP_RESCANJOB_H

#include <stdint.h>

enum RescanOutcome
{
    RESCAN_RUNNING,         // nothing new
    RESCAN_STARTED,         // the scan started; now waiting for its end
    RESCAN_COMPLETED,       // done, the job is over
    RESCAN_FAILED_TO_START, // an abort instead of the start
    RESCAN_FAILED,          // an abort after the start
    RESCAN_START_TIMED_OUT,
    RESCAN_END_TIMED_OUT
};

class RescanJob
{
public:
    RescanJob();

    // After the request was accepted.
    void Begin(uint8_t node, uint64_t nowMs);
    bool Active() const;
    uint8_t Node() const;
    // The status code of the last notification that ended the job.
    uint8_t Status() const;

    // A status notification of any node.
    RescanOutcome OnStatus(uint8_t node, uint8_t status, uint64_t nowMs);
    // The time limits; checked before the status, as in the tool.
    RescanOutcome Poll(uint64_t nowMs);

private:
    enum Phase
    {
        PHASE_IDLE,
        PHASE_WAIT_START,
        PHASE_WAIT_END
    };
    RescanOutcome End(RescanOutcome outcome);

    Phase phase;
    uint8_t node;
    uint8_t status;
    uint64_t deadlineMs;
};

#endif
