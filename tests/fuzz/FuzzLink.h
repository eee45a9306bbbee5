// SPDX-License-Identifier: Apache-2.0
// The device side of a pseudo-terminal for the link's fuzz targets: the
// SerialProtocol under test opens the slave by its path, as it opens a
// serial port, and the harness writes the device's bytes to the master.
// Bytes are only processed while they wait on the line, so no Process call
// ever sits in the port's read time-out.
//
// A target whose device answers what the host sends starts the device
// thread: it reads every byte the host writes, finds the host's frames and
// hands each payload to the target's answer function, which puts the
// device's bytes on the line. A request operation then blocks as it does
// against a real device until its answer has come, and no answer is on the
// line before its request unless the target puts it there.
//
// The protocol is built with the SDO engines bound as a program would bind
// them and more: the server's four callbacks (SdoApplication.h), a
// completion callback that releases the buffer of the ended client transfer
// at once, and a data callback that reads every byte it is handed.
#ifndef VORA_TESTS_FUZZ_FUZZLINK_H
#define VORA_TESTS_FUZZ_FUZZLINK_H

#include "common/SerialProtocol.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class FuzzLink
{
public:
    // One frame the host sent (its payload, type byte first); runs on the
    // device thread.
    typedef void (*AnswerFn)(void* context, const uint8_t* payload, size_t length);

    // Opens the pseudo-terminal once per process; false when there is none.
    static bool Open();
    // Starts the device thread (once, after Open). From then on it alone
    // reads what the host writes, and DrainHost leaves that to it.
    static bool StartDevice(AnswerFn answer, void* context);

    // A fresh, connected protocol for one input, with everything bound.
    static SerialProtocol* Begin();
    // Lets the protocol read what is still on the line, then destroys it and
    // releases every buffer.
    static void End(SerialProtocol* protocol);

    // Puts device bytes on the line without processing them (from either
    // thread; one Put is never cut into by another).
    static void Put(const std::vector<uint8_t>& bytes);
    // The same with the frame around a payload (start byte, length, CRC).
    static void PutFrame(const std::vector<uint8_t>& payload);
    static std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload);
    // Processes byte by byte until neither the line nor the protocol's own
    // buffer holds anything more; justPut: bytes were just put on the line,
    // wait for them to arrive.
    static void Pump(SerialProtocol* protocol, bool justPut);
    // Discards what the host has written.
    static void DrainHost();

    // Starts an SDO client transfer with a buffer of exactly `size` bytes,
    // kept until the transfer completes.
    static unsigned long StartClientRead(SerialProtocol* protocol, uint8_t node, uint16_t index,
                                         uint8_t subIndex, uint16_t size);
    static unsigned long StartClientWrite(SerialProtocol* protocol, uint8_t node, uint16_t index,
                                          uint8_t subIndex, uint16_t size);

private:
    static bool InputWaiting(int timeoutMs);
    static void DeviceLoop();
};

#endif
