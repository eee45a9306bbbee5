// SPDX-License-Identifier: Apache-2.0
// Raw access to the serial device that leads to the VORA device.
//
// Connect hands back the descriptor and the caller passes it to every other
// call. A descriptor of -1 means "no port". What the object keeps is what
// Connect asked of the driver, so that Disconnect can hand the port back as
// it was found.
#ifndef VORA_COMMON_SERIALPORT_LINUX_H
#define VORA_COMMON_SERIALPORT_LINUX_H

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

    // Opens the device in raw 8N1 mode at one of the supported rates. With
    // VMIN 0 and VTIME 5 a read returns as soon as a byte is there, or with
    // nothing after 0.5 s of silence. The port is taken for this program
    // alone (an exclusive flock and TIOCEXCL), before any setting is
    // touched; a port another program holds is refused. A USB serial bridge
    // is asked for its low-latency mode; a port without serial settings goes
    // on without. On failure one "ERROR: ..." line goes to standard error
    // and -1 is returned; a descriptor opened on the way is closed again.
    int Connect(const char* device, unsigned long baud);

    // Puts back the serial flags Connect found, gives up exclusive use and
    // closes fd; does nothing for -1.
    void Disconnect(int fd);

    // One write of all bytes; true only when every byte went out. On false
    // *written is not touched and nothing is retried.
    bool WriteBytes(int fd, const unsigned char* data, unsigned long length,
                    unsigned long* written);

    // One read of at most length bytes; false only when the read failed
    // (*got untouched). A quiet line yields true with *got 0.
    bool ReadBytes(int fd, unsigned char* buffer, unsigned long length, unsigned long* got);

    // Replaces the control call (tests); a null control restores ioctl.
    void SetControl(SerialPortControl function, void* context);

private:
    int Control(int fd, unsigned long request, void* argument);
    bool TakeExclusive(int fd, const char* device);
    void AskLowLatency(int fd);
    void RestoreSerialFlags(int fd);
    // Everything Connect took, given back; then the descriptor is closed.
    void Release(int fd);

    SerialPortControl control;
    void* controlContext;
    // Connect changed the serial flags; foundFlags is what they were.
    bool serialFlagsChanged;
    int foundFlags;
};

// Sleeps ms milliseconds with one nanosleep (a signal cuts it short).
// System_Sleep(0) serves as a yield.
void System_Sleep(unsigned long ms);

#endif
