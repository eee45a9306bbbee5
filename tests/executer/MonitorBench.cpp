// SPDX-License-Identifier: Apache-2.0
// Figures of the network tool against the simulator: how many notifications
// of a flood the monitor prints, how far it overruns its time, how soon an
// interrupt stops it, and what one request costs. Prints figures; it passes
// or fails nothing.
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/E2eHarness.h"

namespace
{
// Runs the network tool against a fresh simulator for each measurement and prints timings and
// counts. Vora starts the tool on the simulator's port, and the measuring functions work from the
// run time it returns. Flood also compares the tool's output with the simulator's trace, using
// CountLines, which counts a line once however often the text occurs in it. A simulator that does
// not start skips its measurement, and the exit status stays 0.
size_t CountLines(const std::string& text, const std::string& part)
{
    std::istringstream lines(text);
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line))
    {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The port goes in front of the caller's arguments. The default of -1 is for runs that end by
// themselves; the unlimited monitor needs a real interrupt time.
e2e::RunResult Vora(const e2e::Sim& sim, std::vector<std::string> args, int interruptAfterMs = -1)
{
    args.insert(args.begin(), {"-p", sim.Port()});
    return e2e::Run(e2e::ProgramPath("VORA"), args, 60, interruptAfterMs);
}

void Flood(const char* title, const std::vector<std::string>& simArgs)
{
    const int monitorMs = 2000;
    e2e::Sim sim;
    if (!sim.Start("every 1 notify 3 0x6000 1 01 02 03 04\n", simArgs))
    {
        printf("%s: the simulator did not start\n", title);
        return;
    }
    e2e::RunResult run = Vora(sim, {"--limited-monitor", std::to_string(monitorMs)});
    // Read after the tool has ended, so the trace covers the whole run. It is not cut to the
    // monitor's two seconds, so notifications sent outside them count as sent too.
    const size_t sent = CountLines(sim.Trace(), " D>H D ");
    const size_t printed = CountLines(run.out, "{3:6000,01;");
    printf("%s: %zu of %zu notifications printed in a %d ms monitor (%.0f lines/s), "
           "whole run %.3f s\n",
           title, printed, sent, monitorMs, printed * 1000.0 / monitorMs, run.seconds);
}

void InterruptLatency()
{
    const int interruptMs = 500;
    e2e::Sim sim;
    if (!sim.Start(""))
    {
        return;
    }
    double worst = 0.0;
    double total = 0.0;
    const int rounds = 5;
    for (int i = 0; i < rounds; ++i)
    {
        e2e::RunResult run = Vora(sim, {"-m"}, interruptMs);
        // What remains after the planned 500 ms is the delay: a run of 0.512 s counts as 12 ms.
        const double late = run.seconds - interruptMs / 1000.0;
        worst = late > worst ? late : worst;
        total += late;
    }
    printf("Unlimited monitor on a quiet link: run ends %.0f ms (worst %.0f ms) after the "
           "interrupt, over %d runs\n",
           total / rounds * 1000.0, worst * 1000.0, rounds);
}

void RequestCost()
{
    const int reads = 200;
    e2e::Sim sim;
    if (!sim.Start("local 0x2000 1 u32 0x12345678\n"))
    {
        return;
    }
    std::vector<std::string> args;
    for (int i = 0; i < reads; ++i)
    {
        // All reads share one process and one connection, so the cost of starting and connecting
        // is spread over 200 requests. A run of 0.3 s gives 1.5 ms each.
        args.push_back("-r");
        args.push_back("0x2000,1");
    }
    e2e::RunResult run = Vora(sim, args);
    printf("%d local reads in one run: %.3f s, %.2f ms each (unpaced link)\n", reads, run.seconds,
           run.seconds * 1000.0 / reads);
}
} // namespace

int main()
{
    Flood("Flood of 1000 notifications/s, unpaced link", {});
    // Same flood as above with only the link's pace changed, so the two printed lines can be
    // compared directly.
    Flood("Flood of 1000 notifications/s, link paced at 921600 bit/s", {"--bitrate", "port"});
    InterruptLatency();
    RequestCost();
    return 0;
}
