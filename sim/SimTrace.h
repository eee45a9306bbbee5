// SPDX-License-Identifier: Apache-2.0
// Logs of a simulator run. The packet trace has one line per packet in
// either direction:
//
//   SECONDS DIR TYPE DESCRIPTION | PAYLOAD BYTES
//
// SECONDS since the simulator started (six decimals), DIR "H>D" (host to
// device) or "D>H", TYPE the packet letter (or "!" for a link event such as
// a bad frame, noise or a connection), DESCRIPTION the decoded fields, then
// after " | " every payload byte as two hex digits. Tests take the bytes
// after the bar; people read the description. SDO frame packets ('C', 'V',
// 'F', 'G') end their description with what the frame is, after ": "
// (sim/SimSdoTrace.h).
//
// The CAN log is the bus behind the device in candump -L form:
// "(SECONDS.MICROS) vcan0 ID#DATA" (ID of 3 hex digits, or 8 for extended
// identifiers; "ID##0DATA" for CAN FD frames longer than 8 bytes).
#ifndef VORA_SIM_SIMTRACE_H
#define VORA_SIM_SIMTRACE_H

#include "sim/SimSdoTrace.h"
#include "sim/SimTraceText.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

// The decoded description of one packet payload.
std::string SimTrace_Describe(bool fromHost, const uint8_t* payload, size_t length);
// One candump -L line (without the line end).
std::string SimTrace_CanLine(double wallSeconds, uint32_t id, const uint8_t* data, size_t length);

class SimTrace
{
public:
    SimTrace();
    ~SimTrace();
    SimTrace(const SimTrace&) = delete;
    SimTrace& operator=(const SimTrace&) = delete;

    // "-" is standard error. False when the file cannot be opened.
    bool OpenPackets(const std::string& path);
    bool OpenCan(const std::string& path);

    void Packet(double seconds, bool fromHost, const uint8_t* payload, size_t length);
    void Event(double seconds, bool fromHost, const std::string& what, const uint8_t* data,
               size_t length);
    void Can(double wallSeconds, uint32_t id, const uint8_t* data, size_t length);

private:
    FILE* packets;
    FILE* can;
    SimSdoTrace sdo;
};

#endif
