// SPDX-License-Identifier: Apache-2.0
// One client's conversation: its defaults and SDO settings, each request
// line turned into a job for the engine or an answer at once, and the job's
// outcome into the answer, with the request's sequence. A session has at
// most one job on the way (the server sees to it), so it keeps what the
// answer needs (sequence, data type, the bytes of a write) itself.
#ifndef VORA_GATE_GATESESSION_H
#define VORA_GATE_GATESESSION_H

#include "gate/GateEngine.h"

#include <stdint.h>

#include <string>
#include <vector>

class GateSession
{
public:
    enum Step
    {
        STEP_NOTHING, // a blank line or a comment
        STEP_ANSWER,  // *answer holds the whole answer
        STEP_JOB      // *job is to run; Answer() gives the answer once it is done
    };

    explicit GateSession(uint8_t deviceNode);

    // job->data stays valid until Answer.
    Step Take(const std::string& line, std::string* answer, GateJob* job);
    // The refusal of a line longer than the gateway takes; its start gives
    // the sequence.
    void RefuseTooLong(const std::string& start, std::string* answer);
    // The answer of the job that Take handed out.
    void Answer(const GateOutcome& outcome, std::string* answer);

private:
    uint8_t deviceNode;
    unsigned defaultNet;
    int defaultNode; // -1: none
    uint16_t sdoTimeoutMs;
    bool sdoBlock;
    // The job on its way.
    std::string sequence;
    int readType;
    std::vector<uint8_t> writeData;
};

#endif
