// SPDX-License-Identifier: Apache-2.0
// Raw access to the serial device that leads to the VORA device.
//
// Connect hands back the descriptor and the caller passes it to every other
// call. A descriptor of -1 means "no port". What the object keeps is what
// Connect asked of the driver, so that Disconnect can hand the port back as
// it was found.
#ifndef VORA_COMMON_SERIALPORT_LINUX_H
#define VORA_COMMON_SERIALPORT_LINUX_H

#include <termios.h>

enum
{
    SERIAL_PORT_NONE = -1
};

// The terminal controls the port asks of the driver (exclusive use, the
// serial settings) go through one call of this shape, so that a test can
// stand in for a driver the machine does not have. The default is ioctl.
typedef int (*SerialPortControl)(void* context, int fd, unsigned long request, void* argument);

class SerialPort
{
public:
    SerialPort();
    ~SerialPort();

    // Opens the device in raw 8N1 mode at one of the supported rates. The
    // descriptor never blocks in a read: every wait is a poll with its own
    // time-out (WaitForInput), so no driver can hold the program past it.
    // Only a terminal that is not a pseudo-terminal's master side is taken
    // (a master reads its own side, not the device's). The port is taken for
    // this program alone (an exclusive flock and TIOCEXCL), before any
    // setting is touched; a port another program holds is refused. A USB
    // serial bridge is asked for its low-latency mode; a port without serial
    // settings goes on without. On failure one "ERROR: ..." line goes to
    // standard error and -1 is returned; a descriptor opened on the way is
    // closed again.
    int Connect(const char* device, unsigned long baud);

    // Puts back the serial flags Connect found, gives up exclusive use and
    // closes fd; does nothing for -1.
    void Disconnect(int fd);

    // One write of all bytes; true only when every byte went out. On false
    // *written is not touched and nothing is retried.
    bool WriteBytes(int fd, const unsigned char* data, unsigned long length,
                    unsigned long* written);

    // Waits up to 0.5 s for a byte, then one read of at most length bytes;
    // false only when the read failed (*got untouched). A quiet line yields
    // true with *got 0.
    bool ReadBytes(int fd, unsigned char* buffer, unsigned long length, unsigned long* got);

    // Waits up to timeoutMs (0: not at all) until at least `count` bytes
    // (1 to 255) wait to be read, or the port hangs up or fails. The
    // terminal counts the bytes (VMIN with VTIME 0), so a frame that comes
    // at wire pace wakes the program once, not once a byte. The poll's
    // result: above 0 with *events set, 0 on time-out, -1 on failure.
    int WaitForInput(int fd, unsigned long count, int timeoutMs, short* events);

    // Makes a poll on fd wake once `count` bytes (1 to 255) wait; only a
    // change costs a system call.
    void SetWakeCount(int fd, unsigned long count);

    // One read of what is there, at most length bytes, never waiting. False
    // when the read failed, with errno set: EAGAIN when nothing was there.
    // True with *got 0 is an end of file: the terminal was hung up.
    bool TakeBytes(int fd, unsigned char* buffer, unsigned long length, unsigned long* got);

    // Replaces the control call (tests); a null control restores ioctl.
    void SetControl(SerialPortControl function, void* context);

private:
    int Control(int fd, unsigned long request, void* argument);
    bool TakeExclusive(int fd, const char* device);
    bool IsUsableTerminal(int fd, const char* device, struct termios* tty);
    void AskLowLatency(int fd);
    void RestoreSerialFlags(int fd);
    // Everything Connect took, given back; then the descriptor is closed.
    void Release(int fd);

    SerialPortControl control;
    void* controlContext;
    // Connect changed the serial flags; foundFlags is what they were.
    bool serialFlagsChanged;
    int foundFlags;
    // The line settings Connect made, and the byte count a poll wakes at:
    // only a change of it costs a tcsetattr.
    struct termios settings;
    unsigned long wakeCount;
};

// Sleeps ms milliseconds with one nanosleep (a signal cuts it short).
// System_Sleep(0) serves as a yield.
void System_Sleep(unsigned long ms);

#endif
