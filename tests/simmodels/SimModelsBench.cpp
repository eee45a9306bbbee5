// SPDX-License-Identifier: Apache-2.0
// Handling cost of the simulator's models per request, so that a benchmark
// of the programs can tell the device's share from the link's. Prints
// figures; it judges nothing.
#include "common/Unlock.h"
#include "sim/SimBootloader.h"
#include "sim/SimSdoServer.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
// Times two simulated device models in-process, with no link between caller and model. The SDO
// server gets its objects and its outgoing frames through the free functions Read, Write and Send,
// which do almost nothing, so the figures are mostly the model's own work. The bootloader is
// driven through direct object writes, once without a folder and once with a temporary one. Each
// run takes a start time, loops over requests and hands the elapsed seconds to Report.
double Seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::vector<uint8_t> g_object(900, 0x5A);
size_t g_frames = 0;

uint32_t Read(void*, uint8_t, uint16_t, uint8_t subIndex, std::vector<uint8_t>* value)
{
    // Sub-index 1 gives 4 bytes, which fit an expedited answer; others give all 900, enough for a
    // block transfer.
    value->assign(g_object.begin(), g_object.begin() + (subIndex == 1 ? 4 : 900));
    return 0;
}

uint32_t Write(void*, uint8_t, uint16_t, uint8_t, const uint8_t*, size_t)
{
    return 0;
}

void Send(void*, uint8_t, const uint8_t*)
{
    ++g_frames;
}

void Report(const char* what, int requests, double seconds)
{
    printf("%-44s %9.2f us per request (%d requests)\n", what, seconds * 1e6 / requests, requests);
}

void BenchSdoServer()
{
    SimSdoServer server(5, &Read, &Write, &Send, nullptr);
    const int rounds = 100000;
    // Index bytes are little-endian: 00 20 is 0x2000, here with sub-index 1.
    const uint8_t expedited[8] = {0x40, 0x00, 0x20, 0x01};
    double start = Seconds();
    for (int i = 0; i < rounds; ++i)
    {
        server.HandleRequest(expedited);
    }
    Report("SDO expedited upload", rounds, Seconds() - start);

    // A block upload of 900 bytes: initiate, start (127 segments), ack (2 segments), ack, end.
    const uint8_t initiate[8] = {0xA0, 0x00, 0x20, 0x02, 0x7F, 0x00};
    const uint8_t begin[8] = {0xA3};
    // 127 segments of 7 bytes carry 889 bytes, so the remaining 11 need the 2 segments that ack2
    // confirms.
    const uint8_t ack127[8] = {0xA2, 0x7F, 0x7F};
    const uint8_t ack2[8] = {0xA2, 0x02, 0x7F};
    const uint8_t end[8] = {0xA1};
    const int blocks = 20000;
    // The expedited loop counted frames through Send too; without the reset they would distort the
    // cost per frame.
    g_frames = 0;
    start = Seconds();
    for (int i = 0; i < blocks; ++i)
    {
        server.HandleRequest(initiate);
        server.HandleRequest(begin);
        server.HandleRequest(ack127);
        server.HandleRequest(ack2);
        server.HandleRequest(end);
    }
    const double elapsed = Seconds() - start;
    Report("SDO block upload of 900 bytes, per request", blocks * 5, elapsed);
    printf("%-44s %9.2f us per frame sent (%zu frames)\n", "", elapsed * 1e6 / g_frames, g_frames);
}

void BenchBootloader(const char* folder)
{
    SimBootloaderConfig config;
    config.running = true;
    if (folder)
    {
        config.imageFolder = folder;
    }
    SimBootloader boot(config);
    uint16_t nodeError = 0;
    const uint8_t erase = 3;
    // Value 3 clears the program, which has to come before its pieces are written.
    boot.Write(0x1F51, 1, &erase, 1, &nodeError);
    uint8_t piece[31] = {};
    // Integer division gives 8456 whole pieces; the last 8 bytes of 256 KiB are not sent.
    const int pieces = 256 * 1024 / 31;
    double start = Seconds();
    for (int i = 0; i < pieces; ++i)
    {
        boot.Write(0x1F50, 1, piece, sizeof piece, &nodeError);
    }
    Report(folder ? "bootloader piece of 31 bytes, image file kept"
                  : "bootloader piece of 31 bytes, in memory",
           pieces, Seconds() - start);
    if (nodeError != 0)
    {
        printf("unexpected node error 0x%04X\n", nodeError);
    }
}
} // namespace

int main()
{
    BenchSdoServer();
    BenchBootloader(nullptr);
    // mkdtemp overwrites the six X in place, so this must be a writable array.
    char folder[] = "/tmp/simbenchXXXXXX";
    if (mkdtemp(folder))
    {
        BenchBootloader(folder);
        // rmdir removes only an empty directory, so the image has to go first.
        unlink((std::string(folder) + "/program1.bin").c_str());
        rmdir(folder);
    }
    return 0;
}
