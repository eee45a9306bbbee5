// SPDX-License-Identifier: Apache-2.0
// One request line of the gateway, taken apart:
//
//   [<sequence>] [[<net>] <node>] <command>        # comment
//
// The line end is already removed; a trailing CR is tolerated. Words are
// separated by spaces or tabs. A '#' at the start of a word begins a comment
// (outside a quoted value), so a line of only blanks and a comment asks
// nothing. Numbers are decimal or 0x hexadecimal.
//
// A write's value is the rest of the line up to a comment: one word, or a
// text in double quotes, where a doubled quote stands for one quote (so a
// vs with spaces, or an empty value, can be written); hex takes several
// words of digits. The value is encoded by its type here, so a value that
// does not fit its type is refused before anything is sent.
#ifndef VORA_GATE_GATEREQUEST_H
#define VORA_GATE_GATEREQUEST_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct GateType;

enum GateCommand : uint8_t
{
    GATE_NOTHING, // blank or comment only: no answer
    GATE_READ,
    GATE_WRITE,
    GATE_START,
    GATE_STOP,
    GATE_PREOPERATIONAL,
    GATE_RESET_NODE,
    GATE_RESET_COMMUNICATION,
    GATE_SET_NETWORK,
    GATE_SET_NODE,
    GATE_SET_SDO_TIMEOUT,
    GATE_SET_SDO_BLOCK,
    GATE_HELP,
    GATE_HELP_DATATYPE,
};

// Net and node of a request that names none.
const int32_t GateNotGiven = -1;

// The highest node ID; node 0 addresses all nodes (NMT only).
const uint32_t GateMaxNode = 127;
// The highest net number a request may name (the gateway serves net 1).
const uint32_t GateMaxNet = 0xFFFF;
// The longest SDO time-out: the link's millisecond timer measures less
// than 32768 ms.
const uint32_t GateMaxSdoTimeoutMs = 32767;
// The longest sequence text inside the brackets.
const size_t GateMaxSequence = 32;

struct GateRequest
{
    // The text inside the brackets, as given; hasSequence false when the
    // line began without one. Set also when the rest of the line is refused.
    bool hasSequence;
    std::string sequence;
    int32_t net;  // GateNotGiven or 1 to GateMaxNet
    int32_t node; // GateNotGiven or 0 to GateMaxNode
    GateCommand command;
    uint16_t index;            // read, write
    uint8_t subIndex;          // read, write
    const GateType* type;      // read (null when none given), write
    std::vector<uint8_t> data; // write: the encoded value
    uint32_t number;           // set network, node, sdo_timeout, sdo_block
};

// Gateway error numbers, as the responses carry them.
enum GateError : unsigned
{
    GATE_OK = 0,
    GATE_ERROR_NOT_SUPPORTED = 100,
    GATE_ERROR_SYNTAX = 101,
    GATE_ERROR_STATE = 102,
    GATE_ERROR_TIMEOUT = 103,
    GATE_ERROR_NO_DEFAULT_NET = 104,
    GATE_ERROR_NO_DEFAULT_NODE = 105,
    GATE_ERROR_UNSUPPORTED_NET = 106,
    GATE_ERROR_UNSUPPORTED_NODE = 107,
};

// Parses one line into request (every field is set). Returns GATE_OK, or
// the error to answer: 100 for a command the gateway does not know, 101 for
// a known command with wrong arguments or a value that does not fit its
// type, 107 for a node number above GateMaxNode. Net numbers other than the
// gateway's own are the caller's to refuse (106).
GateError GateRequest_Parse(const char* line, size_t length, GateRequest& request);

#endif
