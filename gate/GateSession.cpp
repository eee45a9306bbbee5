// SPDX-License-Identifier: Apache-2.0
#include "gate/GateSession.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

namespace
{
const uint16_t DefaultSdoTimeoutMs = 500;
const char LineEnd[] = "\r\n";

std::string Error(const std::string& sequence, unsigned number, const char* text)
{
    char line[160];
    snprintf(line, sizeof line, "ERROR:%u #%s", number, text);
    return sequence + line + LineEnd;
}

bool Number(const std::string& word, unsigned long* value)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    *value = strtoul(word.c_str(), &end, 0);
    return *end == '\0';
}
} // namespace

GateSession::GateSession(uint8_t ownNode)
    : deviceNode(ownNode), defaultNet(1), defaultNode(-1), sdoTimeoutMs(DefaultSdoTimeoutMs),
      sdoBlock(false), sequence(), readType(0), writeData()
{
}

void GateSession::RefuseTooLong(const std::string& start, std::string* answer)
{
    std::string seq;
    if (!start.empty() && start[0] == '[')
    {
        const size_t close = start.find(']');
        if (close != std::string::npos)
            seq = start.substr(0, close + 1) + " ";
    }
    *answer = Error(seq, 101, "Syntax error");
}

GateSession::Step GateSession::Take(const std::string& line, std::string* answer, GateJob* job)
{
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    if (words.empty())
        return STEP_NOTHING;
    sequence.clear();
    size_t at = 0;
    if (words[0][0] == '[')
    {
        sequence = words[0] + " ";
        ++at;
    }
    unsigned long node = defaultNode < 0 ? 0 : static_cast<unsigned long>(defaultNode);
    unsigned long value = 0;
    if (at < words.size() && Number(words[at], &value))
    {
        node = value;
        ++at;
    }
    if (at >= words.size())
    {
        *answer = Error(sequence, 101, "Syntax error");
        return STEP_ANSWER;
    }
    const std::string command = words[at++];
    memset(job, 0, sizeof *job);
    job->node = static_cast<uint8_t>(node);
    job->sdoTimeoutMs = sdoTimeoutMs;
    job->blockTransfer = sdoBlock;
    unsigned long index = 0;
    unsigned long sub = 0;
    if ((command == "r" || command == "read") && at + 1 < words.size() &&
        Number(words[at], &index) && Number(words[at + 1], &sub))
    {
        job->action = GATE_ACTION_READ;
        job->index = static_cast<uint16_t>(index);
        job->subIndex = static_cast<uint8_t>(sub);
        return STEP_JOB;
    }
    if ((command == "w" || command == "write") && at + 3 < words.size() &&
        Number(words[at], &index) && Number(words[at + 1], &sub) && words[at + 2] == "u32" &&
        Number(words[at + 3], &value))
    {
        job->action = GATE_ACTION_WRITE;
        job->index = static_cast<uint16_t>(index);
        job->subIndex = static_cast<uint8_t>(sub);
        writeData.assign(4, 0);
        for (int i = 0; i < 4; ++i)
            writeData[i] = static_cast<uint8_t>(value >> (8 * i));
        job->data = writeData.data();
        job->length = 4;
        return STEP_JOB;
    }
    if (command == "set" && at + 1 < words.size() && words[at] == "sdo_block" &&
        Number(words[at + 1], &value))
    {
        sdoBlock = value != 0;
        *answer = sequence + "OK" + LineEnd;
        return STEP_ANSWER;
    }
    if (command == "start")
    {
        job->action = GATE_ACTION_NMT;
        job->nmtCommand = 1;
        return STEP_JOB;
    }
    *answer = Error(sequence, 100, "Request not supported");
    return STEP_ANSWER;
}

void GateSession::Answer(const GateOutcome& outcome, std::string* answer)
{
    char text[64];
    switch (outcome.kind)
    {
        case GATE_OUTCOME_DONE:
            if (outcome.data == nullptr)
            {
                *answer = sequence + "OK" + LineEnd;
                return;
            }
            *answer = sequence;
            for (uint32_t i = 0; i < outcome.length; ++i)
            {
                snprintf(text, sizeof text, i ? " %02X" : "%02X", outcome.data[i]);
                *answer += text;
            }
            *answer += LineEnd;
            return;
        case GATE_OUTCOME_ABORT:
            snprintf(text, sizeof text, "ERROR:0x%08X #", outcome.abortCode);
            *answer = sequence + text + LineEnd;
            return;
        case GATE_OUTCOME_ERROR: *answer = Error(sequence, outcome.error, "Error"); return;
    }
}
