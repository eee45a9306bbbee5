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

// How many address bytes of `echoLength` the answer carries.
unsigned long Carried(unsigned long echoLength, unsigned long answerLength)
{
    const unsigned long carried = answerLength - kAddressOffset;
    return carried < echoLength ? carried : echoLength;
}

Match Compare(const uint8_t* request, unsigned long echoLength, const uint8_t* answer,
              unsigned long answerLength)
{
    const unsigned long carried = Carried(echoLength, answerLength);
    if (memcmp(request + kAddressOffset, answer + kAddressOffset, carried) != 0)
    {
        return MATCH_DIFFERENT;
    }
    return carried == echoLength ? MATCH_SAME : MATCH_NONE;
}
} // namespace

AnswerEcho::AnswerEcho()
    : state(UNDECIDED), firstSeen(false), first(), recent(), recentCount(0), recentNext(0)
{
}

void AnswerEcho::Reset()
{
    state = UNDECIDED;
    firstSeen = false;
    recentCount = 0;
    recentNext = 0;
}

void AnswerEcho::Sent(const uint8_t* request, unsigned long echoLength)
{
    if (echoLength > MAX_ADDRESS)
    {
        return;
    }
    Address& slot = recent[recentNext];
    slot.type = request[0];
    slot.length = static_cast<uint8_t>(echoLength);
    memcpy(slot.bytes, request + kAddressOffset, echoLength);
    slot.unanswered = false;
    recentNext = (recentNext + 1) % RECENT_REQUESTS;
    if (recentCount < RECENT_REQUESTS)
    {
        ++recentCount;
    }
}

void AnswerEcho::NotAnswered()
{
    if (recentCount > 0)
    {
        recent[(recentNext + RECENT_REQUESTS - 1) % RECENT_REQUESTS].unanswered = true;
    }
}

AnswerEcho::Address* AnswerEcho::RecentRequest(const uint8_t* answer, unsigned long answerLength,
                                               bool unansweredOnly)
{
    for (unsigned i = 0; i < recentCount; ++i)
    {
        Address& sent = recent[i];
        if ((sent.unanswered || !unansweredOnly) && sent.type == answer[0] &&
            Carried(sent.length, answerLength) == sent.length &&
            memcmp(sent.bytes, answer + kAddressOffset, sent.length) == 0)
        {
            return &sent;
        }
    }
    return nullptr;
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
        if (match != MATCH_DIFFERENT || Carried(echoLength, answerLength) < echoLength)
        {
            return false; // its own answer, or too short to say whose
        }
        if (RecentRequest(answer, answerLength, false) != nullptr)
        {
            return true;
        }
        state = NOT_ECHOING;
        return false;
    }
    // Only an answer of the request's type would be taken as its answer, so
    // only such answers say how the device fills the bytes.
    if (state == NOT_ECHOING || answer[0] != request[0])
    {
        return false;
    }
    if (match == MATCH_DIFFERENT)
    {
        Address* late = RecentRequest(answer, answerLength, true);
        if (late != nullptr)
        {
            late->unanswered = false;
            return true;
        }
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
