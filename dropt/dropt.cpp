// SPDX-License-Identifier: Apache-2.0
// Option parser: context, name lookup, the parse loop, failure records and
// their messages, and the help text.
#include "dropt/dropt.h"

#include <assert.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace
{

const char* const kNoContext = "No dropt context specified.";
const char* const kNoOptionList = "No option list specified.";
const char* const kEqualsInName = "Invalid option list. '=' may not be used in an option name.";
const char* const kNoHandler = "No option handler specified.";
const char* const kNoHelpParams = "No dropt help parameters specified.";
const char* const kHeadingWithoutText = "Option list entry without names or description.";

const char* const kUnknownErrorMessage = "Unknown error";

const uint32_t kDefaultIndent = 2;
const uint32_t kDefaultDescriptionStartColumn = 6;

// What a default message is made of: a fixed text; a lead-in and the option
// text; or a lead-in, the option text and, when there is one, ": " and the
// value text.
enum MessageShape
{
    // Also the shape of the unused row for "no error", whose text is null.
    kFixedText,
    kOptionOnly,
    kOptionAndValue
};

struct DefaultMessage
{
    const char* text;
    MessageShape shape;
};

// Indexed by dropt_error from dropt_error_unknown on; codes beyond the table
// are reported like dropt_error_unknown.
const DefaultMessage kDefaultMessages[] = {
    /* none: no message, see dropt_default_error_handler */ {NULL, kFixedText},
    /* unknown */ {"Unknown error handling option ", kOptionOnly},
    /* invalid_configuration */ {"Invalid option configuration", kFixedText},
    /* out_of_memory */ {"Insufficient memory", kFixedText},
    /* invalid_option */ {"Invalid option: ", kOptionOnly},
    /* value_required */ {"Value required after option ", kOptionOnly},
    /* invalid_value */ {"Invalid value for option ", kOptionAndValue},
    /* value_too_large */ {"Value too large for option ", kOptionAndValue},
    /* value_too_small */ {"Value too small for option ", kOptionAndValue},
};
// Used as the bound before indexing, so a row added to the table is picked up without further
// change.
const size_t kNumDefaultMessages = sizeof(kDefaultMessages) / sizeof(kDefaultMessages[0]);

// State of one dropt_parse call.
struct parse_state
{
    // Set for the option at hand and reset to null by dropt_parse after each argument.
    const dropt_option* option;
    const char* optionArgument;
    // Moves together with argsLeft: while an option is handled, argsLeft is the number of
    // arguments from argNext on. With three arguments and the first in work, argNext is at the
    // second and argsLeft is 2.
    char** argNext;
    int argsLeft;
};

// A name as it stands in an argument: no terminator needed.
struct NamePiece
{
    // Points into the argument itself: for "--name=val" it is at "name" with length 4, so the name
    // can be looked up without a copy. The context comes along because bsearch passes nothing but
    // the key and the element.
    const char* text;
    size_t length;
    const dropt_context* context;
};

// ----- context -----------------------------------------------------------

void require_context(const dropt_context* context)
{
    if (context == NULL)
    {
        DROPT_MISUSE(kNoContext);
    }
}

// The option table ends at an entry with all fields empty. An entry with just a description is
// therefore not the end but a heading in the help text.
bool is_terminator(const dropt_option* option)
{
    return option->shortName == '\0' && option->longName == NULL && option->description == NULL &&
           option->argDescription == NULL && option->handler == NULL &&
           option->handlerData == NULL && option->attr == 0;
}

// The argument description doubles as the switch for this: an option without one does not reach
// for the next argument. A value after '=' is still passed to its handler.
bool takes_value(const dropt_option* option)
{
    return option->argDescription != NULL;
}

bool has_attr(const dropt_option* option, uint32_t attr)
{
    return (option->attr & attr) != 0;
}

// The null pointers make build_lookup_tables sort afresh at the next parse, and lookups scan the
// option table until then.
void discard_lookup_tables(dropt_context* context)
{
    free(context->sortedByLong);
    context->sortedByLong = NULL;
    free(context->sortedByShort);
    context->sortedByShort = NULL;
}

// ----- lookup ------------------------------------------------------------

// Null sorts before every name; otherwise the common length decides first and
// then the shorter name comes first.
int compare_long_names(const dropt_context* context, const char* a, size_t aLength, const char* b,
                       size_t bLength)
{
    // Covers two null names as well as an entry compared with itself, both without calling the
    // comparison function.
    if (a == b && aLength == bLength)
    {
        return 0;
    }
    if (a == NULL)
    {
        return -1;
    }
    if (b == NULL)
    {
        return 1;
    }
    int cmp = context->ncmpstr(a, b, aLength < bLength ? aLength : bLength);
    if (cmp != 0)
    {
        return cmp;
    }
    // "in" and "input" agree over two characters, so "in" sorts first and does not match: names
    // have to be given in full, abbreviations are not found.
    return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

size_t name_length(const char* name)
{
    return name == NULL ? 0 : strlen(name);
}

// No short name sorts first.
int compare_short_names(const dropt_context* context, const char* a, const char* b)
{
    if (*a == *b)
    {
        return 0;
    }
    if (*a == '\0')
    {
        return -1;
    }
    if (*b == '\0')
    {
        return 1;
    }
    return context->ncmpstr(a, b, 1);
}

// Entries with equal names keep their table order, so that a lookup can
// settle on the first of them as the linear scan does.
int in_table_order(int byName, const option_proxy* a, const option_proxy* b)
{
    if (byName != 0)
    {
        return byName;
    }
    return a->option < b->option ? -1 : (a->option > b->option ? 1 : 0);
}

// qsort hands its comparison function no extra argument, so each proxy carries the context that
// holds the name comparison.
extern "C" int sort_by_long(const void* a, const void* b)
{
    const option_proxy* pa = static_cast<const option_proxy*>(a);
    const option_proxy* pb = static_cast<const option_proxy*>(b);
    const char* na = pa->option->longName;
    const char* nb = pb->option->longName;
    return in_table_order(compare_long_names(pa->context, na, name_length(na), nb, name_length(nb)),
                          pa, pb);
}

extern "C" int sort_by_short(const void* a, const void* b)
{
    const option_proxy* pa = static_cast<const option_proxy*>(a);
    const option_proxy* pb = static_cast<const option_proxy*>(b);
    return in_table_order(
        compare_short_names(pa->context, &pa->option->shortName, &pb->option->shortName), pa, pb);
}

// For bsearch the key comes first and is a NamePiece, not a proxy. It must order names exactly as
// sort_by_long does, or the search misses entries; both therefore use compare_long_names.
extern "C" int find_by_long(const void* key, const void* element)
{
    const NamePiece* piece = static_cast<const NamePiece*>(key);
    const char* name = static_cast<const option_proxy*>(element)->option->longName;
    return compare_long_names(piece->context, piece->text, piece->length, name, name_length(name));
}

extern "C" int find_by_short(const void* key, const void* element)
{
    const NamePiece* piece = static_cast<const NamePiece*>(key);
    return compare_short_names(piece->context, piece->text,
                               &static_cast<const option_proxy*>(element)->option->shortName);
}

// A table in table order, sorted; absent when it cannot be allocated, in
// which case lookups scan the option table.
option_proxy* build_lookup_table(const dropt_context* context,
                                 int (*order)(const void*, const void*))
{
    // No options means no table; the scan in find_option then runs zero times and finds nothing.
    if (context->numOptions == 0)
    {
        return NULL;
    }
    option_proxy* table =
        static_cast<option_proxy*>(dropt_safe_malloc(context->numOptions, sizeof(option_proxy)));
    if (table == NULL)
    {
        return NULL;
    }
    for (size_t i = 0; i < context->numOptions; i++)
    {
        table[i].option = &context->options[i];
        table[i].context = context;
    }
    qsort(table, context->numOptions, sizeof(option_proxy), order);
    return table;
}

// Tables from an earlier parse are reused. One that could not be allocated is tried again at the
// next parse.
void build_lookup_tables(dropt_context* context)
{
    if (context->sortedByLong == NULL)
    {
        context->sortedByLong = build_lookup_table(context, sort_by_long);
    }
    if (context->sortedByShort == NULL)
    {
        context->sortedByShort = build_lookup_table(context, sort_by_short);
    }
}

// Gives the same answer with and without a table: the first entry in table order that matches. The
// table merely makes it faster.
const dropt_option* find_option(const dropt_context* context, const option_proxy* table,
                                const NamePiece* key, int (*match)(const void*, const void*))
{
    if (table != NULL)
    {
        const option_proxy* found = static_cast<const option_proxy*>(
            bsearch(key, table, context->numOptions, sizeof(option_proxy), match));
        if (found == NULL)
        {
            return NULL;
        }
        // Of several entries with this name, the first in table order.
        while (found > table && match(key, found - 1) == 0)
        {
            found--;
        }
        return found->option;
    }
    for (size_t i = 0; i < context->numOptions; i++)
    {
        // A temporary proxy lets the scan use the same match function as the sorted table.
        option_proxy proxy = {&context->options[i], context};
        if (match(key, &proxy) == 0)
        {
            return proxy.option;
        }
    }
    return NULL;
}

const dropt_option* find_long(const dropt_context* context, const char* name, size_t length)
{
    NamePiece key = {name, length, context};
    return find_option(context, context->sortedByLong, &key, find_by_long);
}

const dropt_option* find_short(const dropt_context* context, const char* letter)
{
    // A single letter of a group such as "-abc", again without a terminator behind it.
    NamePiece key = {letter, 1, context};
    return find_option(context, context->sortedByShort, &key, find_by_short);
}

// ----- failures ----------------------------------------------------------

// Records a failure; the option text is a piece of an argument.
void set_error(dropt_context* context, dropt_error err, const char* optionText, size_t optionLength,
               const char* valueText)
{
    assert(err != dropt_error_none);
    // Frees the previous record before the new texts are copied, so neither text may be one of the
    // context's own stored strings.
    dropt_clear_error(context);
    context->errorCode = err;
    context->optionName = dropt_strndup(optionText, optionLength);
    context->optionArgument = valueText == NULL ? NULL : dropt_strdup(valueText);
}

// Failure of one letter of a short group: the option text is "-" and the letter.
void set_short_error(dropt_context* context, dropt_error err, const char* letter,
                     const char* valueText)
{
    // The local buffer is enough because set_error stores a copy. A failure at b in "-abc" is
    // recorded as "-b".
    char optionText[3] = {'-', *letter, '\0'};
    set_error(context, err, optionText, 2, valueText);
}

// ----- parse -------------------------------------------------------------

dropt_error call_handler(dropt_context* context, const dropt_option* option, const char* value)
{
    // A missing handler shows up when the option is used, not when the context is created.
    if (option->handler == NULL)
    {
        DROPT_MISUSE(kNoHandler);
    }
    return option->handler(context, option, value, option->handlerData);
}

// Works out the value of a long option or of the last letter of a short
// group and hands it to the handler. `value` is the text after '=' or null.
// On failure *failedValue is the value text to record.
dropt_error resolve_and_handle(dropt_context* context, parse_state* ps, const char* value,
                               const char** failedValue)
{
    // Tries the sources in order: the text after '=', then the next argument, then no value if the
    // value is optional. Nothing is consumed until the handler has accepted it.
    const dropt_option* option = ps->option;
    bool fromNext = false;
    *failedValue = NULL;
    if (value == NULL && takes_value(option))
    {
        if (ps->argsLeft > 0 && *ps->argNext != NULL)
        {
            // Taken whatever it looks like: for an option that needs a value, "--out -v" passes
            // "-v" to it.
            value = *ps->argNext;
            fromNext = true;
        }
        else if (!has_attr(option, dropt_attr_optional_value))
        {
            return dropt_error_value_required;
        }
    }
    ps->optionArgument = value;
    dropt_error err = call_handler(context, option, value);
    // A handler for an optional value may thus run twice for one option, first with a text not
    // meant for it. It should reject such a text before changing anything.
    if (err != dropt_error_none && fromNext && has_attr(option, dropt_attr_optional_value))
    {
        // The next argument was not this option's value after all.
        fromNext = false;
        ps->optionArgument = NULL;
        err = call_handler(context, option, NULL);
    }
    if (err != dropt_error_none)
    {
        *failedValue = ps->optionArgument;
        return err;
    }
    // The value argument is skipped after success alone. When the next argument was tried and
    // turned down as an optional value, it is parsed as an argument of its own.
    if (fromNext)
    {
        ps->argNext++;
        ps->argsLeft--;
    }
    return dropt_error_none;
}

// kStop covers an error, "--" and a halting option alike; the caller of dropt_parse tells them
// apart with dropt_get_error.
enum StepResult
{
    kContinue,
    kStop
};

// Handles one argument starting with "--". For "--name=val" the name has length 4, the recorded
// option text is the first 6 characters, "--name", and the handler gets "val".
StepResult parse_long(dropt_context* context, parse_state* ps, const char* arg)
{
    if (arg[2] == '\0')
    {
        return kStop; // "--" ends the options
    }
    // The name would be empty, so the whole argument is recorded instead of just the two dashes.
    if (arg[2] == '=')
    {
        set_error(context, dropt_error_invalid_option, arg, SIZE_MAX, NULL);
        return kStop;
    }
    const char* name = arg + 2;
    const char* equals = strchr(name, '=');
    size_t nameLength = equals == NULL ? strlen(name) : static_cast<size_t>(equals - name);
    size_t optionLength = nameLength + 2; // with the dashes
    ps->option = find_long(context, name, nameLength);
    if (ps->option == NULL)
    {
        set_error(context, dropt_error_invalid_option, arg, optionLength, NULL);
        return kStop;
    }
    const char* failedValue = NULL;
    dropt_error err =
        resolve_and_handle(context, ps, equals == NULL ? NULL : equals + 1, &failedValue);
    if (err != dropt_error_none)
    {
        set_error(context, err, arg, optionLength, failedValue);
        return kStop;
    }
    return has_attr(ps->option, dropt_attr_halt) ? kStop : kContinue;
}

// Handles one argument starting with a single dash as a group of letters. In "-abc=5" the handlers
// of a and b get null and c gets "5". Where concatenated values are allowed, "-ofile" gives "file"
// to o, but just for the first letter of the group.
StepResult parse_short(dropt_context* context, parse_state* ps, const char* arg)
{
    if (arg[1] == '=')
    {
        set_error(context, dropt_error_invalid_option, arg, SIZE_MAX, NULL);
        return kStop;
    }
    const char* letters = arg + 1;
    const char* equals = strchr(letters, '=');
    const char* lettersEnd = equals == NULL ? letters + strlen(letters) : equals;
    for (const char* letter = letters; letter < lettersEnd; letter++)
    {
        ps->option = find_short(context, letter);
        if (ps->option == NULL)
        {
            set_short_error(context, dropt_error_invalid_option, letter, NULL);
            return kStop;
        }
        const dropt_option* option = ps->option;
        // Only the last letter may use the text after '=' or the next argument, just like a long
        // option.
        if (letter + 1 == lettersEnd)
        {
            const char* failedValue = NULL;
            dropt_error err =
                resolve_and_handle(context, ps, equals == NULL ? NULL : equals + 1, &failedValue);
            if (err != dropt_error_none)
            {
                set_short_error(context, err, letter, failedValue);
                return kStop;
            }
        }
        else if (context->allowConcatenatedArgs && takes_value(option) && letter == letters)
        {
            // The rest of the argument, '=' and all, is the value.
            const char* rest = letter + 1;
            dropt_error err = call_handler(context, option, rest);
            if (err != dropt_error_none && has_attr(option, dropt_attr_optional_value))
            {
                err = call_handler(context, option, NULL);
            }
            if (err != dropt_error_none)
            {
                set_short_error(context, err, letter, rest);
                return kStop;
            }
            return kContinue;
        }
        else
        {
            // A letter inside the group has no place for a value. An optional one is passed as
            // null, a required one is an error.
            if (takes_value(option) && !has_attr(option, dropt_attr_optional_value))
            {
                set_short_error(context, dropt_error_value_required, letter, NULL);
                return kStop;
            }
            dropt_error err = call_handler(context, option, NULL);
            if (err != dropt_error_none)
            {
                set_short_error(context, err, letter, NULL);
                return kStop;
            }
        }
        // A halting letter ends the parse at once, so letters after it are not handled.
        if (has_attr(option, dropt_attr_halt))
        {
            return kStop;
        }
    }
    return kContinue;
}

// ----- help --------------------------------------------------------------

int clamp_to_int(size_t n)
{
    // Widths and precisions for "%*s" and "%.*s" are passed as int. A size beyond INT_MAX could
    // turn negative in the conversion, which printf reads as left alignment or as no precision.
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

size_t counted(int written)
{
    // A failed write returns a negative number; converted directly to size_t it would become a
    // huge column.
    return written < 0 ? 0 : static_cast<size_t>(written);
}

// An entry without names, printed unindented as a section title.
void write_heading(dropt_stringstream* ss, const dropt_option* option,
                   const dropt_help_params* params)
{
    // Reached when hidden entries are shown, since otherwise dropt_get_help skips entries without
    // a description.
    if (option->description == NULL)
    {
        DROPT_MISUSE(kHeadingWithoutText);
    }
    dropt_ssprintf(ss, "%s\n", option->description);
    if (params->blankLinesBetweenOptions)
    {
        dropt_ssprintf(ss, "\n");
    }
}

// column counts the characters written so far and decides where the description goes. With the
// default settings "  -a" is 4 wide, so 2 spaces lead to column 6; "  -a, --all" is 11 wide, so
// the description starts on a new line.
void write_entry(dropt_stringstream* ss, const dropt_option* option,
                 const dropt_help_params* params, bool hasShort, bool hasLong)
{
    int indent = clamp_to_int(params->indent);
    size_t column;
    if (hasShort && hasLong)
    {
        column = counted(
            dropt_ssprintf(ss, "%*s-%c, --%s", indent, "", option->shortName, option->longName));
    }
    else if (hasLong)
    {
        column = counted(dropt_ssprintf(ss, "%*s--%s", indent, "", option->longName));
    }
    else
    {
        column = counted(dropt_ssprintf(ss, "%*s-%c", indent, "", option->shortName));
    }
    if (option->argDescription != NULL)
    {
        column += counted(has_attr(option, dropt_attr_optional_value)
                              ? dropt_ssprintf(ss, " [%s]", option->argDescription)
                              : dropt_ssprintf(ss, " %s", option->argDescription));
    }
    // An entry without a description (shown only with the hidden ones) has
    // nothing to put at the description column, so its line is ended by the
    // blank line alone.
    if (option->description != NULL)
    {
        // Being equal is too far as well, because the description would touch the option. Below
        // this point the subtraction from the start column cannot go under zero.
        if (column >= params->descriptionStartColumn)
        {
            dropt_ssprintf(ss, "\n");
            column = 0;
        }
        // Only the line breaks in the description start new lines, each one
        // again at the description column.
        const char* line = option->description;
        for (;;)
        {
            const char* lineEnd = strchr(line, '\n');
            size_t length = lineEnd == NULL ? strlen(line) : static_cast<size_t>(lineEnd - line);
            dropt_ssprintf(ss, "%*s%.*s\n", clamp_to_int(params->descriptionStartColumn - column),
                           "", clamp_to_int(length), line);
            column = 0;
            if (lineEnd == NULL)
            {
                break;
            }
            line = lineEnd + 1;
        }
    }
    if (params->blankLinesBetweenOptions)
    {
        dropt_ssprintf(ss, "\n");
    }
}

} // namespace

extern "C"
{

    // Does not return. The flush comes first because abort need not write out buffered streams.
    void dropt_misuse(const char* message, const char* filename, int line)
    {
        fprintf(stderr, "ERROR: dropt: %s (%s: %d)\n", message, filename, line);
        fflush(stderr);
        abort();
    }

    // Checks and counts the entries up to the terminator. The table is not copied, so it must
    // outlive the context, and its names must not change once a parse has sorted them.
    dropt_context* dropt_new_context(const dropt_option* options, void* tag)
    {
        if (options == NULL)
        {
            DROPT_MISUSE(kNoOptionList);
        }
        size_t n = 0;
        for (const dropt_option* option = options; !is_terminator(option); option++, n++)
        {
            // The parser cuts an argument at the first '=', so such a name could not be matched.
            if (option->shortName == '=' ||
                (option->longName != NULL && strchr(option->longName, '=') != NULL))
            {
                DROPT_MISUSE(kEqualsInName);
            }
        }
        // Zero-filled, so the handlers, the lookup tables and the error texts start out null, and
        // concatenated values start out disallowed.
        dropt_context* context = static_cast<dropt_context*>(calloc(1, sizeof(dropt_context)));
        if (context == NULL)
        {
            return NULL;
        }
        context->options = options;
        context->numOptions = n;
        // The default comparison is case-sensitive; dropt_set_strncmp replaces it.
        context->ncmpstr = strncmp;
        context->tag = tag;
        return context;
    }

    void dropt_free_context(dropt_context* context)
    {
        // Accepts null, so a failed dropt_new_context needs no special case in cleanup.
        if (context == NULL)
        {
            return;
        }
        // Frees the recorded texts and the message, so pointers obtained from the error functions
        // end here too. The option table stays with the caller.
        dropt_clear_error(context);
        discard_lookup_tables(context);
        free(context);
    }

    const dropt_option* dropt_get_options(const dropt_context* context)
    {
        require_context(context);
        return context->options;
    }

    void* dropt_get_tag(const dropt_context* context)
    {
        require_context(context);
        return context->tag;
    }

    // The handler's message is released with free, so it must return null or memory from malloc,
    // not a literal. A null handler brings back the default messages.
    void dropt_set_error_handler(dropt_context* context, dropt_error_handler handler,
                                 void* handlerData)
    {
        require_context(context);
        context->errorHandler = handler;
        context->errorHandlerData = handlerData;
    }

    // The function must give a consistent order, not just tell equal from different, because the
    // tables are sorted and searched with it.
    void dropt_set_strncmp(dropt_context* context, dropt_strncmp_func cmp)
    {
        require_context(context);
        context->ncmpstr = cmp == NULL ? strncmp : cmp;
        // Their order depends on the comparison.
        discard_lookup_tables(context);
    }

    void dropt_allow_concatenated_arguments(dropt_context* context, bool allow)
    {
        require_context(context);
        context->allowConcatenatedArgs = allow;
    }

    // Handles options from the front and returns the place of the first argument not consumed: for
    // "-v", "--out=x", "file" that is "file". After an error it points behind the failing option.
    // Success has to be checked with dropt_get_error, and an earlier failure stays recorded unless
    // dropt_clear_error is called first.
    char** dropt_parse(dropt_context* context, int argc, char** argv)
    {
        if (argv == NULL)
        {
            return NULL;
        }
        require_context(context);
        // With -1 the array must end in a null pointer, as the argv of main does.
        if (argc == -1)
        {
            argc = 0;
            while (argv[argc] != NULL && argc < INT_MAX)
            {
                argc++;
            }
        }
        if (argc <= 0)
        {
            return argv;
        }
        build_lookup_tables(context);

        parse_state ps = {NULL, NULL, argv, argc};
        for (;;)
        {
            assert(ps.option == NULL && ps.optionArgument == NULL);
            // Counts the current argument off before it is handled, so that argsLeft matches
            // argNext once that has moved on.
            if (ps.argsLeft-- <= 0)
            {
                break;
            }
            const char* arg = *ps.argNext;
            // A single "-" is an ordinary argument, by custom the name for standard input, and
            // ends the options like any other non-option.
            if (arg == NULL || arg[0] != '-' || arg[1] == '\0')
            {
                break; // not consumed
            }
            // Advanced before parsing, so "--" itself is consumed and the caller gets the argument
            // after it.
            ps.argNext++;
            StepResult step =
                arg[1] == '-' ? parse_long(context, &ps, arg) : parse_short(context, &ps, arg);
            ps.option = NULL;
            ps.optionArgument = NULL;
            if (step == kStop)
            {
                break;
            }
        }
        return ps.argNext;
    }

    dropt_error dropt_get_error(const dropt_context* context)
    {
        require_context(context);
        return context->errorCode;
    }

    // Hands out the context's own strings, not copies. They must not be freed and are valid until
    // the error is cleared or replaced. Either output pointer may be null.
    void dropt_get_error_details(const dropt_context* context, char** optionName,
                                 char** optionArgument)
    {
        require_context(context);
        if (optionName != NULL)
        {
            *optionName = context->optionName;
        }
        if (optionArgument != NULL)
        {
            *optionArgument = context->optionArgument;
        }
    }

    // The message is built on first demand and kept, so repeated calls return the same text. It
    // belongs to the context and lasts until the error is cleared or another one is recorded.
    const char* dropt_get_error_message(dropt_context* context)
    {
        require_context(context);
        if (context->errorCode == dropt_error_none)
        {
            return "";
        }
        if (context->errorMessage == NULL)
        {
            context->errorMessage =
                context->errorHandler != NULL
                    ? context->errorHandler(context->errorCode, context->optionName,
                                            context->optionArgument, context->errorHandlerData)
                    : dropt_default_error_handler(context->errorCode, context->optionName,
                                                  context->optionArgument);
        }
        // The stand-by text covers a handler that returned null, for instance for lack of memory.
        // It is not stored, because dropt_clear_error would free it, and the next call tries the
        // handler again.
        return context->errorMessage == NULL ? kUnknownErrorMessage : context->errorMessage;
    }

    void dropt_clear_error(dropt_context* context)
    {
        if (context == NULL)
        {
            return;
        }
        // Besides the error code, each text is freed and set to null, so clearing twice is
        // harmless and the next message is built afresh.
        context->errorCode = dropt_error_none;
        free(context->optionName);
        context->optionName = NULL;
        free(context->optionArgument);
        context->optionArgument = NULL;
        free(context->errorMessage);
        context->errorMessage = NULL;
    }

    // Returns a new string that the caller frees, or null. The value decides the ending: "Invalid
    // value for option --n: abc" with one, "Invalid value for option --n" without.
    char* dropt_default_error_handler(dropt_error error, const char* optionName,
                                      const char* optionArgument)
    {
        if (error == dropt_error_none)
        {
            return NULL; // nothing failed
        }
        // Handlers may return codes of their own; those past the end of the table use the text for
        // an unknown error.
        const DefaultMessage& message =
            kDefaultMessages[error < kNumDefaultMessages
                                 ? error
                                 : static_cast<dropt_error>(dropt_error_unknown)];
        // A text that could not be copied when the failure was recorded is
        // left out rather than printed as a null pointer.
        const char* name = optionName == NULL ? "" : optionName;
        switch (message.shape)
        {
            case kFixedText: return dropt_strdup(message.text);
            case kOptionOnly: return dropt_asprintf("%s%s", message.text, name);
            case kOptionAndValue:
                return optionArgument == NULL
                           ? dropt_asprintf("%s%s%s%s", message.text, name, "", "")
                           : dropt_asprintf("%s%s%s%s", message.text, name, ": ", optionArgument);
        }
        return NULL;
    }

    void dropt_init_help_params(dropt_help_params* helpParams)
    {
        if (helpParams == NULL)
        {
            DROPT_MISUSE(kNoHelpParams);
        }
        helpParams->indent = kDefaultIndent;
        helpParams->descriptionStartColumn = kDefaultDescriptionStartColumn;
        helpParams->blankLinesBetweenOptions = true;
    }

    // Goes through the options in table order, so headings stand where the table puts them. The
    // caller releases the text with free, as dropt_print_help does.
    char* dropt_get_help(const dropt_context* context, const dropt_help_params* helpParams,
                         bool showHidden)
    {
        require_context(context);
        dropt_help_params defaults;
        if (helpParams == NULL)
        {
            dropt_init_help_params(&defaults);
            helpParams = &defaults;
        }
        dropt_stringstream* ss = dropt_ssopen();
        if (ss == NULL)
        {
            return NULL;
        }
        for (size_t i = 0; i < context->numOptions; i++)
        {
            const dropt_option* option = &context->options[i];
            // An empty long name counts as none, so such an entry is printed with its letter alone
            // or as a heading.
            bool hasLong = option->longName != NULL && option->longName[0] != '\0';
            bool hasShort = option->shortName != '\0';
            // Hidden are the entries marked so and those without a description, which keeps
            // undocumented options out of the normal help.
            if (!showHidden && (option->description == NULL || has_attr(option, dropt_attr_hidden)))
            {
                continue;
            }
            if (!hasLong && !hasShort)
            {
                write_heading(ss, option, helpParams);
            }
            else
            {
                write_entry(ss, option, helpParams, hasShort, hasLong);
            }
        }
        return dropt_ssfinalize(ss);
    }

    void dropt_print_help(FILE* f, const dropt_context* context,
                          const dropt_help_params* helpParams, bool showHidden)
    {
        // When the text cannot be built, nothing is printed and the caller is not told.
        char* help = dropt_get_help(context, helpParams, showHidden);
        if (help != NULL)
        {
            fputs(help, f);
            free(help);
        }
    }

} // extern "C"
