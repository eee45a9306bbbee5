// SPDX-License-Identifier: Apache-2.0
/*
 * dropt: the command-line option parser shared by both programs.
 *
 * A program describes its options in a table of dropt_option entries ended by
 * a terminating entry (all fields zero; `command` is not examined).
 * dropt_parse walks an argument vector, finds each option by its short or long
 * name, works out the value text and hands it to the option's handler. The
 * first failure stops the parse and is recorded in the context; the caller
 * then asks for a ready-made message with dropt_get_error_message.
 *
 * Everything here has C linkage and uses the C allocation functions: every
 * text or block documented as "new" is released by the caller with free().
 *
 * Behaviour worth knowing:
 * - Names match exactly (no abbreviations), case-sensitively unless a
 *   case-insensitive comparison is set with dropt_set_strncmp. The comparison
 *   orders the lookup tables and decides every match, also in the linear scan
 *   used when the tables cannot be allocated.
 * - When several entries share a name, the first of them in table order is
 *   used.
 * - dropt_strnicmp orders characters by their unsigned value after tolower()
 *   of the current locale, so characters outside 7-bit ASCII sort after it.
 * - A custom error handler gets the recorded option and value texts, either
 *   of which may be null (no value, or no memory to copy it); the default
 *   messages then leave the missing text out.
 * - Programming errors in the table or in calls (null context, '=' in a
 *   name, a matched entry without handler, a built-in handler without
 *   destination, ...) end the process through dropt_misuse. Nothing typed on
 *   a command line gets there: user errors are recorded failures.
 */
#ifndef VORA_DROPT_DROPT_H
#define VORA_DROPT_DROPT_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C"
{
#endif

#if defined(__GNUC__) || defined(__clang__)
#define DROPT_NORETURN     __attribute__((noreturn))
#define DROPT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define DROPT_NORETURN
#define DROPT_PRINTF(f, a)
#endif

    /* Result of a parse step or a handler. Handlers may return codes of their own
     * from dropt_error_custom_start on; those get the "unknown error" message. */
    typedef uint32_t dropt_error;
    enum
    {
        dropt_error_none = 0,
        dropt_error_unknown = 1,
        dropt_error_invalid_configuration = 2,
        dropt_error_out_of_memory = 3,
        dropt_error_invalid_option = 4,
        dropt_error_value_required = 5,
        dropt_error_invalid_value = 6,
        dropt_error_value_too_large = 7,
        dropt_error_value_too_small = 8,
        dropt_error_custom_start = 9
    };

    /* Bits of dropt_option::attr. */
    enum
    {
        /* The parse stops after this option has been handled successfully. */
        dropt_attr_halt = 1u << 0,
        /* Left out of the help text unless hidden entries are asked for. */
        dropt_attr_hidden = 1u << 1,
        /* An option that takes a value may also be given without one. */
        dropt_attr_optional_value = 1u << 2
    };

    typedef struct dropt_option dropt_option;
    typedef struct dropt_context dropt_context;

    /* Converts and stores one option value. `optionArgument` is null when the
     * option was given without a value; it points into the argument vector. */
    typedef dropt_error (*dropt_option_handler)(dropt_context* context, const dropt_option* option,
                                                const char* optionArgument, void* handlerData);

    /* Builds a new message text (released with free) for a failure, or null. */
    typedef char* (*dropt_error_handler)(dropt_error error, const char* optionName,
                                         const char* optionArgument, void* handlerData);

    /* Same contract as strncmp. */
    typedef int (*dropt_strncmp_func)(const char* s, const char* t, size_t n);

    struct dropt_option
    {
        char shortName;             /* '\0' = none */
        const char* longName;       /* null = none */
        const char* description;    /* help text; without names: a group heading */
        const char* argDescription; /* non-null: the option takes a value */
        dropt_option_handler handler;
        void* handlerData; /* destination variable of the built-in handlers */
        uint32_t attr;     /* dropt_attr_* bits */
        uint32_t command;  /* never read by the parser; free for the handler */
    };

    /* One element of a lookup table: an entry and the context whose name
     * comparison orders the table. */
    typedef struct option_proxy
    {
        const dropt_option* option;
        const dropt_context* context;
    } option_proxy;

    struct dropt_context
    {
        const dropt_option* options;
        size_t numOptions;                /* entries before the terminating entry */
        option_proxy* sortedByLong;       /* built at the first parse; null = linear lookup */
        option_proxy* sortedByShort;      /* built at the first parse; null = linear lookup */
        bool allowConcatenatedArgs;       /* -pVALUE for a short option's value */
        dropt_error_handler errorHandler; /* null = dropt_default_error_handler */
        void* errorHandlerData;
        dropt_error errorCode; /* last failure; dropt_error_none when there is none */
        char* optionName;      /* option text of the last failure */
        char* optionArgument;  /* value text of the last failure */
        char* errorMessage;    /* message of the last failure, built on request */
        dropt_strncmp_func ncmpstr;
        void* tag; /* the caller's object, not owned */
    };

    typedef struct dropt_help_params
    {
        uint32_t indent;                 /* spaces before an option's names */
        uint32_t descriptionStartColumn; /* column (from 0) of the descriptions */
        bool blankLinesBetweenOptions;   /* an empty line after every entry */
    } dropt_help_params;

    /* A growable text buffer. `string` is always terminated; `used` < `maxSize`. */
    typedef struct dropt_stringstream
    {
        char* string;
        size_t maxSize; /* buffer size, terminator included; never 0 */
        size_t used;    /* characters of text, terminator not counted */
    } dropt_stringstream;

    /* Context. */
    dropt_context* dropt_new_context(const dropt_option* options, void* tag);
    void dropt_free_context(dropt_context* context);
    const dropt_option* dropt_get_options(const dropt_context* context);
    void* dropt_get_tag(const dropt_context* context);
    void dropt_set_error_handler(dropt_context* context, dropt_error_handler handler,
                                 void* handlerData);
    void dropt_set_strncmp(dropt_context* context, dropt_strncmp_func cmp);
    void dropt_allow_concatenated_arguments(dropt_context* context, bool allow);

    /* Parses up to argc arguments (-1: up to the first null entry) and returns
     * the position of the first argument that was not consumed. */
    char** dropt_parse(dropt_context* context, int argc, char** argv);

    /* Errors. */
    dropt_error dropt_get_error(const dropt_context* context);
    void dropt_get_error_details(const dropt_context* context, char** optionName,
                                 char** optionArgument);
    const char* dropt_get_error_message(dropt_context* context);
    void dropt_clear_error(dropt_context* context);
    char* dropt_default_error_handler(dropt_error error, const char* optionName,
                                      const char* optionArgument);

    /* Reports a programming error (never a user error) and aborts. */
    DROPT_NORETURN void dropt_misuse(const char* message, const char* filename, int line);

    /* Help text. */
    void dropt_init_help_params(dropt_help_params* helpParams);
    char* dropt_get_help(const dropt_context* context, const dropt_help_params* helpParams,
                         bool showHidden);
    void dropt_print_help(FILE* f, const dropt_context* context,
                          const dropt_help_params* helpParams, bool showHidden);

    /* Built-in handlers; handlerData is the destination. */
    dropt_error dropt_handle_bool(dropt_context* context, const dropt_option* option,
                                  const char* optionArgument, void* dest /* bool* */);
    dropt_error dropt_handle_verbose_bool(dropt_context* context, const dropt_option* option,
                                          const char* optionArgument, void* dest /* bool* */);
    dropt_error dropt_handle_int(dropt_context* context, const dropt_option* option,
                                 const char* optionArgument, void* dest /* int32_t* */);
    dropt_error dropt_handle_uint(dropt_context* context, const dropt_option* option,
                                  const char* optionArgument, void* dest /* uint32_t* */);
    dropt_error dropt_handle_double(dropt_context* context, const dropt_option* option,
                                    const char* optionArgument, void* dest /* double* */);
    dropt_error dropt_handle_string(dropt_context* context, const dropt_option* option,
                                    const char* optionArgument, void* dest /* const char** */);

    /* String helpers. */
    void* dropt_safe_malloc(size_t numElements, size_t elementSize);
    void* dropt_safe_realloc(void* p, size_t numElements, size_t elementSize);
    char* dropt_strndup(const char* s, size_t n);
    char* dropt_strdup(const char* s);
    int dropt_strnicmp(const char* s, const char* t, size_t n);
    int dropt_stricmp(const char* s, const char* t);
    int dropt_vsnprintf(char* s, size_t n, const char* format, va_list args) DROPT_PRINTF(3, 0);
    int dropt_snprintf(char* s, size_t n, const char* format, ...) DROPT_PRINTF(3, 4);
    char* dropt_vasprintf(const char* format, va_list args) DROPT_PRINTF(1, 0);
    char* dropt_asprintf(const char* format, ...) DROPT_PRINTF(1, 2);

    /* String stream. */
    dropt_stringstream* dropt_ssopen(void);
    void dropt_ssclose(dropt_stringstream* ss);
    size_t dropt_ssclear(dropt_stringstream* ss);
    char* dropt_ssfinalize(dropt_stringstream* ss);
    const char* dropt_ssgetstring(const dropt_stringstream* ss);
    int dropt_vssprintf(dropt_stringstream* ss, const char* format, va_list args)
        DROPT_PRINTF(2, 0);
    int dropt_ssprintf(dropt_stringstream* ss, const char* format, ...) DROPT_PRINTF(2, 3);

#define DROPT_MISUSE(message) dropt_misuse((message), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif

#endif
