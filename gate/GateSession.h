// SPDX-License-Identifier: Apache-2.0
// One client's conversation: its defaults and SDO settings, each request
// line turned into a job for the engine or an answer at once, and the job's
// outcome into the answer, with the request's sequence. A session has at
// most one job on the way (the server sees to it), so it keeps what the
// answer needs (sequence, data type, the bytes of a write) itself.
#ifndef VORA_GATE_GATESESSION_H
#define VORA_GATE_GATESESSION_H

#include "gate/GateEngine.h"
#include "gate/GateRequest.h"

#include <stdint.h>

#include <string>

class GateSession
{
public:
    enum Step
    {
        STEP_NOTHING, // a blank line or a comment
        STEP_ANSWER,  // *answer holds the whole answer
        STEP_JOB      // *job is to run; Answer() gives the answer once it is done
    };

    GateSession();

    // job->data stays valid until Answer (or the next Take).
    Step Take(const std::string& line, std::string* answer, GateJob* job);
    // The refusal of a line longer than the gateway takes; its start gives
    // the sequence.
    void RefuseTooLong(const std::string& start, std::string* answer);
    // The answer of the job that Take handed out.
    void Answer(const GateOutcome& outcome, std::string* answer);

private:
    Step Refuse(unsigned error, std::string* answer);
    Step Settle(std::string* answer);
    Step Job(std::string* answer, GateJob* job);

    // The defaults, GateNotGiven when none: the net starts as the one net
    // the gateway serves, the node unset.
    int32_t defaultNet;
    int32_t defaultNode;
    uint16_t sdoTimeoutMs;
    bool sdoBlock;
    // The request on its way (or the last one): its sequence, type and the
    // bytes of a write.
    GateRequest pending;
};

#endif
