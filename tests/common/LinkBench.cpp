// SPDX-License-Identifier: Apache-2.0
// Figures for the link: CRC throughput of the table-driven register against
// the bit-serial form, and how many bytes per second the receiver takes in
// through a pseudo-terminal (one read per byte) compared with the fastest
// line rate. Not a test: it only prints.
#include "CrcReference.h"
#include "PtyLink.h"
#include "common/CRC.h"
#include "common/SerialProtocol.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void CrcFigures()
{
    // Frame-sized pieces, as the link computes them.
    const size_t kFrame = 36;
    const size_t kFrames = 2000000;
    uint8_t data[kFrame];
    for (size_t i = 0; i < kFrame; ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);

    unsigned sink = 0;
    auto start = std::chrono::steady_clock::now();
    for (size_t f = 0; f < kFrames; ++f)
    {
        data[0] = static_cast<uint8_t>(f);
        sink += CRC::Compute(data, kFrame);
    }
    double table = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (size_t f = 0; f < kFrames; ++f)
    {
        data[0] = static_cast<uint8_t>(f);
        sink += ShiftInReference(data, kFrame);
    }
    double serial = Seconds(start);
    double megabytes = kFrame * kFrames / 1e6;
    printf("CRC over %zu frames of %zu bytes (check %u)\n", kFrames, kFrame, sink & 0xFF);
    printf("  table-driven: %8.1f MB/s  %6.1f ns/frame\n", megabytes / table,
           table / kFrames * 1e9);
    printf("  bit-serial:   %8.1f MB/s  %6.1f ns/frame\n", megabytes / serial,
           serial / kFrames * 1e9);
    printf("  speed-up:     %8.1fx\n", serial / table);
}

// A device that only sends: data-change notifications back to back.
void ReceiverFigures()
{
    const int kPackets = 20000;
    PtyPair pty;
    SerialProtocol link;
    if (!link.Connect(pty.path.c_str(), 4000000))
        return;
    int received = 0;
    link.RegisterDataCallback([](uint8_t, int, uint8_t, unsigned long, uint8_t*, void* context)
                              { ++*static_cast<int*>(context); },
                              &received);
    Bytes frame = Frame(Concat({{'D', 0x05, 0x00, 0x62, 0x01}, Bytes(8, 0x11)}));
    Bytes burst;
    for (int i = 0; i < 100; ++i)
        burst.insert(burst.end(), frame.begin(), frame.end());
    std::thread device(
        [&]()
        {
            for (int i = 0; i < kPackets / 100; ++i)
                if (write(pty.master, burst.data(), burst.size()) != ssize_t(burst.size()))
                    return;
        });
    auto start = std::chrono::steady_clock::now();
    while (received < kPackets && Seconds(start) < 30)
        link.Process();
    double elapsed = Seconds(start);
    device.join();
    double bytesPerSecond = received * double(frame.size()) / elapsed;
    printf("Receiver through a pseudo-terminal, %zu-byte frames\n", frame.size());
    printf("  %d packets in %.3f s: %.0f bytes/s, %.2f us/byte\n", received, elapsed,
           bytesPerSecond, elapsed / (received * double(frame.size())) * 1e6);
    // 10 bits per byte on the line (start, 8 data, stop).
    for (double rate : {921600.0, 4000000.0})
        printf("  line at %7.0f bit/s carries %6.0f bytes/s: %.1fx headroom\n", rate, rate / 10,
               bytesPerSecond / (rate / 10));
}
} // namespace

int main()
{
    CrcFigures();
    ReceiverFigures();
    return 0;
}
