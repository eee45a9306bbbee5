// SPDX-License-Identifier: Apache-2.0
// Raw access to the serial device that leads to the VORA device.
//
// The object keeps no state: Connect hands back the descriptor and the
// caller passes it to every other call. A descriptor of -1 means "no port".
#ifndef VORA_COMMON_SERIALPORT_LINUX_H
#define VORA_COMMON_SERIALPORT_LINUX_H

enum
{
    SERIAL_PORT_NONE = -1
};

class SerialPort
{
public:
    SerialPort();
    ~SerialPort();

    // Opens the device in raw 8N1 mode at one of the supported rates. With
    // VMIN 0 and VTIME 5 a read returns as soon as a byte is there, or with
    // nothing after 0.5 s of silence. On failure one "ERROR: ..." line goes
    // to standard error and -1 is returned; a descriptor opened on the way
    // is closed again.
    int Connect(const char* device, unsigned long baud);

    // Closes fd unless it is -1.
    void Disconnect(int fd);

    // One write of all bytes; true only when every byte went out. On false
    // *written is not touched and nothing is retried.
    bool WriteBytes(int fd, const unsigned char* data, unsigned long length,
                    unsigned long* written);

    // One read of at most length bytes; false only when the read failed
    // (*got untouched). A quiet line yields true with *got 0.
    bool ReadBytes(int fd, unsigned char* buffer, unsigned long length, unsigned long* got);
};

// Sleeps ms milliseconds with one nanosleep (a signal cuts it short).
// System_Sleep(0) serves as a yield.
void System_Sleep(unsigned long ms);

#endif
