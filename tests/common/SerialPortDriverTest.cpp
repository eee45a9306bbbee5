// SPDX-License-Identifier: Apache-2.0
// What SerialPort asks of the driver beside the line settings: the port for
// this program alone, and the low-latency mode of a USB serial bridge, both
// handed back on disconnect.
#include "PtyLink.h"
#include "common/SerialPort_Linux.h"
#include "tests/Emulation.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
// Another program's descriptor of the same port.
class OtherOpen
{
public:
    // A failed open leaves fd at -1, which the destructor skips and TryLock reports as a refused
    // lock. O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    explicit OtherOpen(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    ~OtherOpen()
    {
        if (fd >= 0)
            close(fd);
    }
    // A copy would hold the same descriptor number, and the second destructor would close it
    // again, perhaps after it had been reused.
    OtherOpen(const OtherOpen&) = delete;
    OtherOpen& operator=(const OtherOpen&) = delete;

    // An flock belongs to the open file description, so this separate open competes with the
    // port's own even inside one process. LOCK_NB makes a held lock return false at once with
    // EWOULDBLOCK instead of waiting. After a success the lock stays until LOCK_UN or the
    // destructor's close.
    bool TryLock() const { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

    int fd;
};

// Gives 1 or 0 for the terminal's exclusive mode and -1 when the query itself fails, so a failed
// query matches neither expected state.
int Exclusive(int fd)
{
    int exclusive = -1;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 ? exclusive : -1;
}

TEST(SerialPortExclusive, ThePortIsHeldFromConnectToDisconnect)
{
    SKIP_WHEN_EMULATED("qemu's user emulation does not pass the TIOCGEXCL query through");
    PtyPair pty;
    // Opened first: without root, the exclusive mode keeps out later opens.
    OtherOpen other(pty.path);
    ASSERT_GE(other.fd, 0);
    SerialPort port;
    int fd = port.Connect(pty.path.c_str(), 921600);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(other.TryLock());
    // Tells a lock held by the port from an flock that failed for another reason, such as a bad
    // descriptor.
    EXPECT_EQ(errno, EWOULDBLOCK);
    // The mode belongs to the terminal and not to one descriptor, so the slave descriptor the test
    // already holds can show what Connect set.
    EXPECT_EQ(Exclusive(pty.slave), 1);
    port.Disconnect(fd);
    EXPECT_TRUE(other.TryLock());
    EXPECT_EQ(Exclusive(pty.slave), 0);
}

TEST(SerialPortExclusive, AConnectThatFailsLateGivesThePortBack)
{
    SKIP_WHEN_EMULATED("qemu's user emulation does not pass the TIOCGEXCL query through");
    PtyPair pty;
    SerialPort port;
    testing::internal::CaptureStderr();
    EXPECT_EQ(port.Connect(pty.path.c_str(), 1000000), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Baudrate 1000000 is not supported\n");
    // Opened only after the failed Connect: without root, a leftover exclusive mode would already
    // refuse this open, and TryLock on fd -1 would fail as well.
    OtherOpen other(pty.path);
    EXPECT_TRUE(other.TryLock());
    EXPECT_EQ(Exclusive(pty.slave), 0);
}

TEST(SerialPortExclusive, APortLockedElsewhereIsRefusedAndLeftAsItWas)
{
    SKIP_WHEN_EMULATED("qemu's user emulation does not pass the TIOCGEXCL query through");
    PtyPair pty;
    struct termios before;
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    // 9600 baud with line editing and echo is a recognisable starting state: had the refused
    // Connect applied its 921600 baud, the comparison below would show it.
    cfsetospeed(&before, B9600);
    cfsetispeed(&before, B9600);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
    OtherOpen holder(pty.path);
    ASSERT_TRUE(holder.TryLock());

    SerialPort port;
    // Taken with the holder already open, so an equal count after the refusal means Connect closed
    // what it had opened. The entries that the counting itself adds are the same both times.
    int open = OpenDescriptors();
    testing::internal::CaptureStderr();
    EXPECT_EQ(port.Connect(pty.path.c_str(), 921600), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: " + pty.path + " is in use by another program\n");
    EXPECT_EQ(OpenDescriptors(), open);
    struct termios after;
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), speed_t(B9600));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(Exclusive(pty.slave), 0);

    // Once the holder lets go, the port is there again.
    flock(holder.fd, LOCK_UN);
    // The same SerialPort object is used again, so a refusal must not leave it unable to connect.
    int fd = port.Connect(pty.path.c_str(), 921600);
    EXPECT_GE(fd, 0);
    port.Disconnect(fd);
}

// A terminal in exclusive mode refuses the opens of programs without the
// administrator's capability (EBUSY). Root passes it, so the refused program
// runs as nobody in a child.
TEST(SerialPortExclusive, AnExclusiveTerminalRefusesOtherUsersWithTheSameLine)
{
    PtyPair pty;
    ASSERT_EQ(ioctl(pty.slave, TIOCEXCL), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0)
    {
        const uid_t nobody = 65534;
        // The order matters: the mode and the group are changed while the child is still root,
        // since setuid gives up the right to do either. Mode 0666 lets nobody past the file
        // permissions, so that the exclusive mode is what refuses. When not started as root, the
        // whole step is skipped. Status 2 marks a failed preparation.
        if (geteuid() == 0 &&
            (chmod(pty.path.c_str(), 0666) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(2);
        // Connect prints its error to stderr, which now leads into the pipe for the parent to
        // compare.
        dup2(report[1], 2);
        SerialPort port;
        // _exit ends the child without running destructors or the rest of the test program. Status
        // 0 means the connection was refused as expected, 1 that it was made.
        _exit(port.Connect(pty.path.c_str(), 921600) == -1 ? 0 : 1);
    }
    // While the parent kept its own write end open, the read loop below would never see end of
    // file.
    close(report[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(report[0]);
    int status = -1;
    // Waiting comes after the pipe is drained, so the child cannot be stuck on a full pipe while
    // the parent waits for it.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, "ERROR: " + pty.path + " is in use by another program\n");
}

// A USB serial driver as the control call sees it: the serial settings from
// its own record, every other request to the terminal.
struct FakeDriver
{
    // When false, TIOCGSERIAL fails with ENOTTY, the answer of a terminal without serial settings.
    bool hasSettings;
    int refuseSet; // errno of a refused TIOCSSERIAL, 0: accepted
    serial_struct settings;
    // Holds the four requests named in FakeControl in order of arrival, refused ones included;
    // others pass through unrecorded.
    std::vector<std::string> calls;
};

// The context is the FakeDriver handed to SetControl. The two serial requests are answered here,
// while the exclusive-mode requests are recorded and still reach the real terminal through the
// ioctl at the end.
int FakeControl(void* context, int fd, unsigned long request, void* argument)
{
    FakeDriver* driver = static_cast<FakeDriver*>(context);
    char call[32];
    switch (request)
    {
        case TIOCGSERIAL:
            driver->calls.push_back("get");
            if (!driver->hasSettings)
            {
                errno = ENOTTY;
                return -1;
            }
            *static_cast<serial_struct*>(argument) = driver->settings;
            return 0;
        case TIOCSSERIAL:
            snprintf(call, sizeof call, "set 0x%X", static_cast<serial_struct*>(argument)->flags);
            driver->calls.push_back(call);
            // A refusal returns before the record is stored, so the driver's flags stay as they
            // were found.
            if (driver->refuseSet != 0)
            {
                errno = driver->refuseSet;
                return -1;
            }
            driver->settings = *static_cast<serial_struct*>(argument);
            return 0;
        case TIOCEXCL: driver->calls.push_back("exclusive"); break;
        case TIOCNXCL: driver->calls.push_back("shared"); break;
        default: break;
    }
    return ioctl(fd, request, argument);
}

struct LatencyCase
{
    const char* name;
    bool hasSettings;
    int refuseSet;
    int found; // the flags the driver holds before the connection
    std::vector<std::string> onConnect;
    // Where no flag was set on connect, because it was refused, already there or had no settings
    // to sit in, only "shared" is expected.
    std::vector<std::string> onDisconnect;
    int connected; // the flags while connected
};

void PrintTo(const LatencyCase& c, std::ostream* out)
{
    *out << c.name;
}

// These are 0x10 and 0x40, together 0x50; with ASYNC_LOW_LATENCY (0x2000) added, the log reads
// "set 0x2050", and "set 0x50" once it is taken out again.
const int kOther = ASYNC_SPD_HI | ASYNC_SKIP_TEST;

const LatencyCase kLatencyCases[] = {
    {"a bridge with its default timer",
     true,
     0,
     0,
     {"exclusive", "get", "set 0x2000"},
     {"get", "set 0x0", "shared"},
     ASYNC_LOW_LATENCY},
    {"flags of its own stay",
     true,
     0,
     kOther,
     {"exclusive", "get", "set 0x2050"},
     {"get", "set 0x50", "shared"},
     kOther | ASYNC_LOW_LATENCY},
    {"already in low-latency mode",
     true,
     0,
     ASYNC_LOW_LATENCY,
     {"exclusive", "get"},
     {"shared"},
     ASYNC_LOW_LATENCY},
    {"no serial settings", false, 0, 0, {"exclusive", "get"}, {"shared"}, 0},
    {"the flag refused", true, EINVAL, 0, {"exclusive", "get", "set 0x2000"}, {"shared"}, 0},
    {"the flag not permitted",
     true,
     EPERM,
     kOther,
     {"exclusive", "get", "set 0x2050"},
     {"shared"},
     kOther},
};

class SerialPortLowLatency : public testing::TestWithParam<LatencyCase>
{
};

TEST_P(SerialPortLowLatency, AskedOnConnectAndPutBackOnDisconnect)
{
    const LatencyCase& c = GetParam();
    serial_struct settings;
    memset(&settings, 0, sizeof settings);
    settings.flags = c.found;
    // A marker outside the flags: it survives only if Connect writes back the record it read with
    // the flag added, not a freshly zeroed one.
    settings.custom_divisor = 7;
    FakeDriver driver{c.hasSettings, c.refuseSet, settings, {}};
    PtyPair pty;
    SerialPort port;
    // Installed before Connect, so that the requests made while connecting are recorded too.
    port.SetControl(&FakeControl, &driver);

    testing::internal::CaptureStderr();
    int fd = port.Connect(pty.path.c_str(), 921600);
    // A refused flag or missing settings must neither fail the connection nor print anything.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(driver.calls, c.onConnect);
    EXPECT_EQ(driver.settings.flags, c.connected);
    EXPECT_EQ(driver.settings.custom_divisor, 7);

    // Set while connected by someone else: only the flags go back.
    driver.settings.close_delay = 99;
    // Leaves only the requests of the disconnect in the log for the comparison below.
    driver.calls.clear();
    testing::internal::CaptureStderr();
    port.Disconnect(fd);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(driver.calls, c.onDisconnect);
    EXPECT_EQ(driver.settings.flags, c.found);
    // The 99 was stored after Connect read the settings, so writing back a copy saved at that time
    // would lose it. This is why the expected restore begins with a fresh "get".
    EXPECT_EQ(driver.settings.close_delay, 99);
    EXPECT_EQ(driver.settings.custom_divisor, 7);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SerialPortLowLatency, testing::ValuesIn(kLatencyCases),
                         [](const testing::TestParamInfo<LatencyCase>& param)
                         { return Identifier(param.param.name); });

// The first connection sets the flag and takes it out again. Were that remembered, the second
// disconnect would add "get" and "set 0x0" to the log and clear a flag the driver had from the
// start.
TEST(SerialPortLowLatencyState, ASecondConnectionStartsFromWhatItFinds)
{
    SKIP_WHEN_EMULATED("qemu's user emulation does not pass the TIOCGEXCL query through");
    serial_struct settings;
    memset(&settings, 0, sizeof settings);
    FakeDriver driver{true, 0, settings, {}};
    PtyPair pty;
    SerialPort port;
    port.SetControl(&FakeControl, &driver);
    int fd = port.Connect(pty.path.c_str(), 921600);
    ASSERT_GE(fd, 0);
    port.Disconnect(fd);
    // Now a driver that has the flag already: nothing is changed or put back.
    driver.settings.flags = ASYNC_LOW_LATENCY;
    driver.calls.clear();
    fd = port.Connect(pty.path.c_str(), 921600);
    ASSERT_GE(fd, 0);
    port.Disconnect(fd);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"exclusive", "get", "shared"}));
    EXPECT_EQ(driver.settings.flags, ASYNC_LOW_LATENCY);

    // Back to the system's call: a pseudo-terminal has no serial settings.
    port.SetControl(nullptr, nullptr);
    testing::internal::CaptureStderr();
    fd = port.Connect(pty.path.c_str(), 921600);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(fd, 0);
    EXPECT_EQ(Exclusive(pty.slave), 1);
    port.Disconnect(fd);
    EXPECT_EQ(Exclusive(pty.slave), 0);
}
} // namespace
