// SPDX-License-Identifier: Apache-2.0
#include "common/SerialPort_Linux.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "common/PortHints.h"

namespace
{
struct BaudRate
{
    unsigned long rate;
    speed_t constant;
};

const BaudRate kBaudRates[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool FindBaudRate(unsigned long rate, speed_t* constant)
{
    for (const BaudRate& entry : kBaudRates)
    {
        if (entry.rate == rate)
        {
            *constant = entry.constant;
            return true;
        }
    }
    return false;
}

// A read never waits (the descriptor does not block), and a poll wakes as
// soon as VMIN bytes are there; VTIME must be 0 for the terminal to count
// them for poll.
// With VMIN 0 an empty non-blocking read returns 0 bytes, as a hang-up does;
// with 1 it fails with EAGAIN, which tells the two apart.
constexpr cc_t kNoReadTimer = 0;
constexpr cc_t kWakeAtAnyByte = 1;
// The largest count VMIN can hold.
constexpr unsigned long kMaxWakeCount = 255;

// ReadBytes gives up after this much silence.
constexpr int kReadTimeoutMs = 500;

constexpr unsigned long kMillisecondsPerSecond = 1000;
constexpr long kNanosecondsPerMillisecond = 1000000;

// A USB serial bridge holds a short answer back until its latency timer
// runs out (16 ms on FTDI by default); in low-latency mode the driver sets
// the timer to 1 ms. Any user may set this flag.
constexpr int kLowLatencyFlags = ASYNC_LOW_LATENCY;

void ReportInUse(const char* device)
{
    fprintf(stderr, "ERROR: %s is in use by another program\n", device);
}

int SystemControl(void*, int fd, unsigned long request, void* argument)
{
    return ioctl(fd, request, argument);
}
} // namespace

SerialPort::SerialPort()
    : control(&SystemControl), controlContext(nullptr), serialFlagsChanged(false), foundFlags(0),
      settings(), wakeCount(1)
{
}

SerialPort::~SerialPort() {}

void SerialPort::SetControl(SerialPortControl function, void* context)
{
    control = function != nullptr ? function : &SystemControl;
    controlContext = function != nullptr ? context : nullptr;
}

int SerialPort::Control(int fd, unsigned long request, void* argument)
{
    return control(controlContext, fd, request, argument);
}

bool SerialPort::TakeExclusive(int fd, const char* device)
{
    // The lock is what serial terminal programs look for, and it holds for
    // root too; TIOCEXCL keeps out the opens of other users' programs that
    // take no lock. A file system without locks cannot tell, so only a
    // lock held elsewhere is a refusal.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    {
        ReportInUse(device);
        return false;
    }
    Control(fd, TIOCEXCL, nullptr);
    return true;
}

void SerialPort::AskLowLatency(int fd)
{
    serialFlagsChanged = false;
    struct serial_struct serial;
    memset(&serial, 0, sizeof serial);
    // A pseudo-terminal and some drivers have no serial settings; they have
    // no latency timer to shorten either.
    if (Control(fd, TIOCGSERIAL, &serial) != 0 ||
        (serial.flags & kLowLatencyFlags) == kLowLatencyFlags)
    {
        return;
    }
    const int found = serial.flags;
    serial.flags |= kLowLatencyFlags;
    // A driver that refuses keeps its own timer; the link works, only slower.
    if (Control(fd, TIOCSSERIAL, &serial) == 0)
    {
        foundFlags = found;
        serialFlagsChanged = true;
    }
}

void SerialPort::RestoreSerialFlags(int fd)
{
    if (!serialFlagsChanged)
    {
        return;
    }
    serialFlagsChanged = false;
    // Read afresh, so that only the flags go back and nothing else is undone.
    struct serial_struct serial;
    memset(&serial, 0, sizeof serial);
    if (Control(fd, TIOCGSERIAL, &serial) == 0)
    {
        serial.flags = foundFlags;
        Control(fd, TIOCSSERIAL, &serial);
    }
}

void SerialPort::Release(int fd)
{
    RestoreSerialFlags(fd);
    Control(fd, TIOCNXCL, nullptr);
    flock(fd, LOCK_UN);
    close(fd);
}

// A file, a pipe or /dev/null has no line to set; a pseudo-terminal's master
// side has one, but it reads what the program itself would send, and its own
// settings cannot be made raw from here.
bool SerialPort::IsUsableTerminal(int fd, const char* device, struct termios* tty)
{
    if (tcgetattr(fd, tty) != 0)
    {
        const int error = errno;
        if (error == ENOTTY)
        {
            fprintf(stderr, "ERROR: %s is not a terminal, so it cannot be a serial port\n", device);
        }
        else
        {
            fprintf(stderr, "ERROR: %d from tcgetattr: %s\n", error, strerror(error));
        }
        return false;
    }
    // Opening a multiplexer such as /dev/ptmx makes a new pseudo-terminal
    // whose slave goes away with this descriptor, so no slave is worth naming:
    // the right one is the slave that the program holding the master prints.
    unsigned int ptyNumber = 0;
    if (ioctl(fd, TIOCGPTN, &ptyNumber) == 0)
    {
        fprintf(stderr, "ERROR: %s is the master side of a pseudo-terminal, not a serial port\n",
                device);
        return false;
    }
    return true;
}

int SerialPort::Connect(const char* device, unsigned long baud)
{
    // Not blocking: neither the open (a port without carrier would wait for
    // it) nor any read can hold the program.
    int fd = open(device, O_RDWR | O_NOCTTY | O_SYNC | O_NONBLOCK);
    if (fd < 0)
    {
        int error = errno;
        // A terminal in exclusive use refuses the opens of other users'
        // programs with EBUSY: the same case as a lock held elsewhere.
        if (error == EBUSY)
        {
            ReportInUse(device);
        }
        else
        {
            fprintf(stderr, "ERROR: %d opening %s: %s\n", error, device, strerror(error));
            PortHints::AfterOpenFailure(error);
        }
        return SERIAL_PORT_NONE;
    }
    serialFlagsChanged = false;
    // Taken before any setting is touched: a refused run leaves the line of
    // the program that holds it alone.
    if (!TakeExclusive(fd, device))
    {
        close(fd);
        return SERIAL_PORT_NONE;
    }

    struct termios tty;
    memset(&tty, 0, sizeof tty);
    if (!IsUsableTerminal(fd, device, &tty))
    {
        Release(fd);
        return SERIAL_PORT_NONE;
    }

    // The rate is checked only now, so a bad path is reported before a bad rate.
    speed_t speed;
    if (!FindBaudRate(baud, &speed))
    {
        fprintf(stderr, "ERROR: Baudrate %ld is not supported\n", static_cast<long>(baud));
        Release(fd);
        return SERIAL_PORT_NONE;
    }
    cfsetospeed(&tty, speed);
    cfsetispeed(&tty, speed);

    tty.c_cflag = (tty.c_cflag & ~CSIZE) | CS8;
    // Other input flags (IGNPAR, IGNCR, ...) are left as the port had them.
    tty.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | ICRNL | IXON | IXANY | IXOFF);
    tty.c_lflag = 0;
    tty.c_oflag = 0;
    tty.c_cc[VMIN] = kWakeAtAnyByte;
    tty.c_cc[VTIME] = kNoReadTimer;
    tty.c_cflag |= CLOCAL | CREAD;
    tty.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);

    if (tcsetattr(fd, TCSANOW, &tty) != 0)
    {
        const int error = errno;
        fprintf(stderr, "ERROR: %d from tcsetattr: %s\n", error, strerror(error));
        Release(fd);
        return SERIAL_PORT_NONE;
    }
    settings = tty;
    wakeCount = 1;
    AskLowLatency(fd);
    return fd;
}

void SerialPort::Disconnect(int fd)
{
    if (fd != SERIAL_PORT_NONE)
    {
        Release(fd);
    }
}

bool SerialPort::WriteBytes(int fd, const unsigned char* data, unsigned long length,
                            unsigned long* written)
{
    ssize_t result = write(fd, data, length);
    if (result < 0 || static_cast<unsigned long>(result) != length)
    {
        return false;
    }
    if (written != nullptr)
    {
        *written = static_cast<unsigned long>(result);
    }
    return true;
}

bool SerialPort::ReadBytes(int fd, unsigned char* buffer, unsigned long length, unsigned long* got)
{
    short events = 0;
    if (WaitForInput(fd, 1, kReadTimeoutMs, &events) < 0)
    {
        return false;
    }
    unsigned long taken = 0;
    if (!TakeBytes(fd, buffer, length, &taken))
    {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            return false;
        }
        taken = 0; // the quiet line
    }
    if (got != nullptr)
    {
        *got = taken;
    }
    return true;
}

void SerialPort::SetWakeCount(int fd, unsigned long count)
{
    if (count < 1)
    {
        count = 1;
    }
    if (count > kMaxWakeCount)
    {
        count = kMaxWakeCount;
    }
    if (count == wakeCount)
    {
        return;
    }
    struct termios changed = settings;
    changed.c_cc[VMIN] = static_cast<cc_t>(count);
    // Refused, the old count stays; the poll's time-out still bounds the wait.
    if (tcsetattr(fd, TCSANOW, &changed) == 0)
    {
        settings = changed;
        wakeCount = count;
    }
}

int SerialPort::WaitForInput(int fd, unsigned long count, int timeoutMs, short* events)
{
    if (fd < 0)
    {
        errno = EBADF;
        return -1;
    }
    if (timeoutMs > 0)
    {
        SetWakeCount(fd, count);
    }
    struct pollfd port = {fd, POLLIN, 0};
    const int result = poll(&port, 1, timeoutMs);
    *events = result > 0 ? port.revents : 0;
    return result;
}

bool SerialPort::TakeBytes(int fd, unsigned char* buffer, unsigned long length, unsigned long* got)
{
    ssize_t result = read(fd, buffer, length);
    if (result < 0)
    {
        return false;
    }
    if (got != nullptr)
    {
        *got = static_cast<unsigned long>(result);
    }
    return true;
}

void System_Sleep(unsigned long ms)
{
    struct timespec duration;
    duration.tv_sec = static_cast<time_t>(ms / kMillisecondsPerSecond);
    duration.tv_nsec = static_cast<long>(ms % kMillisecondsPerSecond) * kNanosecondsPerMillisecond;
    nanosleep(&duration, nullptr);
}
