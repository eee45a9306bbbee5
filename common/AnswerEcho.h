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
//     something else. A device that never echoes has every answer taken,
//     as without the check.
// Answers too short to carry the whole address decide nothing.
//
// Each answer is first sorted into a kind by what its address repeats (the
// waiting request's, a recent request's that ran into its time-out, another
// recent request's, none), then the table in the source gives, for the
// connection's state and that kind, what becomes of the answer and the
// state. In short:
//   - The late answer of a recent request that ran into its time-out, of any
//     type, is stale: dropped, the request waits on. Each timed-out request
//     can make one answer stale that way, so a device that does not echo and
//     happens to fill the bytes with such an address loses at most one
//     answer to it; on a connection known not to echo only one of another
//     type than the waiting request's, which could never be its answer.
//   - On an echoing connection, an answer with another recent request's
//     address is stale. One that matches no recent request cannot be tied to
//     the request: the first is dropped (the true answer may still come) and
//     the connection is in doubt; another one while in doubt means the
//     device has stopped echoing, and such answers then fail their request
//     (never taken as its value) until the device echoes again.
#ifndef VORA_COMMON_ANSWERECHO_H
#define VORA_COMMON_ANSWERECHO_H

#include <stdint.h>

class AnswerEcho
{
public:
    // What becomes of an answer.
    enum Verdict
    {
        ANSWER_TAKEN, // the waiting request's answer (its type and length are looked at next)
        ANSWER_STALE, // another request's: dropped, the request waits on
        ANSWER_UNTIED // tied to no request: dropped, the request fails
    };
    // What the connection has learnt.
    enum State
    {
        UNDECIDED,
        ECHOING,
        DOUBTING, // echoing, but the last answer was tied to no request
        STOPPED,  // echoed, then stopped: answers tied to no request fail
        NOT_ECHOING,
        STATE_COUNT
    };

    AnswerEcho();

    // A new connection: nothing learnt, no request sent.
    void Reset();

    // A request went out: the payload sent, type byte first, with
    // `echoLength` address bytes after it (3 local, 4 remote).
    void Sent(const uint8_t* request, unsigned long echoLength);

    // The request sent last ran into its time-out without an answer.
    void NotAnswered();

    // An answer (`answerLength` bytes, at least 1) arrived while `request`,
    // which was sent last, waits.
    Verdict Judge(const uint8_t* request, unsigned long echoLength, const uint8_t* answer,
                  unsigned long answerLength);

    State GetState() const { return state; }

private:
    // What an answer's address repeats; the rule table follows this order.
    enum Kind
    {
        KIND_SHORT,      // too short to tell
        KIND_OWN,        // the waiting request's type and address
        KIND_LATE,       // those of a recent request of its type that ran into its time-out
        KIND_LATE_OTHER, // the same, of a request of another type than the waiting one
        KIND_RECENT,     // those of another recent request
        KIND_ODD,        // the request's type, no recent request's address
        KIND_OTHER_TYPE, // another type, no recent request's address
        KIND_COUNT
    };
    struct Rule
    {
        Verdict verdict;
        State next;
    };
    static const Rule rules[STATE_COUNT][KIND_COUNT];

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

    Kind Sort(const uint8_t* request, unsigned long echoLength, const uint8_t* answer,
              unsigned long answerLength, Address** late);
    // Two different echoes make an undecided connection an echoing one.
    void Learn(const uint8_t* answer);
    // A recent request whose type and address the answer repeats whole, or
    // null; with `unansweredOnly` only one that ran into its time-out.
    Address* RecentRequest(const uint8_t* answer, unsigned long answerLength, bool unansweredOnly);

    State state;
    bool firstSeen;
    uint8_t first[COMPARED_BYTES];
    Address recent[RECENT_REQUESTS];
    unsigned recentCount; // requests sent, up to RECENT_REQUESTS
    unsigned recentNext;  // where the next one goes
};

#endif
