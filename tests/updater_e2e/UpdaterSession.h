// SPDX-License-Identifier: Apache-2.0
// One simulated device and the updater run against it, with the texts of
// the device report that most runs print.
#ifndef VORA_TESTS_UPDATER_E2E_UPDATERSESSION_H
#define VORA_TESTS_UPDATER_E2E_UPDATERSESSION_H

#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/E2eHarness.h"

namespace updater_e2e
{

const char Banner[] = "VORAUpdater version 1.13.5535\n";
const char Waiting[] = "Waiting for bootloader to start...\n";

// The stored configuration as the report shows a record whose check byte
// matches.
inline std::string Config(const std::string& nodeId, const std::string& bitrate,
                          const std::string& lss)
{
    return "Stored configuration:\n  Node ID:              " + nodeId +
           "\n  CAN bitrate:          " + bitrate + "\n  LSS:                  " + lss + "\n";
}

inline std::string DefaultConfig()
{
    return Config("default", "default", "disabled");
}

// The simulator's application unless a scenario names another.
const char ManagerApplication[] = "Application found:\n"
                                  "  Type:                 0x02 (Quillon Manager)\n"
                                  "  Version:              1.5\n";

// "Bootloader is running." and the report of the simulator's bootloader.
inline std::string Report(const std::string& config = DefaultConfig(),
                          const std::string& application = ManagerApplication)
{
    return "Bootloader is running.\n"
           "Bootloader version:     1.4\n"
           "Hardware serial number: 565241002411081500001234\n" +
           config + application;
}

// The entry from the application, with the report.
inline std::string Entry(const std::string& config = DefaultConfig(),
                         const std::string& application = ManagerApplication)
{
    return Waiting + Report(config, application);
}

// What a successful programming of `size` bytes prints after the entry.
inline std::string Programmed(unsigned long size)
{
    const unsigned long dots = (size + 991) / 992;
    return "Erasing flash...done.\nProgramming" + std::string(dots, '.') +
           "done.\nUpdate completed.\n";
}

// Deterministic bytes that differ from piece to piece.
inline std::string ImageBytes(size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u ^ seed;
    for (size_t i = 0; i < size; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

inline bool WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        return false;
    }
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

inline std::string ReadFile(const std::string& path)
{
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        return "(no file)";
    }
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
    {
        bytes.append(buffer, got);
    }
    fclose(file);
    return bytes;
}

class UpdaterSession
{
public:
    bool Start(const std::string& scenario, const std::vector<std::string>& simArgs = {})
    {
        return sim.Start(scenario, simArgs);
    }

    // Runs VORAUpdater with the simulator's port ahead of the arguments; the
    // notice line is dropped from the output.
    e2e::RunResult Run(const std::vector<std::string>& args, int timeoutSeconds = 60)
    {
        std::vector<std::string> all = {"-p", sim.Port()};
        all.insert(all.end(), args.begin(), args.end());
        e2e::RunResult result = e2e::Run(e2e::ProgramPath("VORAUpdater"), all, timeoutSeconds);
        result.out = e2e::DropNoticeLine(result.out);
        return result;
    }

    // The whole standard output of a run whose commands printed body.
    std::string Framed(const std::string& body, unsigned long baud = 921600) const
    {
        return Connected(baud) + body + "Disconnected from " + sim.Port() + "\n";
    }

    // The output of a run that stopped after its connection.
    std::string Connected(unsigned long baud = 921600) const
    {
        return std::string(Banner) + "Connected to " + sim.Port() + " at " + std::to_string(baud) +
               " bps\n";
    }

    // A file in the simulator's folder holding the bytes; its path.
    std::string Image(const std::string& name, const std::string& bytes) const
    {
        const std::string path = sim.TempDir() + "/" + name;
        return WriteFile(path, bytes) ? path : "(not written)";
    }

    // The reads and writes the updater sent, in order, as payload texts
    // ("52 00 10 00" for a read of [0x1000,0]).
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> requests;
        std::istringstream lines(sim.Trace());
        std::string line;
        while (std::getline(lines, line))
        {
            const size_t bar = line.find(" | ");
            if (bar != std::string::npos && (line.find(" H>D R ") != std::string::npos ||
                                             line.find(" H>D W ") != std::string::npos))
            {
                requests.push_back(line.substr(bar + 3));
            }
        }
        return requests;
    }

    // The requests that begin with the given payload text.
    std::vector<std::string> RequestsTo(const std::string& prefix) const
    {
        std::vector<std::string> matching;
        for (const std::string& request : Requests())
        {
            if (request.compare(0, prefix.size(), prefix) == 0)
            {
                matching.push_back(request);
            }
        }
        return matching;
    }

    e2e::Sim sim;
};

} // namespace updater_e2e

#endif
