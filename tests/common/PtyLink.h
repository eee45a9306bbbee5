// SPDX-License-Identifier: Apache-2.0
// Test side of a pseudo-terminal pair: the code under test opens the slave
// by its path, the test plays the device on the master.
#ifndef VORA_TESTS_COMMON_PTYLINK_H
#define VORA_TESTS_COMMON_PTYLINK_H

#include "common/CRC.h"

#include <ctype.h>
#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <stdint.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// Start byte, length, payload, CRC low, CRC high.
inline Bytes Frame(const Bytes& payload)
{
    Bytes frame;
    frame.push_back(0x11);
    frame.push_back(static_cast<uint8_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    uint16_t crc = CRC::Compute(frame.data() + 1, frame.size() - 1);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

inline Bytes Concat(std::vector<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Wall clock in seconds, for the time-out windows.
inline double Now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

// Number of descriptors this process has open.
inline int OpenDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir && readdir(dir))
        ++count;
    if (dir)
        closedir(dir);
    return count;
}

// A case description turned into a test name.
inline std::string Identifier(const char* text)
{
    std::string name;
    for (const char* p = text; *p; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

class PtyPair
{
public:
    PtyPair()
    {
        char name[256] = {0};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
    }
    ~PtyPair()
    {
        CloseMaster();
        if (slave >= 0)
            close(slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    void CloseMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }

    // Writes each byte on its own, the way a slow device would.
    void SendBytewise(const Bytes& bytes) const
    {
        for (uint8_t b : bytes)
        {
            if (write(master, &b, 1) != 1)
                return;
        }
    }

    // Reads up to `count` bytes, giving up after `timeoutMs` of silence.
    Bytes Receive(size_t count, int timeoutMs = 3000) const
    {
        Bytes got;
        while (got.size() < count)
        {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                break;
            uint8_t buffer[64];
            size_t want = count - got.size() < sizeof buffer ? count - got.size() : sizeof buffer;
            ssize_t n = read(master, buffer, want);
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // Everything the host has written and not yet been read.
    Bytes Drain() const { return Receive(4096, 50); }

    int master = -1;
    int slave = -1;
    std::string path;
};

// Plays the device on the master side in its own thread: a list of steps,
// each either waiting for a frame of the host or sending bytes back.
class ScriptedDevice
{
public:
    struct Step
    {
        enum Kind
        {
            Expect, // read `count` bytes (one request frame)
            Send,   // write `bytes` one by one
            Pause,  // wait `count` milliseconds
            HangUp  // close the master side
        } kind;
        size_t count;
        Bytes bytes;
    };

    static Step Expect(size_t count) { return Step{Step::Expect, count, {}}; }
    static Step Send(const Bytes& bytes) { return Step{Step::Send, 0, bytes}; }
    static Step Pause(size_t ms) { return Step{Step::Pause, ms, {}}; }
    static Step HangUp() { return Step{Step::HangUp, 0, {}}; }

    explicit ScriptedDevice(PtyPair& pair) : pty(pair) {}
    ~ScriptedDevice() { Join(); }

    void Run(std::vector<Step> steps)
    {
        worker = std::thread(
            [this, steps]()
            {
                for (const Step& step : steps)
                {
                    if (step.kind == Step::Expect)
                    {
                        Bytes got = pty.Receive(step.count);
                        received.push_back(got);
                        if (got.size() != step.count)
                            return;
                    }
                    else if (step.kind == Step::Send)
                    {
                        pty.SendBytewise(step.bytes);
                    }
                    else if (step.kind == Step::Pause)
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(step.count));
                    }
                    else
                    {
                        pty.CloseMaster();
                    }
                }
            });
    }

    void Join()
    {
        if (worker.joinable())
            worker.join();
    }

    // One entry per Expect step that ran: the bytes the host sent.
    std::vector<Bytes> received;

private:
    PtyPair& pty;
    std::thread worker;
};

#endif
