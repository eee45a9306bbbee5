// Built-in value handlers. Each converts the value text and writes its
// destination only on success; none of them allocates.
#include "dropt/dropt.h"

#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <limits.h>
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
        if (dest == NULL)
        {
            DROPT_MISUSE(kNoHandlerData);
        }
        if (is_empty(optionArgument))
        {
            return dropt_error_value_required;
        }
        char* end = NULL;
        errno = 0;
        long value = strtol(optionArgument, &end, 10);
        int convErrno = errno;
        if (end == optionArgument || *end != '\0')
        {
            return dropt_error_invalid_value;
        }
        if (convErrno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        {
            return dropt_error_value_too_large;
        }
        if (convErrno != 0)
        {
            return dropt_error_unknown;
        }
        *static_cast<int32_t*>(dest) = static_cast<int32_t>(value);
        return dropt_error_none;
    }

    dropt_error dropt_handle_uint(dropt_context* context, const dropt_option* option,
                                  const char* optionArgument, void* dest)
    {
        (void)context;
        (void)option;
        if (dest == NULL)
        {
            DROPT_MISUSE(kNoHandlerData);
        }
        if (is_empty(optionArgument))
        {
            return dropt_error_value_required;
        }
        if (*skip_space(optionArgument) == '-')
        {
            return dropt_error_invalid_value;
        }
        int base = (strstr(optionArgument, "0x") != NULL || strstr(optionArgument, "0X") != NULL)
                       ? 16
                       : 10;
        char* end = NULL;
        errno = 0;
        unsigned long value = strtoul(optionArgument, &end, base);
        int convErrno = errno;
        if (end == optionArgument || *end != '\0')
        {
            return dropt_error_invalid_value;
        }
        if (convErrno == ERANGE || value > UINT32_MAX)
        {
            return dropt_error_value_too_large;
        }
        if (convErrno != 0)
        {
            return dropt_error_unknown;
        }
        *static_cast<uint32_t*>(dest) = static_cast<uint32_t>(value);
        return dropt_error_none;
    }

    dropt_error dropt_handle_double(dropt_context* context, const dropt_option* option,
                                    const char* optionArgument, void* dest)
    {
        (void)context;
        (void)option;
        if (dest == NULL)
        {
            DROPT_MISUSE(kNoHandlerData);
        }
        if (is_empty(optionArgument))
        {
            return dropt_error_value_required;
        }
        char* end = NULL;
        errno = 0;
        double value = strtod(optionArgument, &end);
        int convErrno = errno;
        if (end == optionArgument || *end != '\0')
        {
            return dropt_error_invalid_value;
        }
        if (convErrno == ERANGE)
        {
            return fabs(value) <= DBL_MIN ? dropt_error_value_too_small
                                          : dropt_error_value_too_large;
        }
        if (convErrno != 0)
        {
            return dropt_error_unknown;
        }
        *static_cast<double*>(dest) = value;
        return dropt_error_none;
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
