// SPDX-License-Identifier: Apache-2.0
#include "gate/GateClient.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace
{
// Bytes taken with one read: a long domain line arrives in few reads.
const size_t ReadChunk = 64 * 1024;
// Reads per wake-up: a fast client cannot keep the loop to itself.
const int ReadsPerTurn = 4;

bool Retry(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}
} // namespace

GateClient::GateClient(int input, int outputDescriptor, uint32_t number)
    : busy(false), inputEnded(false), in(input), out(outputDescriptor), id(number), partial(),
      discarding(false), lines(), output(), outputStart(0)
{
}

GateClient::~GateClient()
{
    close(in);
    if (out != in)
    {
        close(out);
    }
}

int GateClient::InputDescriptor() const
{
    return in;
}

int GateClient::OutputDescriptor() const
{
    return out;
}

uint32_t GateClient::Id() const
{
    return id;
}

bool GateClient::WantsInput() const
{
    return !inputEnded && lines.size() < MaxWaitingLines && !OutputFull();
}

bool GateClient::OutputFull() const
{
    return output.size() - outputStart > OutputHigh;
}

bool GateClient::WantsOutput() const
{
    return outputStart < output.size();
}

bool GateClient::Finished() const
{
    return inputEnded && lines.empty() && !busy && !WantsOutput();
}

bool GateClient::HasLine() const
{
    return !lines.empty();
}

GateLine GateClient::TakeLine()
{
    GateLine line = lines.front();
    lines.pop_front();
    return line;
}

bool GateClient::ReadInput()
{
    static char chunk[ReadChunk];
    for (int turn = 0; turn < ReadsPerTurn && WantsInput(); ++turn)
    {
        const ssize_t got = read(in, chunk, sizeof chunk);
        if (got > 0)
        {
            TakeBytes(chunk, static_cast<size_t>(got));
            // Less than asked for: nothing more is there now, and the poll
            // says when there is (one read a request, not two).
            if (static_cast<size_t>(got) < sizeof chunk)
            {
                return true;
            }
            continue;
        }
        if (got < 0 && Retry(errno))
        {
            return true;
        }
        // The end of the input: a last line without its line end still counts.
        if (!partial.empty() || discarding)
        {
            EndLine();
        }
        inputEnded = true;
        return false;
    }
    return true;
}

void GateClient::TakeBytes(const char* bytes, size_t count)
{
    while (count > 0)
    {
        const char* end = static_cast<const char*>(memchr(bytes, '\n', count));
        const size_t piece = end != nullptr ? static_cast<size_t>(end - bytes) : count;
        if (!discarding)
        {
            if (partial.size() + piece > MaxLine)
            {
                // Only the start stays, for the sequence of the refusal.
                const size_t keep =
                    partial.size() < RefusedStart ? RefusedStart - partial.size() : 0;
                partial.append(bytes, piece < keep ? piece : keep);
                discarding = true;
            }
            else
            {
                partial.append(bytes, piece);
            }
        }
        if (end == nullptr)
        {
            return;
        }
        EndLine();
        bytes += piece + 1;
        count -= piece + 1;
    }
}

void GateClient::EndLine()
{
    if (!partial.empty() && partial.back() == '\r' && !discarding)
    {
        partial.pop_back();
    }
    GateLine line;
    line.text.swap(partial);
    line.tooLong = discarding;
    lines.push_back(line);
    discarding = false;
}

void GateClient::Queue(const std::string& answer)
{
    if (outputStart == output.size())
    {
        output.clear();
        outputStart = 0;
    }
    output += answer;
}

bool GateClient::Flush()
{
    while (outputStart < output.size())
    {
        const ssize_t sent = write(out, output.data() + outputStart, output.size() - outputStart);
        if (sent > 0)
        {
            outputStart += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && Retry(errno))
        {
            break;
        }
        return false;
    }
    // Room again at the front, without moving a large answer byte by byte.
    if (outputStart == output.size())
    {
        output.clear();
        outputStart = 0;
    }
    else if (outputStart > output.size() / 2)
    {
        output.erase(0, outputStart);
        outputStart = 0;
    }
    return true;
}
