// SPDX-License-Identifier: Apache-2.0
#include "gate/GateTypes.h"

#include <errno.h>
#include <float.h>
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Converts between a request's value text and the little-endian bytes of an SDO transfer, in both
// directions. A type found by name carries a kind and a fixed size, where 0 means any length; the
// kind picks an encoder and a formatter from one table of function pointers. Integer encoders
// parse into 64 bits, check the range and then store only as many low bytes as the type has.
// Formatters append to text the caller already holds, and those of fixed-size types index their
// data unchecked, relying on GateType_Format to have compared the sizes first.
const GateType Types[] = {
    {"b", GATE_KIND_BOOLEAN, 1},       {"i8", GATE_KIND_SIGNED, 1},
    {"i16", GATE_KIND_SIGNED, 2},      {"i24", GATE_KIND_SIGNED, 3},
    {"i32", GATE_KIND_SIGNED, 4},      {"i40", GATE_KIND_SIGNED, 5},
    {"i48", GATE_KIND_SIGNED, 6},      {"i56", GATE_KIND_SIGNED, 7},
    {"i64", GATE_KIND_SIGNED, 8},      {"u8", GATE_KIND_UNSIGNED, 1},
    {"u16", GATE_KIND_UNSIGNED, 2},    {"u24", GATE_KIND_UNSIGNED, 3},
    {"u32", GATE_KIND_UNSIGNED, 4},    {"u40", GATE_KIND_UNSIGNED, 5},
    {"u48", GATE_KIND_UNSIGNED, 6},    {"u56", GATE_KIND_UNSIGNED, 7},
    {"u64", GATE_KIND_UNSIGNED, 8},    {"x8", GATE_KIND_HEXADECIMAL, 1},
    {"x16", GATE_KIND_HEXADECIMAL, 2}, {"x32", GATE_KIND_HEXADECIMAL, 4},
    {"x64", GATE_KIND_HEXADECIMAL, 8}, {"r32", GATE_KIND_REAL, 4},
    {"r64", GATE_KIND_REAL, 8},        {"vs", GATE_KIND_VISIBLE_STRING, 0},
    {"os", GATE_KIND_BASE64, 0},       {"us", GATE_KIND_BASE64, 0},
    {"d", GATE_KIND_BASE64, 0},        {"hex", GATE_KIND_HEX_BYTES, 0},
};

const char UpperHexDigits[] = "0123456789ABCDEF";
const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char Base64Padding = '=';
const int Base64Digits = 64;
// Each base64 character carries six bits, so three bytes make four of them.
const unsigned Base64Bits = 6;
const uint32_t Base64DigitMask = 0x3F;
const uint8_t NibbleMask = 0x0F;
const int NotADigit = -1;

// The longest real number text taken: more digits than any value needs
// (a double has 17 significant ones), with room for sign, point and exponent.
const size_t MaxRealText = 64;

// Significant digits that always read back to the same float and double;
// fewer are tried first, so 0.1 prints as 0.1.
const int FloatRoundTripDigits = 9;
const int DoubleRoundTripDigits = 17;
const int FewestDigitsTried = 6;

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return NotADigit;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsControl(unsigned char c)
{
    // Bytes from 0x80 up pass, so UTF-8 text is not refused; the unsigned parameter keeps them
    // from comparing as negative and so below 0x20.
    return c < 0x20 || c == 0x7F;
}

// Largest value of an unsigned integer of size bytes.
uint64_t UnsignedMax(uint8_t size)
{
    // A shift by 64 would be undefined, so eight bytes are answered apart. For 3 bytes the shift
    // gives 0x1000000 and the result is 0xFFFFFF.
    return size >= 8 ? UINT64_MAX : (uint64_t(1) << (8 * size)) - 1;
}

// Digits in the base, at least one, without overflow of 64 bits.
bool ParseDigits(const char* text, size_t length, unsigned base, uint64_t* value)
{
    if (length == 0)
        return false;
    uint64_t result = 0;
    for (size_t i = 0; i < length; i++)
    {
        const int digit = base == 16
                              ? HexDigitValue(text[i])
                              : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : NotADigit);
        if (digit == NotADigit)
            return false;
        // Tested before multiplying, since a wrapped product could look valid. With result
        // 1844674407370955161 in base 10, a digit 5 gives exactly that limit and passes, while a 6
        // gives a limit one lower and is refused.
        if (result > (UINT64_MAX - unsigned(digit)) / base)
            return false;
        result = result * base + unsigned(digit);
    }
    *value = result;
    return true;
}

bool HasHexPrefix(const char* text, size_t length)
{
    return length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Decimal, or hexadecimal after 0x.
bool ParseMagnitude(const char* text, size_t length, uint64_t* value)
{
    if (HasHexPrefix(text, length))
        return ParseDigits(text + 2, length - 2, 16, value);
    return ParseDigits(text, length, 10, value);
}

void PutLittleEndian(uint64_t value, uint8_t size, std::vector<uint8_t>& bytes)
{
    bytes.resize(size);
    for (uint8_t i = 0; i < size; i++)
        bytes[i] = uint8_t(value >> (8 * i));
}

uint64_t GetLittleEndian(const uint8_t* data, uint8_t size)
{
    uint64_t value = 0;
    for (uint8_t i = size; i > 0; i--)
        value = (value << 8) | data[i - 1];
    return value;
}

bool EncodeBoolean(const GateType& type, const char* text, size_t length,
                   std::vector<uint8_t>& bytes)
{
    uint64_t value = 0;
    if (!ParseMagnitude(text, length, &value) || value > 1)
        return false;
    PutLittleEndian(value, type.size, bytes);
    return true;
}

bool EncodeSigned(const GateType& type, const char* text, size_t length,
                  std::vector<uint8_t>& bytes)
{
    // The length test guards the read of the first character of an empty value. The flag also
    // serves as an offset of 0 or 1 below; a second minus is no digit and fails there.
    const bool negative = length > 0 && text[0] == '-';
    uint64_t magnitude = 0;
    if (!ParseMagnitude(text + negative, length - negative, &magnitude))
        return false;
    // The magnitude of the most negative value is one more than the largest.
    const uint64_t largest = UnsignedMax(type.size) >> 1;
    // For i8 largest is 127, so 128 is refused and -128 taken. Hex is a magnitude too and not a
    // bit pattern: 0xFF is refused for i8, and minus one is written -1 or -0x1.
    if (magnitude > largest + (negative ? 1 : 0))
        return false;
    // Unsigned negation wraps by definition, so even the magnitude 2^63 of an i64 cannot overflow.
    // For -2 as i16 the value is 0xFFFFFFFFFFFFFFFE, whose low two bytes go out as FE FF.
    const uint64_t value = negative ? uint64_t(0) - magnitude : magnitude;
    PutLittleEndian(value, type.size, bytes);
    return true;
}

bool EncodeUnsigned(const GateType& type, const char* text, size_t length,
                    std::vector<uint8_t>& bytes)
{
    uint64_t value = 0;
    if (!ParseMagnitude(text, length, &value) || value > UnsignedMax(type.size))
        return false;
    PutLittleEndian(value, type.size, bytes);
    return true;
}

bool EncodeHexadecimal(const GateType& type, const char* text, size_t length,
                       std::vector<uint8_t>& bytes)
{
    // Digits are read in base 16 with or without the prefix, so 10 means sixteen here but ten for
    // u8. Leading zeros do not count against the size: 0x00FF fits x8.
    const size_t skip = HasHexPrefix(text, length) ? 2 : 0;
    uint64_t value = 0;
    if (!ParseDigits(text + skip, length - skip, 16, &value) || value > UnsignedMax(type.size))
        return false;
    PutLittleEndian(value, type.size, bytes);
    return true;
}

bool EncodeReal(const GateType& type, const char* text, size_t length, std::vector<uint8_t>& bytes)
{
    // strtod skips leading blanks and reads what it can; the whole text must
    // be the number.
    if (length == 0 || length > MaxRealText || IsBlank(text[0]))
        return false;
    // The text comes with a length, while strtof and strtod need a terminating zero; the limit
    // checked above leaves room for it.
    char copy[MaxRealText + 1];
    memcpy(copy, text, length);
    copy[length] = '\0';
    char* end = nullptr;
    errno = 0;
    bytes.resize(type.size);
    if (type.size == sizeof(float))
    {
        const float value = strtof(copy, &end);
        // Only an overflow to infinity is refused, not a result too small for the type: as r32,
        // 1e60 fails but 1e-60 is taken as zero. A written inf sets no ERANGE and passes.
        if (end != copy + length || (errno == ERANGE && isinf(value)))
            return false;
        memcpy(bytes.data(), &value, sizeof value);
    }
    else
    {
        const double value = strtod(copy, &end);
        if (end != copy + length || (errno == ERANGE && isinf(value)))
            return false;
        memcpy(bytes.data(), &value, sizeof value);
    }
    return true;
}

bool EncodeVisibleString(const GateType&, const char* text, size_t length,
                         std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < length; i++)
        if (IsControl(static_cast<unsigned char>(text[i])))
            return false;
    bytes.assign(text, text + length);
    return true;
}

// The value of a base64 character, or NotADigit: the alphabet inverted once.
int Base64Value(char c)
{
    static int values[256];
    static bool made = false;
    if (!made)
    {
        for (int& value : values)
            value = NotADigit;
        for (int i = 0; i < Base64Digits; i++)
            values[static_cast<unsigned char>(Base64Alphabet[i])] = i;
        made = true;
    }
    return values[static_cast<unsigned char>(c)];
}

// Groups of four characters, the last one padded with '=' to four.
bool EncodeBase64(const GateType&, const char* text, size_t length, std::vector<uint8_t>& bytes)
{
    const size_t Group = 4;
    if (length % Group != 0)
        return false;
    size_t padding = 0;
    // At most two padding characters are stripped. A third one stays among the digits and makes
    // the lookup below fail, as does a '=' in the middle.
    while (padding < 2 && padding < length && text[length - 1 - padding] == Base64Padding)
        padding++;
    bytes.clear();
    bytes.reserve(length / Group * 3);
    uint32_t bits = 0;
    for (size_t i = 0; i < length - padding; i++)
    {
        const int value = Base64Value(text[i]);
        if (value == NotADigit)
            return false;
        bits = (bits << Base64Bits) | uint32_t(value);
        // Four digits fill 24 bits, which go out as three bytes from the top. Clearing bits
        // afterwards leaves the tail code below with only its own digits.
        if (i % Group == Group - 1)
        {
            bytes.push_back(uint8_t(bits >> 16));
            bytes.push_back(uint8_t(bits >> 8));
            bytes.push_back(uint8_t(bits));
            bits = 0;
        }
    }
    // Three digits hold 18 bits, of which the low two are dropped: TWE= gives the digits 19, 22
    // and 4, bits 79236, and so the bytes 4D 61.
    if (padding == 1)
    {
        bytes.push_back(uint8_t(bits >> 10));
        bytes.push_back(uint8_t(bits >> 2));
    }
    else if (padding == 2)
    {
        // Two digits hold 12 bits, of which the low four are dropped: TQ== gives 19 and 16, bits
        // 1232, and the single byte 4D.
        bytes.push_back(uint8_t(bits >> 4));
    }
    return true;
}

// Pairs of digits; blanks only between whole bytes.
bool EncodeHexBytes(const GateType&, const char* text, size_t length, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    bytes.reserve(length / 2);
    size_t i = 0;
    while (i < length)
    {
        if (IsBlank(text[i]))
        {
            i++;
            continue;
        }
        // Refuses a lone last digit and keeps the read of text[i + 1] below inside the text.
        if (i + 1 >= length)
            return false;
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high == NotADigit || low == NotADigit)
            return false;
        bytes.push_back(uint8_t(high << 4 | low));
        i += 2;
    }
    return true;
}

typedef bool (*Encoder)(const GateType& type, const char* text, size_t length,
                        std::vector<uint8_t>& bytes);
typedef bool (*Formatter)(const GateType& type, const uint8_t* data, size_t size,
                          std::string& text);

void AppendEmpty(std::string& text)
{
    text += "\"\"";
}

bool FormatBoolean(const GateType&, const uint8_t* data, size_t, std::string& text)
{
    if (data[0] > 1)
        return false;
    text += char('0' + data[0]);
    return true;
}

bool FormatSigned(const GateType& type, const uint8_t* data, size_t, std::string& text)
{
    // For the i16 bytes FE FF, value is 0xFFFE and unusedBits 48; bit 15 is set, so the upper 48
    // bits are filled and -2 is printed. An i64 has no unused bits, and the test skips the shift
    // by 64, which would be undefined.
    uint64_t value = GetLittleEndian(data, type.size);
    const unsigned unusedBits = 64 - 8 * type.size;
    // Sign extension of the top byte's bit 7 through the unused bits.
    if (unusedBits > 0 && (value >> (8 * type.size - 1)) != 0)
        value |= ~uint64_t(0) << (8 * type.size);
    char digits[24];
    snprintf(digits, sizeof digits, "%" PRId64, static_cast<int64_t>(value));
    text += digits;
    return true;
}

bool FormatUnsigned(const GateType& type, const uint8_t* data, size_t, std::string& text)
{
    char digits[24];
    snprintf(digits, sizeof digits, "%" PRIu64, GetLittleEndian(data, type.size));
    text += digits;
    return true;
}

bool FormatHexadecimal(const GateType& type, const uint8_t* data, size_t, std::string& text)
{
    text += "0x";
    // Runs from the last byte down, since the most significant one is stored last: 34 12 prints as
    // 0x1234. Leading zeros are kept, so the width shows the type.
    for (uint8_t i = type.size; i > 0; i--)
    {
        text += UpperHexDigits[data[i - 1] >> 4];
        text += UpperHexDigits[data[i - 1] & NibbleMask];
    }
    return true;
}

bool FormatReal(const GateType& type, const uint8_t* data, size_t, std::string& text)
{
    char digits[MaxRealText];
    if (type.size == sizeof(float))
    {
        float value;
        memcpy(&value, data, sizeof value);
        // Stops at the first precision that reads back equal. 16777216 gives 1.67772e+07 with six
        // digits and 1.677722e+07 with seven, both other numbers, and 16777216 with eight.
        for (int precision = FewestDigitsTried; precision <= FloatRoundTripDigits; precision++)
        {
            snprintf(digits, sizeof digits, "%.*g", precision, double(value));
            // Reading back with strtof compares in the type's own precision; as a double, 0.1
            // would not equal the widened float, and the short text would be passed over.
            if (strtof(digits, nullptr) == value)
                break;
        }
    }
    else
    {
        double value;
        memcpy(&value, data, sizeof value);
        for (int precision = FewestDigitsTried; precision <= DoubleRoundTripDigits; precision++)
        {
            snprintf(digits, sizeof digits, "%.*g", precision, value);
            if (strtod(digits, nullptr) == value)
                break;
        }
    }
    // A NaN never compares equal: the loop ends at the most digits, which
    // prints "nan" all the same.
    text += digits;
    return true;
}

bool FormatVisibleString(const GateType&, const uint8_t* data, size_t size, std::string& text)
{
    // Devices pad fixed-size strings with zero bytes: the text ends there.
    const void* zero = size > 0 ? memchr(data, 0, size) : nullptr;
    if (zero != nullptr)
        size = size_t(static_cast<const uint8_t*>(zero) - data);
    bool quote = size == 0;
    for (size_t i = 0; i < size; i++)
    {
        // Refuses before anything is appended. Bytes behind the first zero are not looked at,
        // since size was cut there.
        if (IsControl(data[i]))
            return false;
        if (data[i] == ' ' || data[i] == '"' || data[i] == '#')
            quote = true;
    }
    if (!quote)
    {
        text.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    text.reserve(text.size() + size + 2);
    text += '"';
    for (size_t i = 0; i < size; i++)
    {
        // An inner quote is written twice, so a"b becomes "a""b" and a reader can tell it from the
        // closing quote.
        if (data[i] == '"')
            text += '"';
        text += char(data[i]);
    }
    text += '"';
    return true;
}

bool FormatBase64(const GateType&, const uint8_t* data, size_t size, std::string& text)
{
    if (size == 0)
    {
        AppendEmpty(text);
        return true;
    }
    const size_t start = text.size();
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.resize(start + (size + 2) / 3 * 4);
    char* out = &text[start];
    size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
        const uint32_t bits = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        *out++ = Base64Alphabet[bits >> (3 * Base64Bits)];
        *out++ = Base64Alphabet[(bits >> (2 * Base64Bits)) & Base64DigitMask];
        *out++ = Base64Alphabet[(bits >> Base64Bits) & Base64DigitMask];
        *out++ = Base64Alphabet[bits & Base64DigitMask];
    }
    if (i < size)
    {
        // One or two bytes remain here. A single FF makes bits 0xFF0000 and the digits 63 and 48,
        // so the group is /w==.
        const bool two = i + 1 < size;
        const uint32_t bits = uint32_t(data[i]) << 16 | (two ? uint32_t(data[i + 1]) << 8 : 0);
        *out++ = Base64Alphabet[bits >> (3 * Base64Bits)];
        *out++ = Base64Alphabet[(bits >> (2 * Base64Bits)) & Base64DigitMask];
        *out++ = two ? Base64Alphabet[(bits >> Base64Bits) & Base64DigitMask] : Base64Padding;
        *out++ = Base64Padding;
    }
    return true;
}

bool FormatHexBytes(const GateType&, const uint8_t* data, size_t size, std::string& text)
{
    // Must come before the resize: with size 0, size * 3 - 1 would wrap to a huge length.
    if (size == 0)
    {
        AppendEmpty(text);
        return true;
    }
    const size_t start = text.size();
    // Two digits a byte and one separator between bytes: 3 bytes need 8 characters. Filling with
    // blanks puts the separators in place, so the loop writes only digits.
    text.resize(start + size * 3 - 1, ' ');
    char* out = &text[start];
    for (size_t i = 0; i < size; i++, out += 3)
    {
        out[0] = UpperHexDigits[data[i] >> 4];
        out[1] = UpperHexDigits[data[i] & NibbleMask];
    }
    return true;
}

struct KindCodec
{
    GateTypeKind kind;
    Encoder encode;
    Formatter format;
};

// The rows follow the order of GateTypeKind. CodecOf searches by kind, but its fallback uses the
// enum value as an index and needs the hex row at that place. A kind without a row would be
// handled as hex bytes.
const KindCodec Codecs[] = {
    {GATE_KIND_BOOLEAN, EncodeBoolean, FormatBoolean},
    {GATE_KIND_SIGNED, EncodeSigned, FormatSigned},
    {GATE_KIND_UNSIGNED, EncodeUnsigned, FormatUnsigned},
    {GATE_KIND_HEXADECIMAL, EncodeHexadecimal, FormatHexadecimal},
    {GATE_KIND_REAL, EncodeReal, FormatReal},
    {GATE_KIND_VISIBLE_STRING, EncodeVisibleString, FormatVisibleString},
    {GATE_KIND_BASE64, EncodeBase64, FormatBase64},
    {GATE_KIND_HEX_BYTES, EncodeHexBytes, FormatHexBytes},
};

const KindCodec& CodecOf(GateTypeKind kind)
{
    for (const KindCodec& codec : Codecs)
        if (codec.kind == kind)
            return codec;
    return Codecs[GATE_KIND_HEX_BYTES];
}

const GateType HexBytes = {"hex", GATE_KIND_HEX_BYTES, 0};

} // namespace

const GateType* GateType_Find(const char* name, size_t length)
{
    // The lengths are compared first because name need not end in a zero byte. That also keeps i1
    // from matching i16 and memcmp within both texts.
    for (const GateType& type : Types)
        if (strlen(type.name) == length && memcmp(type.name, name, length) == 0)
            return &type;
    return nullptr;
}

const GateType* GateType_Table(size_t* count)
{
    *count = sizeof Types / sizeof Types[0];
    return Types;
}

bool GateType_Encode(const GateType& type, const char* text, size_t length,
                     std::vector<uint8_t>& bytes)
{
    return CodecOf(type.kind).encode(type, text, length, bytes);
}

uint32_t GateType_Format(const GateType* type, const uint8_t* data, size_t size, std::string& text)
{
    const GateType& chosen = type != nullptr ? *type : HexBytes;
    // The fixed-size formatters read type.size bytes without looking at size, so this check has to
    // precede the call; a 2-byte answer to a u32 read stops here.
    if (chosen.size != 0 && size != chosen.size)
        return GateTypeMismatchAbort;
    const size_t start = text.size();
    if (!CodecOf(chosen.kind).format(chosen, data, size, text))
    {
        // Cuts text back to its old length, so a refused read leaves no partial value behind,
        // whatever the formatter did.
        text.resize(start);
        return GateTypeMismatchAbort;
    }
    return 0;
}
