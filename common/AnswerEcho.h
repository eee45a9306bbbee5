// SPDX-License-Identifier: Apache-2.0
// Tells a stale answer from the answer to the request that waits for it.
//
// Answers carry no sequence number, but a device may echo its request's
// address in the answer bytes after the type (index and sub-index, and the
// node before them in remote answers). Whether it does is learnt per
// connection from its first answers of the request's type:
//   - the connection echoes once two answers have each repeated their own
//     request's address and those two addresses differ (so that a device
//     filling the bytes with a constant is not taken for one that echoes);
//   - it does not echo, for good, as soon as one answer before that repeats
//     something else.
// Answers too short to carry the whole address decide nothing.
//
// Before the decision one kind of answer is still known to be stale: one
// that repeats the whole address of an earlier request that ran into its
// time-out, and not that of the request waiting now. That is the late answer
// of a device that echoes, and it usually comes before anything is learnt
// (the first request of a run is the one that timed out). Each timed-out
// request can make one answer stale that way, so a device that does not
// echo and happens to fill the bytes with such an address loses at most one
// answer to it.
//
// Otherwise only on an echoing connection is an answer stale: when its address
// differs from its request's and its type and address are those of one of
// the last requests sent. An answer there that differs from its request and
// matches no recent request either is no stale one: the device has stopped
// echoing (another firmware answers, say), so it is taken and the connection
// does not echo from then on. On any other connection every answer is taken,
// as without the check.
#ifndef VORA_COMMON_ANSWERECHO_H
#define VORA_COMMON_ANSWERECHO_H

#include <stdint.h>

class AnswerEcho
{
public:
    AnswerEcho();

    // A new connection: nothing learnt, no request sent.
    void Reset();

    // A request went out: the payload sent, type byte first, with
    // `echoLength` address bytes after it (3 local, 4 remote).
    void Sent(const uint8_t* request, unsigned long echoLength);

    // The request sent last ran into its time-out without an answer.
    void NotAnswered();

    // An answer (`answerLength` bytes, at least 1) arrived while `request`,
    // which was sent last, waits. True when it belongs to an earlier request
    // and must be dropped.
    bool IsStale(const uint8_t* request, unsigned long echoLength, const uint8_t* answer,
                 unsigned long answerLength);

    bool Echoing() const { return state == ECHOING; }
    bool NotEchoing() const { return state == NOT_ECHOING; }

private:
    enum State
    {
        UNDECIDED,
        ECHOING,
        NOT_ECHOING
    };
    enum
    {
        // The address bytes that two echoes are told apart by: those that
        // local and remote answers both carry.
        COMPARED_BYTES = 3,
        MAX_ADDRESS = 4,
        // Requests whose late or repeated answers are recognised. A late
        // answer comes after its request's time-out, in practice within the
        // next request or two.
        RECENT_REQUESTS = 8
    };
    struct Address
    {
        uint8_t type;
        uint8_t length;
        uint8_t bytes[MAX_ADDRESS];
        bool unanswered; // its time-out ran out, and no late answer came yet
    };

    // A recent request whose address the answer repeats whole, or null;
    // with `unansweredOnly` only one that ran into its time-out.
    Address* RecentRequest(const uint8_t* answer, unsigned long answerLength, bool unansweredOnly);

    State state;
    bool firstSeen;
    uint8_t first[COMPARED_BYTES];
    Address recent[RECENT_REQUESTS];
    unsigned recentCount; // requests sent, up to RECENT_REQUESTS
    unsigned recentNext;  // where the next one goes
};

#endif
