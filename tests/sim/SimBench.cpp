// SPDX-License-Identifier: Apache-2.0
// Figures of the simulator's speed: how soon it answers when unpaced, and
// how closely paced transfers follow the wire's limit. Prints figures; it
// passes or fails nothing.
#include "tests/e2e/E2eHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
double Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int OpenPort(const std::string& port)
{
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY);
    termios tio;
    if (fd >= 0 && tcgetattr(fd, &tio) == 0)
    {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// Reads until `count` bytes arrived; false after 5 s.
bool ReadBytes(int fd, size_t count)
{
    unsigned char buffer[4096];
    size_t got = 0;
    double deadline = Now() + 5.0;
    while (got < count && Now() < deadline)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0)
        {
            ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got));
            if (n > 0)
            {
                got += static_cast<size_t>(n);
            }
        }
    }
    return got == count;
}

void Latency()
{
    e2e::Sim sim;
    if (!sim.Start("device type 0x00020191\n"))
    {
        printf("cannot start VORAsim\n");
        return;
    }
    int fd = OpenPort(sim.Port());
    std::vector<unsigned char> request = e2e::Frame({'R', 0x00, 0x10, 0x00});
    const size_t answerBytes = 14; // 'R' answer with 4 data bytes, framed
    std::vector<double> times;
    for (int i = 0; i < 3000; ++i)
    {
        double start = Now();
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
            !ReadBytes(fd, answerBytes))
        {
            printf("exchange %d failed\n", i);
            break;
        }
        times.push_back(Now() - start);
    }
    close(fd);
    std::sort(times.begin(), times.end());
    if (times.empty())
    {
        return;
    }
    printf("unpaced round trip of a local read over the pty (%zu exchanges):\n", times.size());
    printf("  median %.1f us, 90%% %.1f us, 99%% %.1f us (includes both ends' pty and "
           "system-call time)\n",
           times[times.size() / 2] * 1e6, times[times.size() * 9 / 10] * 1e6,
           times[times.size() * 99 / 100] * 1e6);
    // Inside the simulator: from the request's last byte to the answer
    // handed to the port, as the trace stamps them (trace writing included).
    std::vector<double> inside;
    std::string trace = sim.Trace();
    double requestAt = -1;
    size_t at = 0;
    while (at < trace.size())
    {
        size_t end = trace.find('\n', at);
        std::string line = trace.substr(at, end - at);
        at = end == std::string::npos ? trace.size() : end + 1;
        double stamp = atof(line.c_str());
        if (line.find(" H>D R ") != std::string::npos)
        {
            requestAt = stamp;
        }
        else if (line.find(" D>H R ") != std::string::npos && requestAt >= 0)
        {
            inside.push_back(stamp - requestAt);
            requestAt = -1;
        }
    }
    std::sort(inside.begin(), inside.end());
    if (!inside.empty())
    {
        printf("  inside VORAsim, request complete to answer queued: median %.1f us, 99%% %.1f "
               "us\n",
               inside[inside.size() / 2] * 1e6, inside[inside.size() * 99 / 100] * 1e6);
    }
}

void Paced(unsigned bitrate, int exchanges)
{
    e2e::Sim sim;
    if (!sim.Start("device type 0x00020191\n",
                   {"--trace", "/dev/null", "--bitrate", std::to_string(bitrate)}))
    {
        printf("cannot start VORAsim\n");
        return;
    }
    int fd = OpenPort(sim.Port());
    // The longest local write: 31 data bytes to a byte string entry.
    std::vector<unsigned char> payload{'W', 0x00, 0x20, 0x01};
    payload.insert(payload.end(), 31, 0x55);
    std::vector<unsigned char> request = e2e::Frame(payload);
    const size_t answerBytes = 10; // 'W' answer, framed
    double start = Now();
    for (int i = 0; i < exchanges; ++i)
    {
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
            !ReadBytes(fd, answerBytes))
        {
            printf("exchange %d failed\n", i);
            close(fd);
            return;
        }
    }
    double measured = Now() - start;
    close(fd);
    double wire = exchanges * (request.size() + answerBytes) * 10.0 / bitrate;
    printf("paced at %u bit/s: %d exchanges of %zu + %zu bytes in %.3f s; the wire needs "
           "%.3f s (%.1f%% of measured)\n",
           bitrate, exchanges, request.size(), answerBytes, measured, wire,
           100.0 * wire / measured);
}

void PacedStream(unsigned bitrate, int packets)
{
    e2e::Sim sim;
    if (!sim.Start("device type 0x00020191\n",
                   {"--trace", "/dev/null", "--bitrate", std::to_string(bitrate)}))
    {
        return;
    }
    int fd = OpenPort(sim.Port());
    std::vector<unsigned char> burst;
    std::vector<unsigned char> request = e2e::Frame({'R', 0x00, 0x10, 0x00});
    for (int i = 0; i < packets; ++i)
    {
        burst.insert(burst.end(), request.begin(), request.end());
    }
    double start = Now();
    size_t sent = 0;
    while (sent < burst.size())
    {
        ssize_t n = write(fd, burst.data() + sent, burst.size() - sent);
        if (n <= 0)
        {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    bool complete = ReadBytes(fd, static_cast<size_t>(packets) * 14);
    double measured = Now() - start;
    close(fd);
    // Requests come in back to back; the answers follow each as it completes,
    // so the answer stream (14 bytes each, 8 bytes in) sets the pace.
    double wire = (8.0 + static_cast<double>(packets) * 14.0) * 10.0 / bitrate;
    printf("paced stream at %u bit/s: %d requests sent at once, all answers %s after %.3f s; "
           "answer stream on the wire: %.3f s (%.1f%%)\n",
           bitrate, packets, complete ? "in" : "NOT in", measured, wire, 100.0 * wire / measured);
    // The pacing check: a stream this long hides the per-packet latency, so
    // the time should be the wire's within a few percent.
    const double tolerance = 0.05;
    printf("  pacing %s: %.1f%% off the wire time (tolerance %.0f%%)\n",
           complete && measured >= wire * (1.0 - tolerance) && measured <= wire * (1.0 + tolerance)
               ? "accurate"
               : "NOT accurate",
           100.0 * (measured - wire) / wire, 100.0 * tolerance);
}
} // namespace

int main()
{
    Latency();
    Paced(921600, 200);
    Paced(4000000, 1000);
    PacedStream(921600, 500);
    PacedStream(4000000, 2000);
    return 0;
}
