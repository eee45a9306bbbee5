// SPDX-License-Identifier: Apache-2.0
#include "common/SerialPort_Linux.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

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

// With no bytes for VTIME tenths of a second a read gives up with 0 bytes.
constexpr cc_t kReadTimeoutTenths = 5;

constexpr unsigned long kMillisecondsPerSecond = 1000;
constexpr long kNanosecondsPerMillisecond = 1000000;

int Fail(int fd)
{
    close(fd);
    return SERIAL_PORT_NONE;
}
} // namespace

SerialPort::SerialPort() {}

SerialPort::~SerialPort() {}

int SerialPort::Connect(const char* device, unsigned long baud)
{
    int fd = open(device, O_RDWR | O_NOCTTY | O_SYNC);
    if (fd < 0)
    {
        int error = errno;
        fprintf(stderr, "ERROR: %d opening %s: %s\n", error, device, strerror(error));
        return SERIAL_PORT_NONE;
    }

    struct termios tty;
    memset(&tty, 0, sizeof tty);
    if (tcgetattr(fd, &tty) != 0)
    {
        fprintf(stderr, "ERROR: %d from tcgetattr\n", errno);
        return Fail(fd);
    }

    // The rate is checked only now, so a bad path is reported before a bad rate.
    speed_t speed;
    if (!FindBaudRate(baud, &speed))
    {
        fprintf(stderr, "ERROR: Baudrate %ld is not supported\n", static_cast<long>(baud));
        return Fail(fd);
    }
    cfsetospeed(&tty, speed);
    cfsetispeed(&tty, speed);

    tty.c_cflag = (tty.c_cflag & ~CSIZE) | CS8;
    // Other input flags (IGNPAR, IGNCR, ...) are left as the port had them.
    tty.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | ICRNL | IXON | IXANY | IXOFF);
    tty.c_lflag = 0;
    tty.c_oflag = 0;
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = kReadTimeoutTenths;
    tty.c_cflag |= CLOCAL | CREAD;
    tty.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);

    if (tcsetattr(fd, TCSANOW, &tty) != 0)
    {
        fprintf(stderr, "ERROR: %d from tcsetattr\n", errno);
        return Fail(fd);
    }
    return fd;
}

void SerialPort::Disconnect(int fd)
{
    if (fd != SERIAL_PORT_NONE)
    {
        close(fd);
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
