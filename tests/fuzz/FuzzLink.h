// SPDX-License-Identifier: Apache-2.0
// The device side of a pseudo-terminal for the link's fuzz targets: the
// SerialProtocol under test opens the slave by its path, as it opens a
// serial port, and the harness writes the device's bytes to the master.
// Bytes are only processed while they wait on the line, so no Process call
// ever sits in the port's read time-out.
//
// The protocol is built with the SDO engines bound as a program would bind
// them and more: the server's four callbacks (SdoApplication.h), a
// completion callback that releases the buffer of the ended client transfer
// at once, and a data callback that reads every byte it is handed.
#ifndef VORA_TESTS_FUZZ_FUZZLINK_H
#define VORA_TESTS_FUZZ_FUZZLINK_H

#include "common/SerialProtocol.h"

#include <stdint.h>

#include <string>
#include <vector>

class FuzzLink
{
public:
    // Opens the pseudo-terminal once per process; false when there is none.
    static bool Open();

    // A fresh, connected protocol for one input, with everything bound.
    static SerialProtocol* Begin();
    // Lets the protocol read what is still on the line, then destroys it and
    // releases every buffer.
    static void End(SerialProtocol* protocol);

    // Puts device bytes on the line without processing them.
    static void Put(const std::vector<uint8_t>& bytes);
    // The same with the frame around a payload (start byte, length, CRC).
    static void PutFrame(const std::vector<uint8_t>& payload);
    // Process calls until the line holds nothing more; justPut: bytes were
    // just put on the line, wait for them to arrive.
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
};

#endif
