// SPDX-License-Identifier: Apache-2.0
// The data types: a write's text into bytes, a read's bytes into text, at
// each type's limits and just beyond them.
#include "gate/GateTypes.h"

#include "GateBytes.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>

namespace
{

// Drives the type functions in both directions, from a write's text to bytes and from a read's
// bytes to text. Encoded and Formatted look a type up by name through TypeNamed and return the
// result, with success or the abort code in an out parameter. Tables of rows feed most tests:
// values that must pass both ways, texts that must be refused and bytes that must be refused. The
// rest cover reads without a type, the bits of reals, base64 and the lookup of names.
const GateType& TypeNamed(const char* name)
{
    const GateType* type = GateType_Find(name, strlen(name));
    EXPECT_NE(type, nullptr) << name;
    // A failed EXPECT does not end the test, so a type must be returned even for an unknown name.
    // It is static because the caller gets a reference that has to outlive this call.
    static const GateType None = {"none", GATE_KIND_HEX_BYTES, 0};
    return type != nullptr ? *type : None;
}

// Starts from an empty vector on each call, so the result holds nothing of an earlier value. The
// caller has to look at ok before it relies on the bytes.
std::vector<uint8_t> Encoded(const char* type, const std::string& text, bool* ok)
{
    std::vector<uint8_t> bytes;
    *ok = GateType_Encode(TypeNamed(type), text.data(), text.size(), bytes);
    return bytes;
}

// A null type name is passed on as a null type, which stands for a read that names none. The abort
// code is 0 when the bytes could be formatted.
std::string Formatted(const char* type, const std::vector<uint8_t>& bytes, uint32_t* abort)
{
    std::string text;
    *abort = GateType_Format(type != nullptr ? &TypeNamed(type) : nullptr, bytes.data(),
                             bytes.size(), text);
    return text;
}

// The text read back may differ from the text written, since a read has one form for each value: a
// u8 written as 0xFF reads as 255, and an x32 written as 191 reads as 0x00000191. Bytes are given
// low byte first, so the i16 -32768, which is 0x8000, is "00 80".
struct RoundTrip
{
    const char* type;
    const char* written; // the value text of a write
    const char* bytes;   // what goes on the wire
    const char* read;    // what a read of those bytes answers
};

// Each integer type at its limits, the other kinds in their forms.
const RoundTrip RoundTrips[] = {
    {"b", "0", "00", "0"},
    {"b", "1", "01", "1"},
    {"i8", "-128", "80", "-128"},
    {"i8", "127", "7f", "127"},
    {"i8", "-0x80", "80", "-128"},
    {"i16", "-32768", "00 80", "-32768"},
    {"i16", "32767", "ff 7f", "32767"},
    {"i24", "-8388608", "00 00 80", "-8388608"},
    {"i24", "8388607", "ff ff 7f", "8388607"},
    {"i32", "-2147483648", "00 00 00 80", "-2147483648"},
    {"i32", "-1", "ff ff ff ff", "-1"},
    {"i40", "-549755813888", "00 00 00 00 80", "-549755813888"},
    {"i48", "140737488355327", "ff ff ff ff ff 7f", "140737488355327"},
    {"i56", "-36028797018963968", "00 00 00 00 00 00 80", "-36028797018963968"},
    {"i64", "-9223372036854775808", "00 00 00 00 00 00 00 80", "-9223372036854775808"},
    {"i64", "9223372036854775807", "ff ff ff ff ff ff ff 7f", "9223372036854775807"},
    {"u8", "0", "00", "0"},
    {"u8", "0xFF", "ff", "255"},
    {"u16", "65535", "ff ff", "65535"},
    {"u24", "16777215", "ff ff ff", "16777215"},
    {"u32", "4294967295", "ff ff ff ff", "4294967295"},
    {"u32", "0x00000191", "91 01 00 00", "401"},
    {"u40", "1099511627775", "ff ff ff ff ff", "1099511627775"},
    {"u48", "281474976710655", "ff ff ff ff ff ff", "281474976710655"},
    {"u56", "72057594037927935", "ff ff ff ff ff ff ff", "72057594037927935"},
    {"u64", "18446744073709551615", "ff ff ff ff ff ff ff ff", "18446744073709551615"},
    {"x8", "ff", "ff", "0xFF"},
    {"x16", "0x1234", "34 12", "0x1234"},
    {"x32", "191", "91 01 00 00", "0x00000191"},
    {"x64", "0xFEDCBA9876543210", "10 32 54 76 98 ba dc fe", "0xFEDCBA9876543210"},
    {"r32", "1.5", "00 00 c0 3f", "1.5"},
    {"r32", "0.1", "cd cc cc 3d", "0.1"},
    {"r64", "-2", "00 00 00 00 00 00 00 c0", "-2"},
    {"r64", "1e300", "9c 75 00 88 3c e4 37 7e", "1e+300"},
    {"vs", "VORA", "56 4f 52 41", "VORA"},
    {"vs", "a b", "61 20 62", "\"a b\""},
    {"vs", "say \"hi\"", "73 61 79 20 22 68 69 22", "\"say \"\"hi\"\"\""},
    {"vs", "#1", "23 31", "\"#1\""},
    {"vs", "", "", "\"\""},
    {"vs", "gr\xc3\xbc\xc3\x9f", "67 72 c3 bc c3 9f", "gr\xc3\xbc\xc3\x9f"},
    {"os", "AQID", "01 02 03", "AQID"},
    {"us", "QQBCAA==", "41 00 42 00", "QQBCAA=="},
    {"d", "/w==", "ff", "/w=="},
    {"d", "", "", "\"\""},
    {"hex", "01 02 ff", "01 02 ff", "01 02 FF"},
    {"hex", "0102Ff", "01 02 ff", "01 02 FF"},
    {"hex", "", "", "\"\""},
};

TEST(GateTypes, EveryTypeWritesItsBytesAndReadsThemBack)
{
    for (const RoundTrip& trip : RoundTrips)
    {
        // Names the row in each failure message, as all rows share the same checks.
        SCOPED_TRACE(std::string(trip.type) + " " + trip.written);
        bool ok = false;
        const std::vector<uint8_t> bytes = Encoded(trip.type, trip.written, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(bytes, Bytes(trip.bytes));
        // Starts at a value other than 0, so that the check below also shows that the call has set
        // it.
        uint32_t abort = 1;
        // Formats the bytes of the table and not those just encoded, so a fault in one direction
        // does not show up as a fault in the other.
        EXPECT_EQ(Formatted(trip.type, Bytes(trip.bytes), &abort), trip.read);
        EXPECT_EQ(abort, 0u);
    }
}

// A row needs no bytes, since the refusal is all that is checked. The limits are those of the type
// and not of its text: 0x100 and 256 are both one more than a u8 holds.
struct Refused
{
    const char* type;
    const char* written;
};

// One beyond each limit, and texts that are not values of the type.
const Refused RefusedWrites[] = {
    {"b", "2"},
    {"b", "-1"},
    {"i8", "128"},
    {"i8", "-129"},
    {"i8", "+1"},
    {"i8", "-"},
    {"i16", "32768"},
    {"i16", "-32769"},
    {"i24", "8388608"},
    {"i32", "2147483648"},
    {"i56", "36028797018963968"},
    {"i64", "9223372036854775808"},
    {"i64", "-9223372036854775809"},
    {"u8", "256"},
    {"u8", "-1"},
    {"u8", "0x100"},
    {"u16", "65536"},
    {"u24", "16777216"},
    {"u32", "4294967296"},
    {"u64", "18446744073709551616"},
    {"u64", "0x10000000000000000"},
    {"u32", ""},
    {"u32", "0x"},
    {"u32", "12a"},
    {"u32", "1 2"},
    {"x8", "100"},
    {"x16", "0xg"},
    {"x32", "-1"},
    {"r32", "1e39"},
    {"r32", "abc"},
    {"r32", " 1"},
    {"r32", "1.0x"},
    {"r32", ""},
    {"r64", "1e309"},
    {"r64", "-1e309"},
    {"vs", "a\tb"},
    {"vs", "line\x7f"},
    {"os", "AQI"},
    {"os", "A=QI"},
    {"os", "AQ*D"},
    {"d", "AQ==AQ=="},
    {"d", "===="},
    {"hex", "0 1"},
    {"hex", "012"},
    {"hex", "zz"},
};

TEST(GateTypes, AValueThatDoesNotFitItsTypeIsRefused)
{
    for (const Refused& refused : RefusedWrites)
    {
        // Set to true first, so that only a refusal reported by the call can pass.
        bool ok = true;
        Encoded(refused.type, refused.written, &ok);
        EXPECT_FALSE(ok) << refused.type << " " << refused.written;
    }
}

// Fixed-size types need exactly their count of bytes: one byte is too few for a u16 and three are
// too many. With the right count the content can still be wrong, such as 02 for a b or a control
// character in a vs.
struct RefusedRead
{
    const char* type;
    const char* bytes;
};

// The wrong count of bytes for a fixed-size type, and bytes that no value
// of the type has.
const RefusedRead RefusedReads[] = {
    {"u8", ""},
    {"u16", "01"},
    {"u16", "01 02 03"},
    {"i24", "01 02"},
    {"u32", "01 02 03 04 05"},
    {"r64", "00 00 00 00"},
    {"b", "02"},
    {"vs", "61 0a 62"},
    {"vs", "09"},
};

TEST(GateTypes, AReadThatDoesNotFitItsTypeIsRefusedWithNothingAppended)
{
    for (const RefusedRead& refused : RefusedReads)
    {
        SCOPED_TRACE(std::string(refused.type) + " " + refused.bytes);
        // Stands for the sequence that is already in the output when a value is formatted.
        // Formatted cannot be used here, because it always begins with an empty text.
        std::string text = "[1] ";
        const std::vector<uint8_t> bytes = Bytes(refused.bytes);
        EXPECT_EQ(GateType_Format(&TypeNamed(refused.type), bytes.data(), bytes.size(), text),
                  GateTypeMismatchAbort);
        // The row "61 0a 62" shows why this matters: its first byte is a good letter, and it must
        // not be left in the text once the line feed is met.
        EXPECT_EQ(text, "[1] ");
    }
}

TEST(GateTypes, AReadWithoutATypeIsHexBytesAndAStringEndsAtItsFirstZero)
{
    uint32_t abort = 1;
    EXPECT_EQ(Formatted(nullptr, Bytes("00 7f 80 ff"), &abort), "00 7F 80 FF");
    // No bytes at all still give a visible answer, a pair of quotes.
    EXPECT_EQ(Formatted(nullptr, {}, &abort), "\"\"");
    // What follows the first zero is dropped, even the 43 that would be a letter. A zero in front
    // leaves an empty string, which is again shown as two quotes.
    EXPECT_EQ(Formatted("vs", Bytes("41 42 00 00 43"), &abort), "AB");
    EXPECT_EQ(Formatted("vs", Bytes("00 41"), &abort), "\"\"");
    EXPECT_EQ(abort, 0u);
}

// Compares bytes and not values, because -0.0 equals 0.0 and a lost sign would go unnoticed: as an
// r32 only its last byte differs, 80 instead of 00. The largest, smallest and subnormal values
// need enough digits in the text to come back exactly, and the infinities need a text that a write
// accepts again.
TEST(GateTypes, RealsReadBackToTheSameBits)
{
    const float floats[] = {0.1f,
                            1.0f / 3,
                            -0.0f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (float value : floats)
    {
        std::vector<uint8_t> bytes(sizeof value);
        // Takes the bits as they lie in memory. They agree with the low byte first order of the
        // wire on a little-endian machine.
        memcpy(bytes.data(), &value, sizeof value);
        uint32_t abort = 1;
        const std::string text = Formatted("r32", bytes, &abort);
        bool ok = false;
        EXPECT_EQ(Encoded("r32", text, &ok), bytes) << text;
        EXPECT_TRUE(ok) << text;
    }
    const double doubles[] = {0.1,
                              1.0 / 3,
                              -0.0,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest(),
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::infinity()};
    for (double value : doubles)
    {
        std::vector<uint8_t> bytes(sizeof value);
        memcpy(bytes.data(), &value, sizeof value);
        uint32_t abort = 1;
        const std::string text = Formatted("r64", bytes, &abort);
        bool ok = false;
        EXPECT_EQ(Encoded("r64", text, &ok), bytes) << text;
        EXPECT_TRUE(ok) << text;
    }
    // Many bit patterns are a NaN and none equals itself, so this one is checked with isnan and by
    // its text instead of by its bytes.
    bool ok = false;
    const std::vector<uint8_t> nan = Encoded("r64", "nan", &ok);
    double value = 0;
    // Must end the test on a wrong size, as the copy below reads a whole double from the vector.
    ASSERT_EQ(nan.size(), sizeof value);
    memcpy(&value, nan.data(), sizeof value);
    EXPECT_TRUE(isnan(value));
    uint32_t abort = 1;
    EXPECT_EQ(Formatted("r64", nan, &abort), "nan");
}

TEST(GateTypes, Base64FollowsTheStandardVectorsAndCarriesAMebibyte)
{
    // The lengths run from one to six bytes, so each possible rest of a group of three occurs
    // twice: one byte left over gives two padding signs, two give one, and none gives no padding.
    const char* const vectors[][2] = {{"f", "Zg=="},         {"fo", "Zm8="},
                                      {"foo", "Zm9v"},       {"foob", "Zm9vYg=="},
                                      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& vector : vectors)
    {
        // The end is taken with strlen, so the closing zero of the literal is not part of the
        // data.
        const std::vector<uint8_t> plain(vector[0], vector[0] + strlen(vector[0]));
        uint32_t abort = 1;
        EXPECT_EQ(Formatted("os", plain, &abort), vector[1]);
        bool ok = false;
        EXPECT_EQ(Encoded("os", vector[1], &ok), plain) << vector[1];
        EXPECT_TRUE(ok);
    }

    const std::vector<uint8_t> domain = PatternBytes(1048576);
    uint32_t abort = 1;
    const std::string text = Formatted("d", domain, &abort);
    // Every three bytes, or a begun group of them, become four characters. 1048576 bytes make
    // 349526 groups, the last with a single byte, and so 1398104 characters.
    EXPECT_EQ(text.size(), (domain.size() + 2) / 3 * 4);
    // The value has to fit into one answer line, so it may hold no line breaks, and it needs no
    // quotes.
    EXPECT_EQ(text.find_first_of("\r\n \""), std::string::npos);
    bool ok = false;
    EXPECT_EQ(Encoded("d", text, &ok), domain);
    EXPECT_TRUE(ok);
}

TEST(GateTypes, NamesAreExactAndEveryTableEntryIsFound)
{
    size_t count = 0;
    const GateType* table = GateType_Table(&count);
    // Compares addresses: the lookup must return the table's own entry. Two entries of the same
    // name would fail here too, since one of them could not be found.
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(GateType_Find(table[i].name, strlen(table[i].name)), &table[i]);
    // Near misses: the wrong case, a name cut short, one with a character too many and one with a
    // blank behind it. The length is passed along, so "u80" must not pass for "u8", nor "hexx" for
    // "hex".
    for (const char* name : {"", "u", "U8", "u33", "u80", "x24", "vs ", "t", "td", "hexx"})
        EXPECT_EQ(GateType_Find(name, strlen(name)), nullptr) << name;
}

} // namespace
