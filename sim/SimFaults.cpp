// SPDX-License-Identifier: Apache-2.0
#include "sim/SimFaults.h"

#include "sim/SimEntries.h"
#include "sim/SimKeyParse.h"
#include "sim/SimOutbox.h"
#include "sim/SimPackets.h"

#include <algorithm>

namespace
{

// Each reader takes the kind's argument at words[*at] and moves past it.
typedef bool (*ReadKindFn)(const SimWords& words, size_t* at, SimFault* fault, std::string* error);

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

bool ReadNothing(const SimWords&, size_t*, SimFault*, std::string*)
{
    return true;
}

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

bool ReadDelay(const SimWords& words, size_t* at, SimFault* fault, std::string* error)
{
    if (!SimKey_Number(words, *at, 600000, &fault->delayMs, error, "milliseconds"))
    {
        return false;
    }
    ++*at;
    return true;
}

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
    {"twice", "twice", SimFault::TWICE, ReadNothing},
    {"late", "late", SimFault::LATE, ReadNothing},
};

// "expected A, B or C" over the kinds of the table.
std::string KindUsage()
{
    std::string text = "expected ";
    const size_t count = sizeof kFaultKinds / sizeof kFaultKinds[0];
    for (size_t i = 0; i < count; ++i)
    {
        text += (i == 0 ? "" : i + 1 == count ? " or " : ", ");
        text += kFaultKinds[i].usage;
    }
    return text;
}

bool ReadKind(const SimWords& words, size_t* at, SimFault* fault, std::string* error)
{
    const std::string kind = words.size() > *at ? words[*at] : "";
    ++*at;
    const FaultKind* entry = SimKey_Find(kFaultKinds, kind);
    if (entry == nullptr || !entry->read(words, at, fault, error))
    {
        return SimKey_Fail(error, KindUsage());
    }
    fault->kind = entry->kind;
    return true;
}

} // namespace

bool SimFaults_Key(std::vector<SimFault>* faults, const SimWords& words, std::string* error)
{
    SimFault fault;
    size_t at = 1;
    uint32_t v = 0;
    if (words.size() > at && words[at] == "node")
    {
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
    else
    {
        return SimKey_Fail(error, "expected 'fault local ...' or 'fault node N ...'");
    }
    if (!SimKey_EntryOrAny(words, &at, &fault.any, &fault.index, &fault.subIndex, error))
    {
        return false;
    }
    if (words.size() > at && (words[at] == "read" || words[at] == "write"))
    {
        fault.direction = words[at][0];
        ++at;
    }
    if (!ReadKind(words, &at, &fault, error))
    {
        return false;
    }
    while (at < words.size())
    {
        if ((words[at] == "from" || words[at] == "times") &&
            SimKey_Number(words, at + 1, 0xFFFFFFFFu, &v, error, "a count"))
        {
            (words[at] == "from" ? fault.from : fault.times) = v;
            at += 2;
        }
        else
        {
            return SimKey_Fail(error,
                               "unexpected '" + words[at] + "' (expected from K or times N)");
        }
    }
    faults->push_back(fault);
    return true;
}

SimFault* SimFaults_Match(std::vector<SimFault>* faults, uint8_t node, uint16_t index,
                          uint8_t subIndex, int direction)
{
    for (SimFault& fault : *faults)
    {
        if (fault.node != node || (fault.direction != 0 && fault.direction != direction) ||
            (!fault.any && (fault.index != index || fault.subIndex != subIndex)))
        {
            continue;
        }
        uint32_t count = ++fault.seen;
        if (count >= fault.from && (fault.times == 0 || count < fault.from + fault.times))
        {
            return &fault;
        }
    }
    return nullptr;
}

void SimFaults_Answer(const SimFault* fault, std::vector<uint8_t> answer, uint64_t nowMs,
                      uint64_t order, SimOutbox* out)
{
    uint64_t due = nowMs;
    int copies = 1;
    if (fault != nullptr)
    {
        switch (fault->kind)
        {
            case SimFault::SILENCE: return;
            case SimFault::TYPE: answer[0] = fault->type; break;
            case SimFault::SHORT:
                answer.resize(std::min<size_t>(answer.size(), fault->length));
                break;
            case SimFault::DELAY: due += fault->delayMs; break;
            case SimFault::TWICE: copies = 2; break;
            case SimFault::LATE: copies = 0; break;
            case SimFault::ERROR: break;
        }
    }
    if (answer.size() > kSimMaxAnswerPayload)
    {
        answer.resize(kSimMaxAnswerPayload);
    }
    if (copies == 0)
    {
        out->Hold(answer);
    }
    for (int i = 0; i < copies; ++i)
    {
        out->Queue(answer, false, due, order);
    }
}
