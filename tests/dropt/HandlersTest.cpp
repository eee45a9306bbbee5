// SPDX-License-Identifier: Apache-2.0
// The built-in value handlers: accepted forms, results and failure codes. A
// handler must leave its destination alone unless it succeeds.
#include "dropt/dropt.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace
{

const dropt_error kOk = dropt_error_none;
const dropt_error kRequired = dropt_error_value_required;
const dropt_error kInvalid = dropt_error_invalid_value;
const dropt_error kTooLarge = dropt_error_value_too_large;
const dropt_error kTooSmall = dropt_error_value_too_small;

// One row of a handler's table. Rows that expect a failure carry a dummy result, since Check then
// compares the destination with its preset value.
template <typename T> struct Case
{
    const char* value; // null: the option was given without a value
    dropt_error expected;
    T result; // checked on success only
};

// Runs each case on a destination preset to `untouched`.
template <typename T>
void Check(dropt_option_handler handler, const Case<T>* cases, size_t n, T untouched)
{
    // The handler is called directly, without a context, and gets its destination as an argument.
    // The option's own destination can therefore stay NULL.
    const dropt_option option = {'x', "x", NULL, "<v>", handler, NULL, 0, 0};
    for (size_t i = 0; i < n; i++)
    {
        const Case<T>& c = cases[i];
        SCOPED_TRACE(c.value == NULL ? "(no value)" : c.value);
        // The preset is restored for each row, so a value written by one case cannot hide a
        // missing write in the next.
        T dest = untouched;
        EXPECT_EQ(c.expected, handler(NULL, &option, c.value, &dest));
        EXPECT_EQ(c.expected == kOk ? c.result : untouched, dest);
    }
}

// Check receives a plain pointer, so the row count has to be worked out here, where the argument
// is still an array. Passing a pointer would give a wrong count.
#define CHECK_CASES(handler, cases, untouched)                                                     \
    Check(handler, cases, sizeof(cases) / sizeof(cases[0]), untouched)

// The limits are tested on both sides: 4294967295 is the largest 32-bit value and 4294967296 the
// first one refused. Leading space and a plus sign are accepted, anything after the digits is not.
// The preset 0xDEADBEEF equals none of the expected results, so a success must really have
// written.
TEST(HandleUint, Forms)
{
    const Case<uint32_t> cases[] = {
        {"0x10", kOk, 16},
        {"0X1f", kOk, 31},
        {"010", kOk, 10}, // no octal
        {"+5", kOk, 5},
        {" 7", kOk, 7},
        {"0", kOk, 0},
        {"4294967295", kOk, 4294967295u},
        {"0xFFFFFFFF", kOk, 4294967295u},
        {"4294967296", kTooLarge, 0},
        {"0x100000000", kTooLarge, 0},
        {"99999999999999999999999", kTooLarge, 0},
        {"-1", kInvalid, 0},
        {" -1", kInvalid, 0},
        {" -18446744073709551615", kInvalid, 0}, // would wrap round to 1
        {"1e3", kInvalid, 0},
        {"10x", kInvalid, 0},
        {"0x", kInvalid, 0},
        {"12 ", kInvalid, 0},
        {"12\"", kInvalid, 0},
        {"abc", kInvalid, 0},
        {"+", kInvalid, 0},
        {"", kRequired, 0},
        {NULL, kRequired, 0},
    };
    CHECK_CASES(dropt_handle_uint, cases, 0xDEADBEEFu);
}

// Only decimal is accepted here, so "0x10" is invalid although the unsigned handler takes it. A
// number below INT32_MIN is reported as too large, not as too small: the code refers to the
// magnitude.
TEST(HandleInt, Forms)
{
    const Case<int32_t> cases[] = {
        {"42", kOk, 42},
        {"-42", kOk, -42},
        {" +7", kOk, 7},
        {"007", kOk, 7},
        {"2147483647", kOk, INT32_MAX},
        {"-2147483648", kOk, INT32_MIN},
        {"2147483648", kTooLarge, 0},
        {"-2147483649", kTooLarge, 0},
        {"-99999999999999999999999", kTooLarge, 0},
        {"0x10", kInvalid, 0},
        {"1.5", kInvalid, 0},
        {"5 ", kInvalid, 0},
        {"-", kInvalid, 0},
        {"", kRequired, 0},
        {NULL, kRequired, 0},
    };
    CHECK_CASES(dropt_handle_int, cases, -12345);
}

// Too small means underflow, as with 1e-999, while -1e999 counts as too large. The accepted values
// are all exactly representable in binary, so comparing them with EXPECT_EQ is exact.
TEST(HandleDouble, Forms)
{
    const Case<double> cases[] = {
        {"1.5", kOk, 1.5},        {"-2e3", kOk, -2000.0},  {"0x10", kOk, 16.0},
        {" .25", kOk, 0.25},      {"1e999", kTooLarge, 0}, {"-1e999", kTooLarge, 0},
        {"1e-999", kTooSmall, 0}, {"1.5x", kInvalid, 0},   {"1.5 ", kInvalid, 0},
        {"x", kInvalid, 0},       {"", kRequired, 0},      {NULL, kRequired, 0},
    };
    CHECK_CASES(dropt_handle_double, cases, -7.0);
}

// No value at all switches the option on, but an empty one is invalid, where the number handlers
// report a missing value for both. 4294967296 is 2^32 and would read as 0 if it were cut to 32
// bits before the range check.
TEST(HandleBool, Forms)
{
    const Case<bool> cases[] = {
        {NULL, kOk, true},        {"1", kOk, true},
        {"0", kOk, false},        {"0x1", kOk, true},
        {"00", kOk, false},       {"2", kInvalid, false},
        {"yes", kInvalid, false}, {"", kInvalid, false},
        {"-1", kInvalid, false},  {"4294967296", kInvalid, false},
    };
    const Case<bool> flipped[] = {{"0", kOk, false}, {"2", kInvalid, false}};
    CHECK_CASES(dropt_handle_bool, cases, false);
    // Also from true, so that a failure cannot pass by writing false.
    CHECK_CASES(dropt_handle_bool, flipped, true);
}

// Letter case does not matter, but a word must match as a whole: "en" and "enable" are accepted,
// "ye" and "enabled" are not. Each accepted list starts from the opposite value, so a handler that
// wrote nothing would fail. The refused words run from both values for the same reason.
TEST(HandleVerboseBool, Words)
{
    const Case<bool> toTrue[] = {
        {NULL, kOk, true}, {"1", kOk, true},   {"Yes", kOk, true},    {"true", kOk, true},
        {"on", kOk, true}, {"Y", kOk, true},   {"enable", kOk, true}, {"EN", kOk, true},
        {"j", kOk, true},  {"0x1", kOk, true},
    };
    const Case<bool> toFalse[] = {
        {"0", kOk, false},  {"OFF", kOk, false},   {"dis", kOk, false},     {"n", kOk, false},
        {"No", kOk, false}, {"false", kOk, false}, {"Disable", kOk, false},
    };
    const Case<bool> refused[] = {
        {"maybe", kInvalid, false}, {"", kInvalid, false},   {"2", kInvalid, false},
        {"yes ", kInvalid, false},  {"ye", kInvalid, false}, {"enabled", kInvalid, false},
    };
    CHECK_CASES(dropt_handle_verbose_bool, toTrue, false);
    CHECK_CASES(dropt_handle_verbose_bool, toFalse, true);
    CHECK_CASES(dropt_handle_verbose_bool, refused, true);
    CHECK_CASES(dropt_handle_verbose_bool, refused, false);
}

TEST(HandleString, StoresThePointerItself)
{
    const dropt_option option = {'x', "x", NULL, "<v>", dropt_handle_string, NULL, 0, 0};
    const char* dest = "untouched";
    const char value[] = "/dev/ttyS0";
    EXPECT_EQ(kOk, dropt_handle_string(NULL, &option, value, &dest));
    // EXPECT_EQ on two char pointers compares addresses, so this proves that no copy is made. The
    // argument text must therefore live as long as the setting that points to it.
    EXPECT_EQ(value, dest);
    // An empty string is a valid value here; only NULL counts as missing.
    EXPECT_EQ(kOk, dropt_handle_string(NULL, &option, "", &dest));
    EXPECT_STREQ("", dest);
    const char* before = dest;
    EXPECT_EQ(kRequired, dropt_handle_string(NULL, &option, NULL, &dest));
    EXPECT_EQ(before, dest);
}

// Through a real parse, a number failure names the option as typed and the
// value, ready for the user.
TEST(Handlers, FailureMessagesThroughParse)
{
    uint32_t rate = 0;
    bool flag = false;
    const dropt_option options[] = {
        {'b', "baudrate", "Rate", "<n>", dropt_handle_uint, &rate, 0, 0},
        {'e', "enable", "Switch", "<bool>", dropt_handle_verbose_bool, &flag, 0, 0},
        {'\0', NULL, NULL, NULL, NULL, NULL, 0, 0},
    };
    struct Case
    {
        const char* arg;
        const char* value;
        const char* message;
    };
    // "--baudrate=" carries an empty value, which is reported as missing, and the message names
    // the option without the equals sign. Its NULL in the value column simply ends the argument
    // list one place earlier.
    const Case cases[] = {
        {"-b", "4294967296", "Value too large for option -b: 4294967296"},
        {"--baudrate", "abc", "Invalid value for option --baudrate: abc"},
        {"--baudrate=", NULL, "Value required after option --baudrate"},
        {"-e", "maybe", "Invalid value for option -e: maybe"},
    };
    for (const Case& c : cases)
    {
        // A new context for each case keeps an earlier error from showing up in the next message.
        dropt_context* context = dropt_new_context(options, NULL);
        char* argv[] = {const_cast<char*>(c.arg), const_cast<char*>(c.value), NULL};
        dropt_parse(context, -1, argv);
        EXPECT_STREQ(c.message, dropt_get_error_message(context)) << c.arg;
        dropt_free_context(context);
    }
}

} // namespace
