// SPDX-License-Identifier: Apache-2.0
// Built-in value handlers. Each converts the value text and writes its
// destination only on success; none of them allocates.
#include "dropt/dropt.h"

#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace
{

const char* const kNoHandlerData = "No handler data specified.";

struct WordValue
{
    const char* word;
    bool value;
};

// Words accepted by the verbose boolean handler besides 0 and 1.
const WordValue kBoolWords[] = {
    {"false", false}, {"no", false},  {"n", false},  {"disable", false}, {"dis", false},
    {"off", false},   {"true", true}, {"yes", true}, {"on", true},       {"y", true},
    {"enable", true}, {"en", true},   {"j", true},
};

bool is_empty(const char* s)
{
    return s == NULL || s[0] == '\0';
}

// The first character that is not white space; strtoul would accept a minus
// sign there and silently wrap the number around.
const char* skip_space(const char* s)
{
    while (isspace(static_cast<unsigned char>(*s)))
    {
        s++;
    }
    return s;
}

// Runs one C number conversion over the whole text with errno cleared.
// Characters left over or no digits make the value invalid; otherwise
// `judge` decides on the number and the errno it left, and the number is
// stored only when it accepts.
template <typename T, typename Convert, typename Judge>
dropt_error convert_number(void* dest, const char* text, Convert convert, Judge judge)
{
    if (dest == NULL)
    {
        DROPT_MISUSE(kNoHandlerData);
    }
    if (is_empty(text))
    {
        return dropt_error_value_required;
    }
    char* end = NULL;
    errno = 0;
    auto value = convert(text, &end);
    int convErrno = errno;
    if (end == text || *end != '\0')
    {
        return dropt_error_invalid_value;
    }
    dropt_error err = judge(value, convErrno);
    if (err == dropt_error_none)
    {
        *static_cast<T*>(dest) = static_cast<T>(value);
    }
    return err;
}

// A range error or a number the destination cannot hold gives `rangeError`;
// any other errno is unexpected.
dropt_error range_verdict(int convErrno, bool tooWide, dropt_error rangeError)
{
    if (convErrno == ERANGE || tooWide)
    {
        return rangeError;
    }
    return convErrno == 0 ? dropt_error_none : dropt_error_unknown;
}

} // namespace

extern "C"
{

    dropt_error dropt_handle_bool(dropt_context* context, const dropt_option* option,
                                  const char* optionArgument, void* dest)
    {
        if (dest == NULL)
        {
            DROPT_MISUSE(kNoHandlerData);
        }
        if (optionArgument == NULL)
        {
            *static_cast<bool*>(dest) = true;
            return dropt_error_none;
        }
        if (optionArgument[0] == '\0')
        {
            return dropt_error_invalid_value;
        }
        uint32_t number = 0;
        dropt_error err = dropt_handle_uint(context, option, optionArgument, &number);
        if (err == dropt_error_value_too_large)
        {
            return dropt_error_invalid_value;
        }
        if (err != dropt_error_none)
        {
            return err;
        }
        if (number > 1)
        {
            return dropt_error_invalid_value;
        }
        *static_cast<bool*>(dest) = number == 1;
        return dropt_error_none;
    }

    dropt_error dropt_handle_verbose_bool(dropt_context* context, const dropt_option* option,
                                          const char* optionArgument, void* dest)
    {
        if (dest == NULL)
        {
            DROPT_MISUSE(kNoHandlerData);
        }
        dropt_error err = dropt_handle_bool(context, option, optionArgument, dest);
        if (err != dropt_error_invalid_value)
        {
            return err;
        }
        for (const WordValue& w : kBoolWords)
        {
            if (dropt_stricmp(optionArgument, w.word) == 0)
            {
                *static_cast<bool*>(dest) = w.value;
                return dropt_error_none;
            }
        }
        return dropt_error_invalid_value;
    }

    dropt_error dropt_handle_int(dropt_context* context, const dropt_option* option,
                                 const char* optionArgument, void* dest)
    {
        (void)context;
        (void)option;
        return convert_number<int32_t>(
            dest, optionArgument,
            [](const char* text, char** end) { return strtol(text, end, 10); },
            [](long value, int convErrno)
            {
                return range_verdict(convErrno, value < INT32_MIN || value > INT32_MAX,
                                     dropt_error_value_too_large);
            });
    }

    dropt_error dropt_handle_uint(dropt_context* context, const dropt_option* option,
                                  const char* optionArgument, void* dest)
    {
        (void)context;
        (void)option;
        bool hex = optionArgument != NULL &&
                   (strstr(optionArgument, "0x") != NULL || strstr(optionArgument, "0X") != NULL);
        return convert_number<uint32_t>(
            dest, optionArgument,
            [hex](const char* text, char** end) { return strtoul(text, end, hex ? 16 : 10); },
            [optionArgument](unsigned long value, int convErrno) -> dropt_error
            {
                if (*skip_space(optionArgument) == '-')
                {
                    return dropt_error_invalid_value;
                }
                return range_verdict(convErrno, value > UINT32_MAX, dropt_error_value_too_large);
            });
    }

    dropt_error dropt_handle_double(dropt_context* context, const dropt_option* option,
                                    const char* optionArgument, void* dest)
    {
        (void)context;
        (void)option;
        return convert_number<double>(
            dest, optionArgument, [](const char* text, char** end) { return strtod(text, end); },
            [](double value, int convErrno)
            {
                // An underflow comes back as a denormal or zero, an overflow
                // as HUGE_VAL.
                return range_verdict(convErrno, false,
                                     fabs(value) <= DBL_MIN ? dropt_error_value_too_small
                                                            : dropt_error_value_too_large);
            });
    }

    dropt_error dropt_handle_string(dropt_context* context, const dropt_option* option,
                                    const char* optionArgument, void* dest)
    {
        (void)context;
        (void)option;
        if (dest == NULL)
        {
            DROPT_MISUSE(kNoHandlerData);
        }
        if (optionArgument == NULL)
        {
            return dropt_error_value_required;
        }
        *static_cast<const char**>(dest) = optionArgument;
        return dropt_error_none;
    }

} // extern "C"
