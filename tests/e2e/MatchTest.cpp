// SPDX-License-Identifier: Apache-2.0
// The shared end-to-end check must refuse every run that is not exactly the
// expected one, and say what differs.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Feeds made-up run results to e2e::Matches, without starting a program, and checks both its
// verdict and its message. Result builds the runs, the table in the first test pairs them with
// expectations, and one loop judges them all. The second test covers the call without a port.
const char* const kPort = "/dev/pts/7";

e2e::RunResult Result(const std::string& out, const std::string& err, int status,
                      bool timedOut = false)
{
    // The 0.5 s shows up only in the message of a timed-out run.
    return e2e::RunResult{out, err, status, timedOut, 0.5, 0.0};
}

// One made-up run, what is expected of it and the verdict Matches must give.
struct Case
{
    const char* what;
    e2e::RunResult run;
    e2e::Expected expected;
    bool matches;
    const char* said; // part of the failure message
};

TEST(Matches, OnlyTheExactRunPasses)
{
    const std::string report = "Connected to /dev/pts/7\nHardware: Tesserae\n";
    // Most cases differ from their expectation in one respect, so a failure points at one check.
    // In the time-out case output and status 137 agree on both sides, leaving the flag alone to
    // refuse it. The crash case stops its text at "signal 11", as the signal's name comes from the
    // C library.
    const std::vector<Case> cases = {
        {"exact", Result(report, "", 0), {report, "", 0}, true, ""},
        {"port masked on both sides",
         Result(report, "", 0),
         {"Connected to <port>\nHardware: Tesserae\n", "", 0},
         true,
         ""},
        {"crash after the output",
         Result(report, "", 139),
         {report, "", 0},
         false,
         "exit status 139 (killed by signal 11"},
        {"expected text cut short",
         Result(report, "", 0),
         {"Connected to <port>\nHardware: Tesse", "", 0},
         false,
         "line 2"},
        {"nothing printed",
         Result("", "", 0),
         {report, "", 0},
         false,
         "stdout is empty where text was expected"},
        {"unexpected error text",
         Result(report, "warning\n", 0),
         {report, "", 0},
         false,
         "stderr differs first at line 1"},
        {"missing line end", Result("Done", "", 0), {"Done\n", "", 0}, false, "(no line end)"},
        {"extra line",
         Result("Done\nmore\n", "", 0),
         {"Done\n", "", 0},
         false,
         "expected: (end of output)"},
        {"timed out", Result("", "", 137, true), {"", "", 137}, false, "timed out"},
    };
    for (const Case& c : cases)
    {
        // Names the case in a failure, since all cases share the same two checks.
        SCOPED_TRACE(c.what);
        ::testing::AssertionResult result = e2e::Matches(c.run, c.expected, kPort);
        EXPECT_EQ(c.matches, static_cast<bool>(result)) << result.message();
        EXPECT_NE(std::string::npos, std::string(result.message()).find(c.said))
            << result.message();
    }
}

// With the port left out, Masked returns its text unchanged, so "<port>" is compared literally
// with the real name and must fail.
TEST(Matches, WithoutAPortNothingIsMasked)
{
    EXPECT_FALSE(
        e2e::Matches(Result("Connected to /dev/pts/7\n", "", 0), {"Connected to <port>\n", "", 0}));
}
} // namespace
