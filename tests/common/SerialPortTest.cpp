// SPDX-License-Identifier: Apache-2.0
#include "PtyLink.h"
#include "common/SerialPort_Linux.h"
#include "tests/Emulation.h"
#include "tests/common/PortHintText.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>

#include <string>

namespace
{
// Runs SerialPort against pseudo-terminals, where the test also holds the far end and can inspect
// the line the port configures. Connect hands back a plain descriptor that the caller passes to
// ReadBytes, WriteBytes and finally Disconnect. The connection tests check the termios state left
// on the slave, or the -1 result, exact stderr text and descriptor count after a refusal. The
// later tests move bytes through an open line or force failures with an invalid descriptor and a
// full pipe.
struct Rate
{
    unsigned long rate;
    // What termios should report afterwards. On Linux these constants are codes, so B115200 does
    // not equal 115200.
    speed_t constant;
};

const Rate kRates[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// qemu's user emulation translates the termios rates only up to this one.
const unsigned long kHighestEmulatedRate = 460800;

TEST(SerialPortConnect, EveryListedRateIsSetOnBothDirections)
{
    SerialPort port;
    for (const Rate& r : kRates)
    {
        // The limit itself still runs: 460800 is not above 460800, so under emulation 500000 is
        // the first rate skipped.
        if (RunsEmulated() && r.rate > kHighestEmulatedRate)
        {
            printf("not under emulation: %lu bps (qemu's termios translation knows no rate above "
                   "%lu bps)\n",
                   r.rate, kHighestEmulatedRate);
            continue;
        }
        PtyPair pty;
        int fd = port.Connect(pty.path.c_str(), r.rate);
        ASSERT_GE(fd, 0) << r.rate;
        struct termios tty;
        // Termios settings belong to the terminal, not to a descriptor, so the pair's own slave
        // descriptor shows what Connect set through another one.
        ASSERT_EQ(tcgetattr(pty.slave, &tty), 0);
        EXPECT_EQ(cfgetospeed(&tty), r.constant) << r.rate;
        EXPECT_EQ(cfgetispeed(&tty), r.constant) << r.rate;
        port.Disconnect(fd);
    }
}

TEST(SerialPortConnect, LineBecomesRawAndKeepsWhatItDoesNotOwn)
{
    PtyPair pty;
    struct termios before;
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    // Settings the port must change, and some it must leave alone.
    before.c_iflag |= IGNPAR | IGNCR | ICRNL | IXON | ISTRIP | BRKINT;
    before.c_cflag |= PARENB | PARODD | CSTOPB | CS7;
    before.c_cflag &= ~CLOCAL;
    before.c_oflag |= OPOST | ONLCR;
    before.c_lflag |= ECHO | ICANON | ISIG;
    before.c_cc[VINTR] = 0x07;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);

    SerialPort port;
    int fd = port.Connect(pty.path.c_str(), 921600);
    ASSERT_GE(fd, 0);
    struct termios after;
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    port.Disconnect(fd);

    const tcflag_t clearedInput =
        IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | ICRNL | IXON | IXANY | IXOFF;
    // Comparing the whole word checks both ways: the listed bits must be gone, and a bit outside
    // the mask must be as it was.
    EXPECT_EQ(after.c_iflag, before.c_iflag & ~clearedInput);
    EXPECT_TRUE(after.c_iflag & IGNPAR);
    EXPECT_TRUE(after.c_iflag & IGNCR);
    EXPECT_EQ(after.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(after.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(after.c_lflag, 0u);
    EXPECT_EQ(after.c_oflag, 0u);
    // No read timer: reads never wait, polls wake at VMIN bytes.
    EXPECT_EQ(after.c_cc[VMIN], 1);
    EXPECT_EQ(after.c_cc[VTIME], 0);
    EXPECT_EQ(after.c_cc[VINTR], 0x07);
    EXPECT_EQ(after.c_line, before.c_line);
}

struct Refusal
{
    // Null selects the test's own pseudo-terminal, which leaves the rate as the only ground for
    // refusal.
    const char* device;
    unsigned long rate;
    std::string stderrText;
};

TEST(SerialPortConnect, RefusalsPrintOneLineAndLeakNothing)
{
    // 921601 sits one above a listed rate, so a near miss must not be rounded. 300 and 1800 have
    // termios constants and must be refused all the same.
    const Refusal cases[] = {
        {nullptr, 1000000, "ERROR: Baudrate 1000000 is not supported\n"},
        {nullptr, 100000, "ERROR: Baudrate 100000 is not supported\n"},
        {nullptr, 300, "ERROR: Baudrate 300 is not supported\n"},
        {nullptr, 1800, "ERROR: Baudrate 1800 is not supported\n"},
        {nullptr, 0, "ERROR: Baudrate 0 is not supported\n"},
        {nullptr, 921601, "ERROR: Baudrate 921601 is not supported\n"},
        // The path is looked at before the rate.
        {"/nonexistent/ttyVORA", 1000000,
         "ERROR: 2 opening /nonexistent/ttyVORA: No such file or directory\n" +
             PortHintText(ENOENT)},
        {"/nonexistent/ttyVORA", 921600,
         "ERROR: 2 opening /nonexistent/ttyVORA: No such file or directory\n" +
             PortHintText(ENOENT)},
        // Not a terminal.
        {"/dev/null", 921600,
         "ERROR: /dev/null is not a terminal, so it cannot be a serial port\n"},
        {"/dev/null", 1000000,
         "ERROR: /dev/null is not a terminal, so it cannot be a serial port\n"},
    };
    PtyPair pty;
    SerialPort port;
    for (const Refusal& c : cases)
    {
        const char* device = c.device ? c.device : pty.path.c_str();
        // Counted before the capture starts and again after it ends, because gtest's capture holds
        // descriptors of its own that would upset the comparison.
        int open = OpenDescriptors();
        testing::internal::CaptureStderr();
        EXPECT_EQ(port.Connect(device, c.rate), -1) << device << ' ' << c.rate;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_EQ(OpenDescriptors(), open) << device << ' ' << c.rate;
    }
}

// A FIFO and a regular file open for reading and writing, but no request
// could ever be answered through them.
TEST(SerialPortConnect, PipesAndFilesAreNoSerialPorts)
{
    // A writable array, because mkdtemp replaces the X characters in place; the paths below must
    // be built after that call.
    char folder[] = "/tmp/vora-port-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/fifo";
    const std::string file = std::string(folder) + "/file";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FILE* created = fopen(file.c_str(), "w");
    ASSERT_NE(created, nullptr);
    fclose(created);
    SerialPort port;
    for (const std::string& path : {fifo, file})
    {
        int open = OpenDescriptors();
        testing::internal::CaptureStderr();
        EXPECT_EQ(port.Connect(path.c_str(), 921600), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ERROR: " + path + " is not a terminal, so it cannot be a serial port\n");
        EXPECT_EQ(OpenDescriptors(), open);
    }
    unlink(fifo.c_str());
    unlink(file.c_str());
    rmdir(folder);
}

// A pseudo-terminal's master reads its own side: with it a request would
// wait for an answer that can never come.
TEST(SerialPortConnect, APseudoTerminalMasterIsRefused)
{
    SerialPort port;
    int open = OpenDescriptors();
    testing::internal::CaptureStderr();
    // Opening this path allocates a new master, so a refusal made after the open has a descriptor
    // to give back, which the count below checks.
    EXPECT_EQ(port.Connect("/dev/ptmx", 921600), -1);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "ERROR: /dev/ptmx is the master side of a pseudo-terminal, not a serial "
                    "port\n");
    EXPECT_EQ(OpenDescriptors(), open);
}

class SerialPortIo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fd = port.Connect(pty.path.c_str(), 115200);
        // A fatal failure here skips the test body but not TearDown, which then passes the failed
        // descriptor to Disconnect.
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { port.Disconnect(fd); }

    PtyPair pty;
    SerialPort port;
    int fd = -1;
};

TEST_F(SerialPortIo, ReadTakesWhatIsThereUpToTheBufferSize)
{
    // Six bytes against a four-byte buffer: the first read must leave CR LF behind for the second,
    // which then reports 2.
    ASSERT_EQ(write(pty.master, "\x11\x04RW\r\n", 6), 6);
    uint8_t buffer[4] = {0};
    unsigned long got = 99;
    ASSERT_TRUE(port.ReadBytes(fd, buffer, 4, &got));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes({0x11, 0x04, 'R', 'W'}));
    ASSERT_TRUE(port.ReadBytes(fd, buffer, 4, &got));
    // Raw: no translation of line ends on the way in.
    EXPECT_EQ(Bytes(buffer, buffer + got), Bytes({'\r', '\n'}));
}

TEST_F(SerialPortIo, QuietLineGivesNoBytesAfterHalfASecond)
{
    uint8_t byte;
    // No one-byte read can give 99, so the 0 below proves that ReadBytes stored a count: a quiet
    // line is a success without bytes.
    unsigned long got = 99;
    double start = Now();
    ASSERT_TRUE(port.ReadBytes(fd, &byte, 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_GE(Now() - start, 0.4);
}

TEST_F(SerialPortIo, WriteSendsTheBytesUntranslated)
{
    // Output processing could turn the newline into CR LF, string handling would stop at the zero,
    // and 0x11 and 0x13 are the XON and XOFF characters.
    const uint8_t frame[] = {0x11, 0x02, '\n', 0x00, 0xFF, 0x13};
    unsigned long written = 0;
    ASSERT_TRUE(port.WriteBytes(fd, frame, sizeof frame, &written));
    EXPECT_EQ(written, sizeof frame);
    EXPECT_EQ(pty.Drain(), Bytes(frame, frame + sizeof frame));
}

TEST(SerialPortFailures, FailedCallsLeaveTheCountAlone)
{
    SerialPort port;
    uint8_t buffer[8] = {0};
    // A marker: the count means something only when the call returned true.
    unsigned long count = 77;
    EXPECT_FALSE(port.ReadBytes(-1, buffer, sizeof buffer, &count));
    EXPECT_FALSE(port.WriteBytes(-1, buffer, sizeof buffer, &count));
    EXPECT_EQ(count, 77u);
    port.Disconnect(-1);
}

TEST(SerialPortFailures, PartialWriteIsAFailure)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // The kernel may round the size up and returns what it really set, so the buffer follows the
    // result: at 4096, 4196 bytes are offered and 4096 fit.
    int capacity = fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    // Nobody reads the other end, so a blocking write would hang once the pipe is full; a
    // non-blocking one returns short.
    fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    Bytes big(capacity + 100, 0x55);
    SerialPort port;
    unsigned long written = 77;
    EXPECT_FALSE(port.WriteBytes(pipeEnds[1], big.data(), big.size(), &written));
    EXPECT_EQ(written, 77u);
    port.Disconnect(pipeEnds[0]);
    port.Disconnect(pipeEnds[1]);
}
} // namespace
