// SPDX-License-Identifier: Apache-2.0
// dropt_parse over option tables and argument vectors built from the input.
// The tables are valid ones (no '=' in a name, every matched entry with a
// handler and its destination), so every outcome must be a recorded error
// or a success: no crash, no read or write outside the arguments.
//
// Input: a settings byte, an option count, four bytes per option, then the
// arguments of up to two vectors (texts split at zero bytes, vectors at 0xFF).
#include "FuzzBytes.h"

#include "dropt/dropt.h"

#include <stdio.h>
#include <stdlib.h>

namespace
{
const char kShortNames[] = {'\0', 'a', 'b', 'h', 'p', 'u', '?', '-', 'x', '1', ' ', '\x80'};
const char* const kLongNames[] = {nullptr, "help", "port", "reset",    "a", "ab",   "node-info",
                                  "x-y",   "",     "p",    "help-all", "-", "Port", "n\xE9"};
const uint8_t kMaxOptions = 12;
// A long name taken from the input instead of the list.
const uint8_t kInputLongName = sizeof kLongNames / sizeof kLongNames[0];
const uint8_t kMaxInputName = 12;

enum HandlerKind
{
    HANDLER_BOOL,
    HANDLER_VERBOSE_BOOL,
    HANDLER_INT,
    HANDLER_UINT,
    HANDLER_DOUBLE,
    HANDLER_STRING,
    HANDLER_CUSTOM,
    HANDLER_KINDS
};

// Destinations of one entry's handler.
struct Destination
{
    bool flag;
    int32_t signedNumber;
    uint32_t number;
    double real;
    const char* text;
};

// Fails on values that begin with "!" (with a code past the built-in ones)
// and accepts everything else, so the optional-value retry is reached.
dropt_error CustomHandler(dropt_context*, const dropt_option*, const char* value, void* data)
{
    if (data == nullptr)
        abort();
    if (value != nullptr && value[0] == '!')
        return dropt_error_custom_start + static_cast<uint8_t>(value[1]);
    return dropt_error_none;
}

void Bind(dropt_option* option, HandlerKind kind, Destination* destination)
{
    switch (kind)
    {
        case HANDLER_BOOL:
            option->handler = dropt_handle_bool;
            option->handlerData = &destination->flag;
            break;
        case HANDLER_VERBOSE_BOOL:
            option->handler = dropt_handle_verbose_bool;
            option->handlerData = &destination->flag;
            break;
        case HANDLER_INT:
            option->handler = dropt_handle_int;
            option->handlerData = &destination->signedNumber;
            break;
        case HANDLER_UINT:
            option->handler = dropt_handle_uint;
            option->handlerData = &destination->number;
            break;
        case HANDLER_DOUBLE:
            option->handler = dropt_handle_double;
            option->handlerData = &destination->real;
            break;
        case HANDLER_STRING:
            option->handler = dropt_handle_string;
            option->handlerData = &destination->text;
            break;
        default:
            option->handler = CustomHandler;
            option->handlerData = destination;
            break;
    }
}

// Checks what a parse handed back: a position inside the vector, and a
// message for every recorded error.
void Check(dropt_context* context, ArgVector& args, char** rest)
{
    if (rest < args.Data() || rest > args.Data() + args.Count())
        abort();
    const char* message = dropt_get_error_message(context);
    if (message == nullptr)
        abort();
    if (dropt_get_error(context) != dropt_error_none && message[0] == '\0')
        abort();
    char* name = nullptr;
    char* value = nullptr;
    dropt_get_error_details(context, &name, &value);
    if (name != nullptr && strlen(name) > 4096)
        abort();
    if (value != nullptr && strlen(value) > 4096)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The help text and the handlers' output are not what is looked at.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in(data, size);
    uint8_t settings = in.U8();
    uint8_t count = static_cast<uint8_t>(in.U8() % kMaxOptions + 1);

    dropt_option options[kMaxOptions + 1];
    Destination destinations[kMaxOptions];
    std::string inputNames[kMaxOptions];
    memset(options, 0, sizeof options);
    memset(destinations, 0, sizeof destinations);
    for (uint8_t i = 0; i < count; ++i)
    {
        dropt_option* option = &options[i];
        option->shortName = kShortNames[in.U8() % sizeof kShortNames];
        uint8_t longChoice = static_cast<uint8_t>(in.U8() % (kInputLongName + 1));
        if (longChoice == kInputLongName)
        {
            std::vector<uint8_t> name = in.Bytes(in.U8() % kMaxInputName);
            for (uint8_t b : name)
                inputNames[i] += (b == '=' || b == 0) ? '_' : static_cast<char>(b);
            option->longName = inputNames[i].c_str();
        }
        else
        {
            option->longName = kLongNames[longChoice];
        }
        uint8_t kind = in.U8();
        uint8_t attributes = in.U8();
        option->description = "description";
        option->argDescription = (kind & 0x80) ? "<value>" : nullptr;
        option->attr =
            attributes & (dropt_attr_halt | dropt_attr_hidden | dropt_attr_optional_value);
        option->command = i;
        Bind(option, static_cast<HandlerKind>((kind & 0x7F) % HANDLER_KINDS), &destinations[i]);
    }

    dropt_context* context = dropt_new_context(options, nullptr);
    if (context == nullptr)
        return 0;
    dropt_allow_concatenated_arguments(context, settings & 0x01);
    if (settings & 0x02)
        dropt_set_strncmp(context, dropt_strnicmp);

    ArgVector first(SplitArguments(in.Until(0xFF)));
    Check(context, first,
          dropt_parse(context, (settings & 0x04) ? -1 : first.Count(), first.Data()));
    if (!in.Empty())
    {
        // A second vector on the same context, as a command file is parsed.
        ArgVector second(SplitArguments(in.Rest()));
        Check(context, second, dropt_parse(context, second.Count(), second.Data()));
    }

    dropt_help_params params;
    dropt_init_help_params(&params);
    params.indent = settings >> 5;
    params.descriptionStartColumn = (settings >> 3) & 0x0F;
    params.blankLinesBetweenOptions = settings & 0x08;
    char* help = dropt_get_help(context, &params, settings & 0x10);
    free(help);

    dropt_clear_error(context);
    if (dropt_get_error(context) != dropt_error_none)
        abort();
    dropt_free_context(context);
    return 0;
}
