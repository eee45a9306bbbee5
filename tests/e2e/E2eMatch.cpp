// SPDX-License-Identifier: Apache-2.0
#include "tests/e2e/E2eHarness.h"

#include <signal.h>
#include <string.h>

#include <sstream>

namespace e2e
{
// Compares a finished run with what a test expects and builds a failure text that shows the
// differences. Matches first passes all four texts through Masked, then checks time-out, status
// and both streams, adding to one message. For a stream that differs, Describe finds the line with
// FirstDifferingLine and quotes it from both sides with LineAt. No state is kept between calls.
const char* const kPortMask = "<port>";

namespace
{
const int kSignalStatusBase = 128;

std::string Masked(std::string text, const std::string& port)
{
    // An empty port would be found at every position and the loop would never end.
    if (port.empty())
    {
        return text;
    }
    const std::string mask = kPortMask;
    // The search goes on behind the inserted mask, so replaced text is not looked at again.
    for (size_t at = 0; (at = text.find(port, at)) != std::string::npos; at += mask.size())
    {
        text.replace(at, port.size(), mask);
    }
    return text;
}

// Line `index` (0-based) of the text, "(end of output)" past its last line;
// a last line without its line end is shown with "(no line end)".
std::string LineAt(const std::string& text, size_t index)
{
    size_t start = 0;
    for (size_t i = 0; i < index; ++i)
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            return "(end of output)";
        }
        start = end + 1;
    }
    if (start >= text.size())
    {
        return "(end of output)";
    }
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
    {
        return "\"" + text.substr(start) + "\" (no line end)";
    }
    return "\"" + text.substr(start, end - start) + "\"";
}

// The text with a line end after a last line that lacks one, so the next
// marker starts a line of its own (the differing line tells of the lack).
std::string AsBlock(const std::string& text)
{
    if (!text.empty() && text.back() != '\n')
    {
        return text + "\n";
    }
    return text;
}

size_t FirstDifferingLine(const std::string& a, const std::string& b)
{
    size_t line = 0;
    for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    {
        if (a[i] == '\n')
        {
            ++line;
        }
    }
    return line;
}

// Called only for texts that differ, so when the actual one is empty the expected one is not.
void Describe(std::ostringstream& message, const char* stream, const std::string& actual,
              const std::string& expected)
{
    if (actual.empty())
    {
        message << stream << " is empty where text was expected\n";
    }
    else
    {
        size_t line = FirstDifferingLine(actual, expected);
        message << stream << " differs first at line " << (line + 1) << ":\n"
                << "  expected: " << LineAt(expected, line) << "\n"
                << "  actual:   " << LineAt(actual, line) << "\n";
    }
    message << "--- expected " << stream << " ---\n"
            << AsBlock(expected) << "--- actual " << stream << " ---\n"
            << AsBlock(actual) << "--- end of " << stream << " ---\n";
}

std::string StatusText(int status)
{
    std::ostringstream text;
    text << status;
    // 139 is shown with signal 11; 128 itself names no signal and stays a plain number.
    if (status > kSignalStatusBase)
    {
        const char* name = strsignal(status - kSignalStatusBase);
        text << " (killed by signal " << (status - kSignalStatusBase) << ", "
             << (name != nullptr ? name : "unknown") << ")";
    }
    return text.str();
}
} // namespace

::testing::AssertionResult Matches(const RunResult& run, const Expected& expected,
                                   const std::string& port)
{
    const std::string out = Masked(run.out, port);
    const std::string err = Masked(run.err, port);
    const std::string expectedOut = Masked(expected.out, port);
    const std::string expectedErr = Masked(expected.err, port);
    std::ostringstream message;
    bool failed = false;
    // Fails the run even when its output and status are as expected. The later checks still run,
    // so one failure shows all that differs.
    if (run.timedOut)
    {
        message << "the run timed out after " << run.seconds << " s and was killed\n";
        failed = true;
    }
    if (run.status != expected.status)
    {
        message << "exit status " << StatusText(run.status) << ", expected "
                << StatusText(expected.status) << "\n";
        failed = true;
    }
    if (out != expectedOut)
    {
        Describe(message, "stdout", out, expectedOut);
        failed = true;
    }
    if (err != expectedErr)
    {
        Describe(message, "stderr", err, expectedErr);
        failed = true;
    }
    if (failed)
    {
        return ::testing::AssertionFailure() << "\n" << message.str();
    }
    return ::testing::AssertionSuccess();
}
} // namespace e2e
