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

// Rows: the connection's state; columns: the answer's kind, in the order of
// Kind. Each cell: what becomes of the answer, and the state after it.
const AnswerEcho::Rule AnswerEcho::rules[STATE_COUNT][KIND_COUNT] = {
    // UNDECIDED: an own echo is learnt from (see Learn); one answer that
    // repeats anything else decides against the echo, for good.
    {{ANSWER_TAKEN, UNDECIDED},
     {ANSWER_TAKEN, UNDECIDED},
     {ANSWER_STALE, UNDECIDED},
     {ANSWER_STALE, UNDECIDED},
     {ANSWER_TAKEN, NOT_ECHOING},
     {ANSWER_TAKEN, NOT_ECHOING},
     {ANSWER_TAKEN, UNDECIDED}},
    // ECHOING
    {{ANSWER_TAKEN, ECHOING},
     {ANSWER_TAKEN, ECHOING},
     {ANSWER_STALE, ECHOING},
     {ANSWER_STALE, ECHOING},
     {ANSWER_STALE, ECHOING},
     {ANSWER_STALE, DOUBTING},
     {ANSWER_TAKEN, ECHOING}},
    // DOUBTING
    {{ANSWER_TAKEN, DOUBTING},
     {ANSWER_TAKEN, ECHOING},
     {ANSWER_STALE, DOUBTING},
     {ANSWER_STALE, DOUBTING},
     {ANSWER_STALE, DOUBTING},
     {ANSWER_UNTIED, STOPPED},
     {ANSWER_TAKEN, DOUBTING}},
    // STOPPED
    {{ANSWER_TAKEN, STOPPED},
     {ANSWER_TAKEN, ECHOING},
     {ANSWER_STALE, STOPPED},
     {ANSWER_STALE, STOPPED},
     {ANSWER_STALE, STOPPED},
     {ANSWER_UNTIED, STOPPED},
     {ANSWER_TAKEN, STOPPED}},
    // NOT_ECHOING: every answer is taken, as without the check, but the late
    // answer of another type, which could only fail the request.
    {{ANSWER_TAKEN, NOT_ECHOING},
     {ANSWER_TAKEN, NOT_ECHOING},
     {ANSWER_TAKEN, NOT_ECHOING},
     {ANSWER_STALE, NOT_ECHOING},
     {ANSWER_TAKEN, NOT_ECHOING},
     {ANSWER_TAKEN, NOT_ECHOING},
     {ANSWER_TAKEN, NOT_ECHOING}},
};

AnswerEcho::Kind AnswerEcho::Sort(const uint8_t* request, unsigned long echoLength,
                                  const uint8_t* answer, unsigned long answerLength, Address** late)
{
    if (answerLength <= kAddressOffset || echoLength < COMPARED_BYTES)
    {
        return KIND_SHORT;
    }
    const bool sameType = answer[0] == request[0];
    if (sameType)
    {
        if (Carried(echoLength, answerLength) < echoLength)
        {
            return KIND_SHORT;
        }
        if (Compare(request, echoLength, answer, answerLength) == MATCH_SAME)
        {
            return KIND_OWN;
        }
    }
    *late = RecentRequest(answer, answerLength, true);
    if (*late != nullptr)
    {
        return sameType ? KIND_LATE : KIND_LATE_OTHER;
    }
    if (RecentRequest(answer, answerLength, false) != nullptr)
    {
        return KIND_RECENT;
    }
    return sameType ? KIND_ODD : KIND_OTHER_TYPE;
}

void AnswerEcho::Learn(const uint8_t* answer)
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

AnswerEcho::Verdict AnswerEcho::Judge(const uint8_t* request, unsigned long echoLength,
                                      const uint8_t* answer, unsigned long answerLength)
{
    Address* late = nullptr;
    const Kind kind = Sort(request, echoLength, answer, answerLength, &late);
    const Rule& rule = rules[state][kind];
    if (late != nullptr && rule.verdict == ANSWER_STALE)
    {
        late->unanswered = false; // one late answer per time-out
    }
    state = rule.next;
    if (state == UNDECIDED && kind == KIND_OWN)
    {
        Learn(answer);
    }
    return rule.verdict;
}
