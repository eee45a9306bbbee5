// SPDX-License-Identifier: Apache-2.0
// One simulated device and the network tool run against it: the pieces the
// end-to-end tests of the tool share.
#ifndef VORA_TESTS_TOOL_E2E_TOOLSESSION_H
#define VORA_TESTS_TOOL_E2E_TOOLSESSION_H

#include <string>
#include <vector>

#include "tests/e2e/E2eHarness.h"

namespace tool_e2e
{

const char kBanner[] = "VORA version 1.80.5535\n";

class ToolSession
{
public:
    bool Start(const std::string& scenario, const std::vector<std::string>& simArgs = {})
    {
        return sim.Start(scenario, simArgs);
    }

    // Runs VORA with the simulator's port ahead of the arguments; the notice
    // line is dropped from the output.
    e2e::RunResult Run(const std::vector<std::string>& args, int timeoutSeconds = 60,
                       int interruptAfterMs = -1)
    {
        e2e::RunResult result =
            e2e::Run(e2e::ProgramPath("VORA"), WithPort(args), timeoutSeconds, interruptAfterMs);
        result.out = e2e::DropNoticeLine(result.out);
        return result;
    }

    // The same with one interrupt at each of the given times.
    e2e::RunResult RunInterrupted(const std::vector<std::string>& args,
                                  const std::vector<int>& interruptsAtMs)
    {
        e2e::RunResult result =
            e2e::RunInterrupted(e2e::ProgramPath("VORA"), WithPort(args), 60, interruptsAtMs);
        result.out = e2e::DropNoticeLine(result.out);
        return result;
    }

    // The whole standard output of a run whose commands printed body.
    std::string Framed(const std::string& body, unsigned long baud = 921600) const
    {
        return std::string(kBanner) + "Connected to " + sim.Port() + " at " + std::to_string(baud) +
               " bps\n" + body + "Disconnected from " + sim.Port() + "\n";
    }

    // Payloads of the given type that the tool sent, as "57 01 5F ..." texts.
    std::vector<std::string> Sent(char type) const
    {
        return e2e::TracePayloads(sim.Trace(), "H>D", type);
    }

    e2e::Sim sim;

private:
    std::vector<std::string> WithPort(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all = {"-p", sim.Port()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

} // namespace tool_e2e

#endif
