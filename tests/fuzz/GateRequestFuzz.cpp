// SPDX-License-Identifier: Apache-2.0
// The gateway's request lines as a client may send them: each line of the
// input is taken apart, and its answer built, a read's from the bytes that
// follow the line in the input. Every outcome must be one of the parser's
// errors or a request, and every answer one line ending in CR LF: no crash,
// no read outside the line.
//
// Input: lines separated by LF; after a line that parses as a read, one
// byte gives the length of the value read, and that many bytes are it.
#include "gate/GateRequest.h"
#include "gate/GateTexts.h"
#include "gate/GateTypes.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{

bool KnownOutcome(GateError error)
{
    return error == GATE_OK || error == GATE_ERROR_NOT_SUPPORTED || error == GATE_ERROR_SYNTAX ||
           error == GATE_ERROR_UNSUPPORTED_NET || error == GATE_ERROR_UNSUPPORTED_NODE;
}

// One line ending in CR LF, beginning with the sequence when there is one.
bool OneLine(const std::string& answer, const GateRequest& request)
{
    if (answer.size() < 2 || answer.find_first_of("\r\n") != answer.size() - 2)
        return false;
    return !request.hasSequence ||
           answer.compare(0, request.sequence.size() + 1, "[" + request.sequence) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    GateRequest request;
    while (at < size)
    {
        const uint8_t* end = static_cast<const uint8_t*>(memchr(data + at, '\n', size - at));
        const size_t length = end != nullptr ? size_t(end - (data + at)) : size - at;
        // A copy of exactly the line, so that the sanitizer sees any read past it.
        const std::vector<char> line(data + at, data + at + length);
        at += length + (end != nullptr ? 1 : 0);

        const GateError error = GateRequest_Parse(line.data(), line.size(), request);
        if (!KnownOutcome(error) || request.sequence.size() > GateMaxSequence)
            abort();
        if (error == GATE_OK && request.command == GATE_NOTHING)
            continue;
        std::string answer;
        if (error != GATE_OK)
        {
            GateResponse_Error(answer, request, error);
        }
        else if (request.command == GATE_READ)
        {
            const size_t want = at < size ? data[at++] : 0;
            const size_t take = want < size - at ? want : size - at;
            const std::vector<uint8_t> value(data + at, data + at + take);
            at += take;
            GateResponse_Read(answer, request, value.data(), value.size());
        }
        else if (request.command == GATE_HELP || request.command == GATE_HELP_DATATYPE)
        {
            GateResponse_Help(answer, request, request.command == GATE_HELP_DATATYPE);
            if (answer.find('\r') != answer.size() - 2)
                abort();
            continue;
        }
        else
        {
            GateResponse_Ok(answer, request);
        }
        if (!OneLine(answer, request))
            abort();
        // A write of a fixed-size type carries exactly its size.
        if (error == GATE_OK && request.command == GATE_WRITE && request.type->size != 0 &&
            request.data.size() != request.type->size)
            abort();
    }
    return 0;
}
