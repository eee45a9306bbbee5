// SPDX-License-Identifier: Apache-2.0
#include "updater/AnswerStep.h"

namespace
{

// Round trips a silence wait lasts: a copy that a device sends one round
// trip late, behind the answer it repeats, is in before the wait ends.
const unsigned long kSilenceRoundTrips = 4;
// 2 ms: a few round trips of a local link at 921600 bit/s and above (0.3 to
// 0.6 ms each), and twice a low-latency USB bridge's 1 ms timer; two such
// waits cost a 256 KiB flash well under 1 % of its time.
const unsigned long kSilenceFloorMs = 2;
// A link so slow that its round trips would make the wait longer than this
// gets this much: the pieces' own answers came quicker.
const unsigned long kSilenceCeilingMs = 250;

// The request's own failure line, as its command prints it for a refusal.
void ReportRefused(FILE* out, const AnswerStepRequest& request)
{
    const unsigned long result = SP_RESULT_NODE_ERROR;
    switch (request.kind)
    {
        case STEP_ERASE: fprintf(out, "ERROR: Failed to erase flash: 0x%8.8lX\n", result); break;
        case STEP_PIECE:
            fprintf(out, "ERROR: Failed to program at offset 0x%8.8lX: 0x%8.8lX\n", request.offset,
                    result);
            break;
        case STEP_VERIFY: fprintf(out, "ERROR: Verification failed: 0x%8.8lX\n", result); break;
        case STEP_START:
            fprintf(out, "ERROR: Failed to start application: 0x%8.8lX\n", result);
            break;
        case STEP_CONFIG_READ:
            fprintf(out, "ERROR: Unable to read old configuration: 0x%8.8lX\n", result);
            break;
        case STEP_CONFIG_WRITE:
            fprintf(out, "ERROR: Unable to write new configuration: 0x%8.8lX\n", result);
            break;
        case STEP_RESTART: fprintf(out, "ERROR: Failed to reset device: 0x%8.8lX\n", result); break;
        case STEP_ENTRY:
        case STEP_KIND_COUNT:
            fprintf(out, "ERROR: Out of step with the device during the bootloader entry: it "
                         "refused a request whose answer came late\n");
            break;
    }
}

// Where the run was when the stray answer came, for the line without a
// node error.
void ReportStray(FILE* out, const AnswerStepRequest& request)
{
    static const char* const kAfter[STEP_KIND_COUNT] = {
        "the bootloader entry",      "the erase", nullptr,
        "the verification",          "the start", "reading the stored configuration",
        "writing the configuration", "the start",
    };
    if (request.kind == STEP_PIECE)
    {
        fprintf(out,
                "ERROR: Out of step with the device after the piece at offset 0x%8.8lX: it sent "
                "an answer that no request waited for\n",
                request.offset);
        return;
    }
    const unsigned kind = request.kind < STEP_KIND_COUNT ? request.kind : STEP_ENTRY;
    fprintf(out,
            "ERROR: Out of step with the device after %s: it sent an answer that no request "
            "waited for\n",
            kAfter[kind]);
}

} // namespace

AnswerStep::AnswerStep() : seen(0), seenWithNodeError(0) {}

void AnswerStep::Start(const DiscardedAnswers& link)
{
    seen = link.count;
    seenWithNodeError = link.withNodeError;
}

unsigned long AnswerStep::TakeNew(const DiscardedAnswers& link, uint16_t* nodeError)
{
    const unsigned long fresh = link.count - seen;
    *nodeError = link.withNodeError != seenWithNodeError ? link.lastNodeError : 0;
    seen = link.count;
    seenWithNodeError = link.withNodeError;
    return fresh;
}

void AnswerStep_Report(FILE* out, const AnswerStepRequest& answered, uint16_t nodeError)
{
    if (nodeError == 0)
    {
        ReportStray(out, answered);
        return;
    }
    ReportRefused(out, answered);
    fprintf(out, "ERROR: Node error: 0x%4.4X\n", nodeError);
}

unsigned long AnswerStep_SilenceMs(uint64_t elapsedMs, unsigned long exchanges)
{
    const uint64_t wait = exchanges == 0 ? 0 : elapsedMs * kSilenceRoundTrips / exchanges;
    if (wait < kSilenceFloorMs)
    {
        return kSilenceFloorMs;
    }
    return wait > kSilenceCeilingMs ? kSilenceCeilingMs : static_cast<unsigned long>(wait);
}
