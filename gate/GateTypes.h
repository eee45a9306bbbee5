// SPDX-License-Identifier: Apache-2.0
// The gateway's data types: the name a request gives, the bytes a write
// sends, the text a read answers. Values travel little-endian, as CANopen
// stores them. No link and no I/O: text in, bytes out, and back.
//
// The texts, by kind:
//   b                 0 or 1; a read of any other byte is refused
//   i8 ... i64        decimal, optional '-'; a write also takes 0x hex
//   u8 ... u64        decimal or 0x hex; a read prints decimal
//   x8 x16 x32 x64    hexadecimal, the 0x optional in a write; a read prints
//                     0x and two upper-case digits per byte
//   r32 r64           a C floating-point number (also inf, nan); a read
//                     prints %.9g or %.17g, which reads back to the same value
//   vs                the text itself; a value holding a space, a '"' or a
//                     '#', or an empty one, is read out in double quotes with
//                     every '"' doubled; the read stops at the first zero
//                     byte, and a control character refuses the read
//   os us d           base64 (RFC 2045 alphabet, '=' padding, one line)
//   hex               two hex digits a byte, spaces between bytes optional;
//                     a read prints upper-case pairs separated by one space
// Besides the types the standard names with 1, 2, 4 and 8 bytes, the signed
// and unsigned integers of 3, 5, 6 and 7 bytes (i24 ... u56) are known.
// An empty value of vs, os, us, d or hex is read out as "".
#ifndef VORA_GATE_GATETYPES_H
#define VORA_GATE_GATETYPES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum GateTypeKind : uint8_t
{
    GATE_KIND_BOOLEAN,
    GATE_KIND_SIGNED,
    GATE_KIND_UNSIGNED,
    GATE_KIND_HEXADECIMAL,
    GATE_KIND_REAL,
    GATE_KIND_VISIBLE_STRING,
    GATE_KIND_BASE64,
    GATE_KIND_HEX_BYTES,
};

struct GateType
{
    const char* name;
    GateTypeKind kind;
    uint8_t size; // bytes of a value; 0 for the types of any length
};

// SDO abort code of a read whose bytes do not fit the type asked for: the
// wrong count of bytes, a boolean that is neither 0 nor 1, a visible string
// with a control character. The gateway answers it like a node's abort.
const uint32_t GateTypeMismatchAbort = 0x06070010u;

// The type of the name (case as given: the names are lower case), or null.
const GateType* GateType_Find(const char* name, size_t length);

// The table in the order the data-type help lists it; count in *count.
const GateType* GateType_Table(size_t* count);

// Turns a write's value text into the bytes to send (bytes is replaced).
// False, with bytes unspecified, when the text is not a value of the type.
bool GateType_Encode(const GateType& type, const char* text, size_t length,
                     std::vector<uint8_t>& bytes);

// Appends a read's bytes as the type's text (type null: as hex bytes).
// Returns 0, or GateTypeMismatchAbort with nothing appended.
uint32_t GateType_Format(const GateType* type, const uint8_t* data, size_t size, std::string& text);

#endif
