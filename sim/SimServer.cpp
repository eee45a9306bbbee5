// SPDX-License-Identifier: Apache-2.0
#include "sim/SimServer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace
{
constexpr uint64_t kNsPerMs = 1000000ull;
constexpr uint64_t kNsPerUs = 1000ull;
constexpr uint64_t kBitsPerByte = 10; // start bit, 8 data bits, stop bit
constexpr uint64_t kIdleWaitNs = 1000ull * kNsPerMs;
constexpr uint64_t kHangupLingerNs = 500ull * kNsPerMs;
constexpr uint64_t kHangupPollNs = 5ull * kNsPerMs;
constexpr size_t kReadChunk = 4096;
// What one USB full-speed packet of a serial bridge carries to the host: 64
// bytes, less the bridge's two status bytes.
constexpr size_t kUsbPacketPayload = 62;
constexpr uint32_t kUsbLatencyMaxMs = 255; // the largest timer a bridge takes

uint64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

double WallSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct BaudName
{
    speed_t code;
    uint32_t rate;
};
const BaudName kBauds[] = {
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};
} // namespace

bool SimLink_ApplyLine(SimLinkConfig* config, const SimWords& words, std::string* error)
{
    const std::string what = words.size() > 1 ? words[1] : "";
    uint32_t v = 0;
    if (what == "bitrate" && words.size() == 3)
    {
        if (words[2] == "port")
        {
            config->portRate = true;
            return true;
        }
        if (SimScenario_Number(words[2], 100000000, &v))
        {
            config->bitrate = v;
            config->portRate = false;
            return true;
        }
    }
    else if (what == "exclusive" && words.size() == 3 && words[2] == "kept")
    {
        config->keepExclusive = true;
        return true;
    }
    else if (what == "turnaround-us" && words.size() == 3 &&
             SimScenario_Number(words[2], 60000000, &v))
    {
        config->turnaroundUs = v;
        return true;
    }
    else if (what == "slow" && words.size() == 3 && SimScenario_Number(words[2], 60000, &v))
    {
        config->turnaroundUs = v * 1000;
        return true;
    }
    else if (what == "usb-latency-ms" && words.size() == 3 &&
             SimScenario_Number(words[2], kUsbLatencyMaxMs, &v))
    {
        config->usbLatencyMs = v;
        return true;
    }
    else if (what == "hangup" && words.size() == 4 && words[2] == "after" &&
             SimScenario_Number(words[3], 0xFFFFFFFFu, &v) && v > 0)
    {
        config->hangupAfter = v;
        return true;
    }
    else
    {
        static const struct
        {
            const char* name;
            SimLinkFault::Kind kind;
        } kKinds[] = {{"noise", SimLinkFault::NOISE},
                      {"crc", SimLinkFault::CRC},
                      {"drop", SimLinkFault::DROP},
                      {"cut", SimLinkFault::CUT}};
        for (const auto& kind : kKinds)
        {
            if (what != kind.name)
            {
                continue;
            }
            SimLinkFault fault;
            fault.kind = kind.kind;
            if (words.size() < 4 || (words[2] != "at" && words[2] != "every") ||
                !SimScenario_Number(words[3], 0xFFFFFFFFu, &v) || v == 0)
            {
                break;
            }
            (words[2] == "at" ? fault.at : fault.every) = v;
            if (fault.kind == SimLinkFault::NOISE)
            {
                if (!SimScenario_Bytes(words, 4, words.size(), &fault.bytes))
                {
                    break;
                }
                if (fault.bytes.empty())
                {
                    fault.bytes = {0x00, 0x5A};
                }
            }
            else if (words.size() != 4)
            {
                break;
            }
            config->faults.push_back(fault);
            return true;
        }
    }
    *error = "bad link setting (see VORAsim --help)";
    return false;
}

SimServer::SimServer(SimDevice* dev, SimTrace* log, const SimLinkConfig& config)
    : device(dev), trace(log), link(config), master(-1), slave(-1), watch(-1), clients(0),
      hungUp(false), startNs(MonotonicNs()), lastInNs(0), lastOutNs(0), sentPackets(0),
      receivedPackets(0), batchStartNs(0), batchBytes(0)
{
    device->SetSend(&SimServer::SendThunk, this);
    device->SetCan(&SimServer::CanThunk, this);
    device->SetHangUp(&SimServer::HangUpThunk, this);
}

SimServer::~SimServer()
{
    if (watch >= 0)
    {
        close(watch);
    }
    if (slave >= 0)
    {
        close(slave);
    }
    if (master >= 0)
    {
        close(master);
    }
}

uint64_t SimServer::NowNs() const
{
    return MonotonicNs() - startNs;
}

double SimServer::Seconds() const
{
    return static_cast<double>(NowNs()) / 1e9;
}

bool SimServer::Open(std::string* slavePath, std::string* error)
{
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    {
        *error = std::string("cannot open a pseudo-terminal: ") + strerror(errno);
        return false;
    }
    // Raw from the start, so that nothing is echoed or translated before a
    // program sets the port up itself.
    termios tio;
    if (tcgetattr(slave, &tio) == 0)
    {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B921600);
        cfsetospeed(&tio, B921600);
        tcsetattr(slave, TCSANOW, &tio);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    path = ptsname(master) != nullptr ? ptsname(master) : "";
    // Programs opening and closing the port show up as open and close events
    // of its device file; our own descriptor was opened before the watch.
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE) < 0)
    {
        close(watch);
        watch = -1;
    }
    if (watch < 0)
    {
        // Without open events every byte is taken as coming from a program.
        clients = 1;
        device->Connected(NowNs() / kNsPerMs);
    }
    *slavePath = path;
    return true;
}

void SimServer::SendThunk(void* ctx, const uint8_t* data, size_t length, bool raw)
{
    static_cast<SimServer*>(ctx)->Send(data, length, raw);
}

void SimServer::CanThunk(void* ctx, uint32_t id, const uint8_t* data, size_t length)
{
    static_cast<SimServer*>(ctx)->trace->Can(WallSeconds(), id, data, length);
}

void SimServer::HangUpThunk(void* ctx)
{
    static_cast<SimServer*>(ctx)->HangUp();
}

void SimServer::HangUp()
{
    if (!hungUp)
    {
        trace->Event(Seconds(), false, "hangup", nullptr, 0);
        hungUp = true;
    }
}

uint64_t SimServer::ByteNs() const
{
    uint32_t rate = link.bitrate;
    if (link.portRate)
    {
        termios tio;
        if (tcgetattr(slave, &tio) == 0)
        {
            speed_t code = cfgetospeed(&tio);
            for (const BaudName& baud : kBauds)
            {
                if (baud.code == code)
                {
                    rate = baud.rate;
                }
            }
        }
    }
    return rate == 0 ? 0 : kBitsPerByte * 1000000000ull / rate;
}

void SimServer::Send(const uint8_t* data, size_t length, bool raw)
{
    if (clients == 0 || hungUp)
    {
        return;
    }
    if (raw)
    {
        trace->Event(Seconds(), false, "raw", data, length);
        Queue(data, length);
        return;
    }
    uint8_t frame[255 + SIM_FRAME_OVERHEAD];
    size_t frameLength = SimFrame_Build(data, std::min<size_t>(length, 255), frame);
    trace->Packet(Seconds(), false, data, length);
    ++sentPackets;
    for (const SimLinkFault& fault : link.faults)
    {
        bool hit = fault.at != 0 ? sentPackets == fault.at : sentPackets % fault.every == 0;
        if (!hit)
        {
            continue;
        }
        switch (fault.kind)
        {
            case SimLinkFault::NOISE:
                trace->Event(Seconds(), false, "noise", fault.bytes.data(), fault.bytes.size());
                Queue(fault.bytes.data(), fault.bytes.size());
                break;
            case SimLinkFault::CRC:
                frame[frameLength - 2] ^= 0xFF;
                trace->Event(Seconds(), false, "crc-damaged", frame, frameLength);
                break;
            case SimLinkFault::DROP:
                if (frameLength > 4)
                {
                    // A payload byte goes missing on the wire.
                    memmove(frame + 3, frame + 4, frameLength - 4);
                    --frameLength;
                }
                trace->Event(Seconds(), false, "byte-dropped", frame, frameLength);
                break;
            case SimLinkFault::CUT:
                frameLength /= 2;
                trace->Event(Seconds(), false, "cut", frame, frameLength);
                break;
        }
    }
    Queue(frame, frameLength);
}

void SimServer::Queue(const uint8_t* data, size_t length)
{
    uint64_t now = NowNs();
    uint64_t byteNs = ByteNs();
    uint64_t at = std::max(lastOutNs, now + link.turnaroundUs * kNsPerUs);
    for (size_t i = 0; i < length; ++i)
    {
        at += byteNs;
        Deliver(data[i], at);
    }
    lastOutNs = at;
}

// A USB serial bridge collects what comes off the wire and passes it on in
// one USB packet when its latency timer, started by the first byte of the
// batch, runs out, or at once when the packet is full. Bytes come in wire
// order, so the batches' release times never go backwards.
void SimServer::Deliver(uint8_t byte, uint64_t wireNs)
{
    if (link.usbLatencyMs == 0)
    {
        output.push_back(Timed{byte, wireNs});
        return;
    }
    const uint64_t latencyNs = link.usbLatencyMs * kNsPerMs;
    if (batchBytes > 0 && wireNs >= batchStartNs + latencyNs)
    {
        batchBytes = 0; // that batch went out before this byte arrived
    }
    if (batchBytes == 0)
    {
        batchStartNs = wireNs;
    }
    output.push_back(Timed{byte, batchStartNs + latencyNs});
    if (++batchBytes == kUsbPacketPayload)
    {
        // None of the batch is due before its timer, so all of it still waits.
        for (size_t i = 0; i < batchBytes; ++i)
        {
            output[output.size() - 1 - i].dueNs = wireNs;
        }
        batchBytes = 0;
    }
}

void SimServer::OnConnect()
{
    receiver.Reset();
    input.clear();
    input.swap(carried);
    output.clear();
    sentPackets = 0;
    receivedPackets = 0;
    lastInNs = 0;
    lastOutNs = 0;
    batchBytes = 0;
    trace->Event(Seconds(), true, "connect", nullptr, 0);
    device->Connected(NowNs() / kNsPerMs);
}

void SimServer::OnDisconnect()
{
    trace->Event(Seconds(), true, "disconnect", nullptr, 0);
    device->Disconnected();
    output.clear();
    input.clear();
    receiver.Reset();
    batchBytes = 0;
    // Our own descriptor keeps the terminal alive between programs, so an
    // exclusive mode that a program left behind (killed before it could
    // clear it) would lock every later program of another user out; unless
    // the scenario asks for a line whose holder keeps it, to show it.
    if (!link.keepExclusive)
    {
        ioctl(slave, TIOCNXCL);
    }
    // What the device sent and nobody read stays behind in the terminal; the
    // next program must not find it. (What a next program has already sent
    // travels the other way and stays.)
    tcflush(slave, TCIFLUSH);
}

void SimServer::TakeWatchEvents(std::vector<bool>* opens)
{
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(watch, buffer, sizeof buffer)) > 0)
    {
        for (char* p = buffer; p < buffer + got;)
        {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(p);
            if (event->mask & (IN_OPEN | IN_CLOSE))
            {
                opens->push_back((event->mask & IN_OPEN) != 0);
            }
            p += sizeof(inotify_event) + event->len;
        }
    }
}

void SimServer::ReadWatch()
{
    std::vector<bool> opens; // in the order they happened; false: a close
    TakeWatchEvents(&opens);
    for (size_t i = 0; i < opens.size(); ++i)
    {
        if (opens[i])
        {
            if (clients++ == 0)
            {
                OnConnect();
            }
            continue;
        }
        if (clients == 0)
        {
            continue;
        }
        if (clients == 1 && std::find(opens.begin() + i, opens.end(), true) == opens.end())
        {
            // The last program goes and no other has come: what it wrote
            // before its close still waits in the terminal, on its way to the
            // device as a UART sends what its queue holds, and the device
            // takes it. Unless a program opened the port meanwhile: then it
            // may be the new program's, and is left for it.
            ReadMaster(NowNs());
            TakeWatchEvents(&opens);
            if (std::find(opens.begin() + i, opens.end(), true) == opens.end())
            {
                FeedDue(UINT64_MAX);
            }
            else
            {
                carried.swap(input);
            }
        }
        if (--clients == 0)
        {
            OnDisconnect();
        }
    }
}

void SimServer::ReadMaster(uint64_t nowNs)
{
    uint8_t buffer[kReadChunk];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0)
    {
        return;
    }
    if (clients == 0)
    {
        return; // written before an open we have not seen yet cannot happen; drop
    }
    uint64_t byteNs = ByteNs();
    uint64_t at = std::max(lastInNs, nowNs);
    for (ssize_t i = 0; i < got; ++i)
    {
        at += byteNs;
        input.push_back(Timed{buffer[i], at});
    }
    lastInNs = at;
}

void SimServer::FeedDue(uint64_t nowNs)
{
    while (!input.empty() && input.front().dueNs <= nowNs && !hungUp)
    {
        uint8_t byte = input.front().byte;
        input.pop_front();
        SimFrameEvent event = receiver.Feed(byte);
        if (event == SIM_FRAME_PACKET)
        {
            trace->Packet(Seconds(), true, receiver.Payload(), receiver.Length());
            ++receivedPackets;
            if (link.hangupAfter != 0 && receivedPackets >= link.hangupAfter)
            {
                HangUp();
                return;
            }
            device->HandlePacket(receiver.Payload(), receiver.Length(), nowNs / kNsPerMs);
        }
        else if (event == SIM_FRAME_BAD_CRC)
        {
            trace->Event(Seconds(), true, "bad-crc", receiver.Payload(), receiver.Length());
        }
        else if (event == SIM_FRAME_DROPPED)
        {
            trace->Event(Seconds(), true, "dropped", nullptr, 0);
        }
    }
}

void SimServer::WriteDue(uint64_t nowNs)
{
    uint8_t buffer[kReadChunk];
    size_t count = 0;
    while (count < output.size() && count < sizeof buffer && output[count].dueNs <= nowNs)
    {
        buffer[count] = output[count].byte;
        ++count;
    }
    if (count == 0)
    {
        return;
    }
    ssize_t written = write(master, buffer, count);
    if (written > 0)
    {
        output.erase(output.begin(), output.begin() + written);
    }
}

// Closing the pty master hangs up the slave and drops what its reader has not
// taken yet, so the answers sent before a hang-up are given a moment to be read.
void SimServer::LingerUntilRead()
{
    const uint64_t giveUp = NowNs() + kHangupLingerNs;
    do
    {
        timespec pause{0, static_cast<long>(kHangupPollNs)};
        nanosleep(&pause, nullptr);
        int waiting = 0;
        if (slave < 0 || ioctl(slave, FIONREAD, &waiting) != 0 || waiting == 0)
        {
            return;
        }
    } while (NowNs() < giveUp);
}

void SimServer::Run(volatile sig_atomic_t* stop)
{
    sigset_t blocked;
    sigset_t waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    while (!*stop && !hungUp)
    {
        uint64_t now = NowNs();
        FeedDue(now);
        uint64_t nextMs = device->Poll(now / kNsPerMs);
        // What the device sent before the hang-up still goes out.
        WriteDue(hungUp ? UINT64_MAX : now);
        if (hungUp)
        {
            LingerUntilRead();
            break;
        }
        uint64_t wake = now + kIdleWaitNs;
        if (nextMs != UINT64_MAX)
        {
            wake = std::min(wake, nextMs * kNsPerMs);
        }
        if (!input.empty())
        {
            wake = std::min(wake, input.front().dueNs);
        }
        bool outputDue = !output.empty() && output.front().dueNs <= now;
        if (!output.empty() && !outputDue)
        {
            wake = std::min(wake, output.front().dueNs);
        }
        pollfd fds[2] = {{master, static_cast<short>(POLLIN | (outputDue ? POLLOUT : 0)), 0},
                         {watch, POLLIN, 0}};
        uint64_t waitNs = wake > now ? wake - now : 0;
        timespec timeout{static_cast<time_t>(waitNs / 1000000000ull),
                         static_cast<long>(waitNs % 1000000000ull)};
        int ready = ppoll(fds, watch >= 0 ? 2 : 1, &timeout, &waiting);
        if (ready <= 0)
        {
            continue;
        }
        now = NowNs();
        if (watch >= 0 && (fds[1].revents & POLLIN))
        {
            ReadWatch();
        }
        if (fds[0].revents & POLLIN)
        {
            ReadMaster(now);
        }
    }
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
}
