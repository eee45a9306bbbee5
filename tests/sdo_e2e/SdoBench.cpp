// SPDX-License-Identifier: Apache-2.0
// Figures of the SDO client over the link against VORAsim (unpaced
// pseudo-terminal): time per transfer and throughput for each transfer
// type, and the cost of one client poll. Prints figures; never fails.
#include "common/SerialProtocol.h"

#include "tests/e2e/E2eHarness.h"

#include <stdio.h>
#include <sys/time.h>

#include <string>
#include <vector>

namespace
{
// Times SDO transfers between a live client and a simulated node, then the cost of an idle client.
// main scripts the node's objects, connects the link and registers OnComplete; Measure then starts
// one transfer at a time and Finish pumps the link until the callback has fired. The callback and
// Finish share two file-level variables, so transfers must not overlap.
const uint8_t kNode = 5;
// Objects of 4, 28 and 4096 bytes.
uint16_t ObjectOf(size_t size)
{
    return size == 4 ? 0x2001 : size == 28 ? 0x2002 : 0x2000;
}

double Now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

int completions = 0;
uint32_t lastStatus = 0;

void OnComplete(uint8_t, uint32_t status)
{
    ++completions;
    lastStatus = status;
}

bool Finish(SerialProtocol& link)
{
    double end = Now() + 30;
    // OnComplete can run only while something pumps the link, so this loop both drives the
    // transfer and waits for it, for 30 s at most.
    while (completions == 0 && Now() < end)
        link.Process();
    bool ok = completions == 1 && lastStatus == 1;
    // Cleared for the next transfer; a leftover count would end its wait at once.
    completions = 0;
    return ok;
}

void Measure(SerialProtocol& link, const char* what, size_t size, bool write, int rounds)
{
    std::vector<uint8_t> buffer(size ? size : 1, 0x5A);
    double start = Now();
    int good = 0;
    for (int i = 0; i < rounds; ++i)
    {
        unsigned long length = size;
        unsigned long started =
            write ? link.WriteRemoteODExtended(kNode, ObjectOf(size), 0, size, buffer.data())
                  : link.ReadRemoteODExtended(kNode, ObjectOf(size), 0, &length, buffer.data());
        // A transfer that did not start skips Finish, which would otherwise wait out its 30 s.
        if (started == 0 && Finish(link))
            ++good;
    }
    double seconds = Now() - start;
    // Failed rounds count in both averages: 50 rounds of 4 bytes in 0.1 s print 2.00 ms and 2000
    // bytes/s, however many succeeded.
    printf("%-28s %6zu bytes  %4d/%d ok  %8.2f ms per transfer  %9.0f bytes/s\n", what, size, good,
           rounds, seconds * 1000 / rounds, size * rounds / seconds);
}

void MeasurePoll()
{
    // A client of its own: with no transfer running, Process would wait for
    // input.
    Timer timer;
    SDOCLNT client(&timer, nullptr, nullptr);
    const int calls = 1000000;
    double start = Now();
    for (int i = 0; i < calls; ++i)
        client.MGR_SDOHandleClient();
    double seconds = Now() - start;
    printf("%-28s %8.1f ns per call (16 idle records)\n", "client poll", seconds * 1e9 / calls);
}
} // namespace

int main()
{
    std::string scenario = "node 5 status 0x05\nnode 5 entry 0x2000 0 bytes ";
    // Two hex digits make a byte, so 4096 bytes take 8192 digits.
    scenario += std::string(2 * 4096, '0') + "\n";
    scenario += "node 5 entry 0x2001 0 bytes 01020304\n";
    scenario += "node 5 entry 0x2002 0 bytes " + std::string(2 * 28, '1') + "\n";
    e2e::Sim sim;
    if (!sim.Start(scenario))
    {
        fprintf(stderr, "simulator did not start: %s\n", sim.Errors().c_str());
        return 1;
    }
    SerialProtocol link;
    if (!link.Connect(sim.Port().c_str(), 921600))
        return 1;
    link.RegisterSDORequestCallbacks(&OnComplete);

    Measure(link, "write, expedited", 4, true, 50);
    Measure(link, "write, segmented", 28, true, 50);
    Measure(link, "write, block", 4096, true, 3);
    Measure(link, "read, expedited", 4, false, 50);
    Measure(link, "read, segmented", 28, false, 50);
    Measure(link, "read, block", 4096, false, 10);
    MeasurePoll();
    return 0;
}
