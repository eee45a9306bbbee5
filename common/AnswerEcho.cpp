// SPDX-License-Identifier: Apache-2.0
#include "common/AnswerEcho.h"

#include <string.h>

namespace
{
enum Match
{
    MATCH_NONE,     // too short to tell
    MATCH_SAME,     // the whole address repeated
    MATCH_DIFFERENT // at least one address byte differs
};

// The address starts right after the type byte in request and answer alike.
constexpr unsigned long kAddressOffset = 1;

Match Compare(const uint8_t* request, unsigned long echoLength, const uint8_t* answer,
              unsigned long answerLength)
{
    unsigned long carried = answerLength - kAddressOffset;
    if (carried > echoLength)
    {
        carried = echoLength;
    }
    if (memcmp(request + kAddressOffset, answer + kAddressOffset, carried) != 0)
    {
        return MATCH_DIFFERENT;
    }
    return carried == echoLength ? MATCH_SAME : MATCH_NONE;
}
} // namespace

AnswerEcho::AnswerEcho() : state(UNDECIDED), firstSeen(false), first() {}

void AnswerEcho::Reset()
{
    state = UNDECIDED;
    firstSeen = false;
}

bool AnswerEcho::IsStale(const uint8_t* request, unsigned long echoLength, const uint8_t* answer,
                         unsigned long answerLength)
{
    if (answerLength <= kAddressOffset || echoLength < COMPARED_BYTES)
    {
        return false;
    }
    const Match match = Compare(request, echoLength, answer, answerLength);
    if (state == ECHOING)
    {
        return match == MATCH_DIFFERENT;
    }
    // Only an answer of the request's type would be taken as its answer, so
    // only such answers say how the device fills the bytes.
    if (state == NOT_ECHOING || answer[0] != request[0])
    {
        return false;
    }
    if (match == MATCH_DIFFERENT)
    {
        state = NOT_ECHOING;
    }
    else if (match == MATCH_SAME)
    {
        if (!firstSeen)
        {
            memcpy(first, answer + kAddressOffset, COMPARED_BYTES);
            firstSeen = true;
        }
        else if (memcmp(first, answer + kAddressOffset, COMPARED_BYTES) != 0)
        {
            state = ECHOING;
        }
    }
    return false;
}
