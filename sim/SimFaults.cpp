// SPDX-License-Identifier: Apache-2.0
#include "sim/SimFaults.h"

#include "sim/SimEntries.h"
#include "sim/SimFrame.h"
#include "sim/SimKeyParse.h"
#include "sim/SimOutbox.h"
#include "sim/SimPackets.h"

#include <algorithm>

namespace
{

// Each reader takes the kind's argument at words[*at] and moves past it.
typedef bool (*ReadKindFn)(const SimWords& words, size_t* at, SimFault* fault, std::string* error);

// Like the other readers, it moves *at only on success; after a failure ReadKind rejects the line
// anyway.
bool ReadError(const SimWords& words, size_t* at, SimFault* fault, std::string* error)
{
    uint32_t v = 0;
    if (!SimKey_Number(words, *at, 0xFFFF, &v, error, "a node error"))
    {
        return false;
    }
    fault->error = static_cast<uint16_t>(v);
    ++*at;
    return true;
}

// For kinds without an argument; it lets ReadKind call the reader of every table row without a
// null check.
bool ReadNothing(const SimWords&, size_t*, SimFault*, std::string*)
{
    return true;
}

// Takes exactly one character as the new type byte. It sets no error text, because ReadKind
// supplies the message.
bool ReadType(const SimWords& words, size_t* at, SimFault* fault, std::string*)
{
    if (words.size() <= *at || words[*at].size() != 1)
    {
        return false;
    }
    fault->type = static_cast<uint8_t>(words[*at][0]);
    ++*at;
    return true;
}

// The limit is one below the longest answer, and 0 is accepted and leaves an empty payload.
bool ReadShort(const SimWords& words, size_t* at, SimFault* fault, std::string* error)
{
    uint32_t v = 0;
    if (!SimKey_Number(words, *at, kSimMaxAnswerPayload - 1, &v, error, "a payload length"))
    {
        return false;
    }
    fault->length = static_cast<uint8_t>(v);
    ++*at;
    return true;
}

constexpr uint32_t kMaxDelayMs = 600000;

bool ReadDelay(const SimWords& words, size_t* at, SimFault* fault, std::string* error)
{
    if (!SimKey_Number(words, *at, kMaxDelayMs, &fault->delayMs, error, "milliseconds"))
    {
        return false;
    }
    ++*at;
    return true;
}

// twice [late [MS]]
bool ReadTwice(const SimWords& words, size_t* at, SimFault* fault, std::string* error)
{
    // Plain `twice` ends here, with the kind as ReadKind set it and the next word unread.
    if (words.size() <= *at || words[*at] != "late")
    {
        return true;
    }
    // Overrides the kind from the table, which works because ReadKind stores it before calling the
    // reader.
    fault->kind = SimFault::TWICE_LATE;
    ++*at;
    // The next word is a delay unless it opens the options at the end of the line: `twice late 50
    // times 1` has one, `twice late from 3` has none.
    if (words.size() > *at && words[*at] != "from" && words[*at] != "times")
    {
        return ReadDelay(words, at, fault, error);
    }
    return true;
}

// The address takes two words, the index and the sub-index.
bool ReadEcho(const SimWords& words, size_t* at, SimFault* fault, std::string* error)
{
    if (!SimKey_EntryAddress(words, *at, &fault->echoIndex, &fault->echoSubIndex, error))
    {
        return false;
    }
    *at += 2;
    return true;
}

// The longest frame the device sends: its longest answer, framed.
constexpr uint32_t kMaxAnswerFrame = kSimMaxAnswerPayload + SIM_FRAME_OVERHEAD;

// A length of 0 is refused although it is a valid number, since no byte would be left to send.
bool ReadCut(const SimWords& words, size_t* at, SimFault* fault, std::string* error)
{
    uint32_t v = 0;
    if (!SimKey_Number(words, *at, kMaxAnswerFrame, &v, error, "a frame length") || v == 0)
    {
        return false;
    }
    fault->length = static_cast<uint8_t>(v);
    ++*at;
    return true;
}

// One row per kind. ReadKind looks the word up here and KindUsage lists the same rows, so a new
// row reaches both the parser and the error message.
struct FaultKind
{
    const char* name;
    const char* usage; // as the error message lists it
    SimFault::Kind kind;
    ReadKindFn read;
};

const FaultKind kFaultKinds[] = {
    {"error", "error CODE", SimFault::ERROR, ReadError},
    {"silence", "silence", SimFault::SILENCE, ReadNothing},
    {"type", "type LETTER", SimFault::TYPE, ReadType},
    {"short", "short N", SimFault::SHORT, ReadShort},
    {"delay", "delay MS", SimFault::DELAY, ReadDelay},
    {"twice", "twice [late [MS]]", SimFault::TWICE, ReadTwice},
    {"late", "late", SimFault::LATE, ReadNothing},
    {"echo", "echo INDEX SUB", SimFault::ECHO, ReadEcho},
    {"cut", "cut BYTES", SimFault::CUT, ReadCut},
};

// "expected A, B or C" over the kinds of the table.
std::string KindUsage()
{
    std::string text = "expected ";
    const size_t count = sizeof kFaultKinds / sizeof kFaultKinds[0];
    for (size_t i = 0; i < count; ++i)
    {
        // The separator goes before each item: none before the first, " or " before the last and a
        // comma otherwise.
        text += (i == 0 ? "" : i + 1 == count ? " or " : ", ");
        text += kFaultKinds[i].usage;
    }
    return text;
}

// Finds the kind's row and lets its reader take the arguments. For an unknown kind and a bad
// argument alike, the message is the full list of kinds.
bool ReadKind(const SimWords& words, size_t* at, SimFault* fault, std::string* error)
{
    const std::string kind = words.size() > *at ? words[*at] : "";
    ++*at;
    const FaultKind* entry = SimKey_Find(kFaultKinds, kind);
    if (entry != nullptr)
    {
        fault->kind = entry->kind; // a reader may refine it
    }
    if (entry == nullptr || !entry->read(words, at, fault, error))
    {
        return SimKey_Fail(error, KindUsage());
    }
    return true;
}

} // namespace

// Reads the target, the entry, an optional direction, the kind and then the options. The fault is
// appended only when the whole line is valid, so an error leaves the list unchanged.
bool SimFaults_Key(std::vector<SimFault>* faults, const SimWords& words, std::string* error)
{
    SimFault fault;
    size_t at = 1;
    uint32_t v = 0;
    if (words.size() > at && words[at] == "node")
    {
        // Node 0 is refused because a node number other than 0 is what marks a remote fault in
        // Reecho.
        if (!SimKey_Number(words, at + 1, SimOd::kMaxNodeId, &v, error, "a node ID") || v == 0)
        {
            return SimKey_Fail(error, "expected a node ID (1 to 127)");
        }
        fault.node = static_cast<uint8_t>(v);
        at += 2;
    }
    else if (words.size() > at && words[at] == "local")
    {
        ++at;
    }
    else if (words.size() > at && words[at] == "piece")
    {
        if (!SimKey_Number(words, at + 1, 0xFFFFFFFFu, &v, error, "a piece") || v == 0)
        {
            return SimKey_Fail(error, "expected a piece number (1 = the first after an erase)");
        }
        // A piece fault reuses the range fields: it starts at piece K and covers one piece unless
        // `times` says otherwise. With K = 4 and `times 3` it covers pieces 4, 5 and 6.
        fault.piece = true;
        fault.from = v;
        fault.times = 1;
        at += 2;
    }
    else
    {
        return SimKey_Fail(error,
                           "expected 'fault local ...', 'fault node N ...' or 'fault piece K ...'");
    }
    // A piece is picked by its number alone, so such a line has neither an entry nor a direction.
    if (!fault.piece &&
        !SimKey_EntryOrAny(words, &at, &fault.any, &fault.index, &fault.subIndex, error))
    {
        return false;
    }
    if (!fault.piece && words.size() > at && (words[at] == "read" || words[at] == "write"))
    {
        // The first letter is stored, 'r' or 'w', and SimFaults_Match compares it with the
        // direction it is given.
        fault.direction = words[at][0];
        ++at;
    }
    if (!ReadKind(words, &at, &fault, error))
    {
        return false;
    }
    // The options may come in any order, and a repeated one replaces the earlier value. For a
    // piece `from` is refused, because K has already set it.
    while (at < words.size())
    {
        const bool known = words[at] == "times" || (!fault.piece && words[at] == "from");
        if (known && SimKey_Number(words, at + 1, 0xFFFFFFFFu, &v, error, "a count"))
        {
            (words[at] == "from" ? fault.from : fault.times) = v;
            at += 2;
        }
        else
        {
            return SimKey_Fail(error, "unexpected '" + words[at] + "' (expected " +
                                          (fault.piece ? "times N)" : "from K or times N)"));
        }
    }
    faults->push_back(fault);
    return true;
}

// Counts start at 1, and times 0 means without end. With from 3 and times 2 the counts 3 and 4 are
// hit. Comparing first keeps the subtraction from wrapping, and from + times is never formed, so
// it cannot overflow.
bool InRange(const SimFault& fault, uint32_t count)
{
    return count >= fault.from && (fault.times == 0 || count - fault.from < fault.times);
}

// Returns the first fault in the order of the list that applies, or null. The search stops there,
// so later faults do not count this request. The pointer refers into the vector and is good only
// until the vector changes.
SimFault* SimFaults_Match(std::vector<SimFault>* faults, uint8_t node, uint16_t index,
                          uint8_t subIndex, int direction, uint32_t piece)
{
    for (SimFault& fault : *faults)
    {
        if (fault.piece)
        {
            // Piece 0 means that the request carries no piece. The piece number serves as the
            // count and `seen` is left alone, so the same piece sent again is hit again.
            if (piece != 0 && InRange(fault, piece))
            {
                return &fault;
            }
            continue;
        }
        // A direction of 0 in the fault matches both reads and writes.
        if (fault.node != node || (fault.direction != 0 && fault.direction != direction) ||
            (!fault.any && (fault.index != index || fault.subIndex != subIndex)))
        {
            continue;
        }
        // Every matching request is counted, also those outside the range; this is how a fault
        // with `from 3` gets to its third request.
        if (InRange(fault, ++fault.seen))
        {
            return &fault;
        }
    }
    return nullptr;
}

namespace
{
// Where the address starts in an answer: after the type, and after the node
// in the answers of remote requests.
constexpr size_t kLocalAddressAt = 1;
// One further than in a local answer, because the node follows the type.
constexpr size_t kNodeAddressAt = 2;
constexpr size_t kAddressSize = 3; // index (2), sub-index

// Writes another entry's address over the one in the answer, low byte first: index 0x1018 becomes
// 0x18, 0x10. An answer too short to hold an address stays as it is.
void Reecho(const SimFault& fault, std::vector<uint8_t>* answer)
{
    const size_t at = fault.node != 0 ? kNodeAddressAt : kLocalAddressAt;
    if (answer->size() >= at + kAddressSize)
    {
        (*answer)[at] = static_cast<uint8_t>(fault.echoIndex & 0xFF);
        (*answer)[at + 1] = static_cast<uint8_t>(fault.echoIndex >> 8);
        (*answer)[at + 2] = fault.echoSubIndex;
    }
}

// The first `length` bytes of the answer's frame, to go on the wire as they are.
std::vector<uint8_t> CutFrame(const std::vector<uint8_t>& answer, size_t length)
{
    // Sized for the longest answer, so the caller has to trim the answer before it gets here.
    uint8_t frame[kSimMaxAnswerPayload + SIM_FRAME_OVERHEAD];
    const size_t full = SimFrame_Build(answer.data(), answer.size(), frame);
    // A frame shorter than the requested length goes out whole.
    return std::vector<uint8_t>(frame, frame + std::min(full, length));
}
} // namespace

// Applies the matched fault to a finished answer and hands the result to the outbox; a null fault
// sends it unchanged. The answer is taken by value, so the edits stay in this copy. The switch
// adjusts the bytes, the due time and the number of copies, and the sending follows below.
void SimFaults_Answer(const SimFault* fault, std::vector<uint8_t> answer, uint64_t nowMs,
                      uint64_t order, SimOutbox* out)
{
    uint64_t due = nowMs;
    int copies = 1;
    bool heldCopy = false;
    if (fault != nullptr)
    {
        switch (fault->kind)
        {
            case SimFault::SILENCE: return;
            // Needs an answer of at least one byte, the type.
            case SimFault::TYPE: answer[0] = fault->type; break;
            case SimFault::SHORT:
                // The minimum keeps resize from padding: `short 10` leaves a 6-byte answer at 6
                // bytes.
                answer.resize(std::min<size_t>(answer.size(), fault->length));
                break;
            case SimFault::DELAY: due += fault->delayMs; break;
            case SimFault::TWICE: copies = 2; break;
            // No copy is queued, and the answer is only held in the outbox further down.
            case SimFault::LATE: copies = 0; break;
            // One copy still goes out normally, as copies stays 1, and a second one is held with a
            // time.
            case SimFault::TWICE_LATE: heldCopy = true; break;
            case SimFault::ECHO: Reecho(*fault, &answer); break;
            case SimFault::CUT: break;
            // Nothing in the answer is altered for this kind, which is sent like one without a
            // fault.
            case SimFault::ERROR: break;
        }
    }
    // Must come before CutFrame, whose buffer holds no more than this.
    if (answer.size() > kSimMaxAnswerPayload)
    {
        answer.resize(kSimMaxAnswerPayload);
    }
    if (fault != nullptr && fault->kind == SimFault::CUT)
    {
        // Marked as raw because the bytes are already framed; framing them again would hide the
        // cut.
        out->Queue(CutFrame(answer, fault->length), true, due, order);
        return;
    }
    if (copies == 0)
    {
        out->Hold(answer);
    }
    if (heldCopy)
    {
        // For this kind due is still nowMs, so the delay counts from the answer itself.
        out->Hold(answer, due + fault->delayMs);
    }
    for (int i = 0; i < copies; ++i)
    {
        // Both copies of `twice` get the same due time and the same order.
        out->Queue(answer, false, due, order);
    }
}
