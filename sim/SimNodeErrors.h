// SPDX-License-Identifier: Apache-2.0
// Refusal codes of the simulated device.
//
// The device answers every refused request with a 16-bit node error. The
// simulator derives each one from the CiA 301 SDO abort code that means the
// same thing: the node error is the abort code's high 16 bits (its main and
// additional class). One table of meanings thus serves both the SDO server of
// the remote nodes (which aborts with the full 32-bit code) and the device's
// answers to 'R', 'W', 'U' and 'S' requests (which carry the 16-bit code).
//
//   node error  abort code   meaning
//   0x0503      0x05030000   toggle bit not alternated
//   0x0504      0x05040000   SDO protocol timed out; node absent / no answer
//   0x0504      0x05040001   command specifier not valid or unknown
//   0x0504      0x05040003   invalid sequence number (block mode)
//   0x0601      0x06010000   unsupported access to an object
//   0x0601      0x06010001   attempt to read a write-only object
//   0x0601      0x06010002   attempt to write a read-only object
//   0x0602      0x06020000   object does not exist in the object dictionary
//   0x0604      0x06040043   general parameter incompatibility
//   0x0606      0x06060000   access failed due to a hardware error
//   0x0607      0x06070010   data type does not match, length does not match
//   0x0609      0x06090011   sub-index does not exist
//   0x0609      0x06090030   value range of parameter exceeded
//   0x0800      0x08000000   general error
//   0x0800      0x08000020   data cannot be transferred or stored
//   0x0800      0x08000022   ... because of the present device state
#ifndef VORA_SIM_SIMNODEERRORS_H
#define VORA_SIM_SIMNODEERRORS_H

#include <stdint.h>

// CiA 301 SDO abort codes used by the simulator.
enum SimAbortCode : uint32_t
{
    SIM_ABORT_NONE = 0x00000000u,
    SIM_ABORT_TOGGLE = 0x05030000u,
    SIM_ABORT_TIMEOUT = 0x05040000u,
    SIM_ABORT_COMMAND = 0x05040001u,
    SIM_ABORT_BLOCK_SIZE = 0x05040002u,
    SIM_ABORT_SEQUENCE = 0x05040003u,
    SIM_ABORT_CRC = 0x05040004u,
    SIM_ABORT_MEMORY = 0x05040005u,
    SIM_ABORT_UNSUPPORTED_ACCESS = 0x06010000u,
    SIM_ABORT_WRITE_ONLY = 0x06010001u,
    SIM_ABORT_READ_ONLY = 0x06010002u,
    SIM_ABORT_NO_OBJECT = 0x06020000u,
    SIM_ABORT_INCOMPATIBLE = 0x06040043u,
    SIM_ABORT_HARDWARE = 0x06060000u,
    SIM_ABORT_LENGTH = 0x06070010u,
    SIM_ABORT_LENGTH_HIGH = 0x06070012u,
    SIM_ABORT_LENGTH_LOW = 0x06070013u,
    SIM_ABORT_NO_SUBINDEX = 0x06090011u,
    SIM_ABORT_VALUE_RANGE = 0x06090030u,
    SIM_ABORT_GENERAL = 0x08000000u,
    SIM_ABORT_CANNOT_STORE = 0x08000020u,
    SIM_ABORT_DEVICE_STATE = 0x08000022u
};

// 16-bit node errors the device answers with (high half of the abort codes).
enum SimNodeError : uint16_t
{
    SIM_NODE_ERROR_NONE = 0x0000u,
    SIM_NODE_ERROR_TOGGLE = 0x0503u,
    SIM_NODE_ERROR_TIMEOUT = 0x0504u,      // node absent, no answer, protocol error
    SIM_NODE_ERROR_ACCESS = 0x0601u,       // read-only or write-only entry
    SIM_NODE_ERROR_NO_OBJECT = 0x0602u,    // index does not exist
    SIM_NODE_ERROR_INCOMPATIBLE = 0x0604u, // parameter incompatibility
    SIM_NODE_ERROR_HARDWARE = 0x0606u,     // hardware error
    SIM_NODE_ERROR_LENGTH = 0x0607u,       // wrong data length
    SIM_NODE_ERROR_NO_SUBINDEX = 0x0609u,  // sub-index does not exist, value out of range
    SIM_NODE_ERROR_REFUSED = 0x0800u       // general refusal, cannot be stored, device state
};

// The node error that reports an abort code; 0 stays 0.
inline uint16_t SimNodeErrorFromAbort(uint32_t abortCode)
{
    return static_cast<uint16_t>(abortCode >> 16);
}

#endif
