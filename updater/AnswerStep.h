// SPDX-License-Identifier: Apache-2.0
// Answers in step. The updater asks one thing at a time and takes the first
// answer that comes as the answer to it: answers carry no sequence number,
// and every piece of an image goes to the same entry, so neither their order
// nor their address tells one piece's acknowledgement from another's. When
// the link has had to throw an answer away (one that came while no request
// waited, one of another type, one with another address), the device has
// answered something twice or late, and an answer the updater took for one
// request may have been another's: the device may not hold what the
// updater believes. That is a loss of step, and it fails the step that
// meets it.
//
// An answer thrown away before a request was sent belongs to an earlier
// request: the one before, as a device that answers one request twice puts
// every later answer one behind. So a thrown-away refusal is reported as
// that request's own failure, with the device's node error.
#ifndef VORA_UPDATER_ANSWERSTEP_H
#define VORA_UPDATER_ANSWERSTEP_H

#include <stdint.h>
#include <stdio.h>

#include "common/SerialProtocol.h"

// The requests of the updater that a thrown-away answer is told against.
enum AnswerStepKind
{
    STEP_ENTRY = 0,    // the bootloader entry and its report
    STEP_ERASE,        // erase, [0x1F51,p] = 3
    STEP_PIECE,        // one piece of the image, [0x1F50,p]
    STEP_VERIFY,       // [0x1F51,p] = 0x80
    STEP_START,        // the start after a flash, [0x1F51,1] = 1
    STEP_CONFIG_READ,  // the stored record, read
    STEP_CONFIG_WRITE, // the stored record, written
    STEP_RESTART,      // the start after the configuration step
    STEP_KIND_COUNT
};

struct AnswerStepRequest
{
    AnswerStepKind kind;
    unsigned long offset; // STEP_PIECE: the piece's offset in the image
};

class AnswerStep
{
public:
    AnswerStep();

    // Answers thrown away until now are no concern of what follows.
    void Start(const DiscardedAnswers& link);
    // The answers thrown away since Start or the last look; *nodeError is
    // the node error one of them carried (the last one that did), 0 when
    // none did.
    unsigned long TakeNew(const DiscardedAnswers& link, uint16_t* nodeError);

private:
    unsigned long seen;
    unsigned long seenWithNodeError;
};

// The lines of a loss of step met after `answered`: with a node error, the
// request's own failure line (result 0x00001000) and the device's code as
// "ERROR: Node error: 0x....", else a line that says the device sent an
// answer that no request waited for.
void AnswerStep_Report(FILE* out, const AnswerStepRequest& answered, uint16_t nodeError);

// How long the updater waits for silence after a flash's last piece and
// after a start: a few of the round trips the exchanges took (elapsedMs over
// `exchanges`), at least a floor that a quick line's jitter cannot undercut,
// at most a bound that a slow one cannot stretch.
unsigned long AnswerStep_SilenceMs(uint64_t elapsedMs, unsigned long exchanges);

#endif
