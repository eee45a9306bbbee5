// SPDX-License-Identifier: Apache-2.0
// Programming errors in the caller's code end the process with a message
// that names the mistake and where it was caught.
#include "dropt/dropt.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

// Takes whatever it is given, so a process that ends while using one of these tables does so
// because of the table or the call, not because a handler refused something.
dropt_error accept(dropt_context*, const dropt_option*, const char*, void*)
{
    return dropt_error_none;
}

// The missing handler is noticed when the entry is matched, not when the context is created. With
// "-on" the letter o is handled by accept first, and n then reaches the entry without a handler.
const dropt_option kOptions[] = {
    {'n', "nohandler", "Entry without a handler", NULL, NULL, NULL, 0, 0},
    {'o', "ok", "Fine", NULL, accept, NULL, 0, 0},
    {'\0', NULL, NULL, NULL, NULL, NULL, 0, 0},
};

const dropt_option kEqualsShort[] = {
    {'=', "equals", "d", NULL, accept, NULL, 0, 0},
    {'\0', NULL, NULL, NULL, NULL, NULL, 0, 0},
};

// The offending name sits in the second entry and has its '=' in the middle, so looking at just
// the first entry or the first character would not find it.
const dropt_option kEqualsLong[] = {
    {'a', "all", "d", NULL, accept, NULL, 0, 0},
    {'b', "b=c", "d", NULL, accept, NULL, 0, 0},
    {'\0', NULL, NULL, NULL, NULL, NULL, 0, 0},
};

// The handler and the hidden attribute keep the first entry from being taken for the terminator,
// although it has neither names nor description.
const dropt_option kHeadingWithoutText[] = {
    {'\0', NULL, NULL, NULL, accept, NULL, dropt_attr_hidden, 0},
    {'\0', NULL, NULL, NULL, NULL, NULL, 0, 0},
};

// Builds the pattern for the whole error line. The message has to match literally, so characters
// with a meaning in regular expressions are escaped: "specified." becomes "specified\.".
std::string Expected(const char* message)
{
    std::string pattern = "^ERROR: dropt: ";
    for (const char* p = message; *p != '\0'; p++)
    {
        if (std::string(".()[]{}*+?|^$\\").find(*p) != std::string::npos)
        {
            pattern += '\\';
        }
        pattern += *p;
    }
    // The tail accepts whichever dropt source file and line number reported the mistake, so moving
    // a check within the library does not break the cases.
    return pattern + " \\(.*dropt[a-z_]*\\.cpp: [0-9]+\\)";
}

// The count of -1 makes the parse run up to the NULL entry. The cases ignore the result, since the
// process is expected to end inside the call.
char* Parse(dropt_context* context, const char* arg)
{
    char* argv[] = {const_cast<char*>(arg), NULL};
    return *dropt_parse(context, -1, argv);
}

struct MisuseCase
{
    const char* what;
    // Wrapped in a function so that the call runs inside EXPECT_DEATH, in the child process, and
    // not while the table of cases is being built.
    std::function<void()> call;
    const char* message;
};

TEST(MisuseDeathTest, AbortsWithItsMessage)
{
    // In this style the child process starts the test program afresh instead of continuing from a
    // fork, which also works when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const noContext = "No dropt context specified.";
    const char* const noData = "No handler data specified.";
    // Has no destination of its own, and the cases pass NULL as handler data too, so a handler has
    // nowhere to store a value. The lambdas capture it by reference, so it must outlive the loop
    // below.
    const dropt_option flag = {'x', "x", NULL, NULL, dropt_handle_bool, NULL, 0, 0};
    const MisuseCase cases[] = {
        {"no option list", [] { dropt_new_context(NULL, NULL); }, "No option list specified."},
        {"= as a short name", [] { dropt_new_context(kEqualsShort, NULL); },
         "Invalid option list. '=' may not be used in an option name."},
        {"= in a long name", [] { dropt_new_context(kEqualsLong, NULL); },
         "Invalid option list. '=' may not be used in an option name."},
        {"parse", [] { Parse(NULL, "-o"); }, noContext},
        {"get error", [] { dropt_get_error(NULL); }, noContext},
        {"get message", [] { dropt_get_error_message(NULL); }, noContext},
        {"get options", [] { dropt_get_options(NULL); }, noContext},
        {"set error handler", [] { dropt_set_error_handler(NULL, NULL, NULL); }, noContext},
        {"set strncmp", [] { dropt_set_strncmp(NULL, NULL); }, noContext},
        {"allow concatenation", [] { dropt_allow_concatenated_arguments(NULL, true); }, noContext},
        {"get help", [] { dropt_get_help(NULL, NULL, false); }, noContext},
        {"print help", [] { dropt_print_help(stdout, NULL, NULL, false); }, noContext},
        {"help params", [] { dropt_init_help_params(NULL); },
         "No dropt help parameters specified."},
        {"matched entry without handler",
         [] { Parse(dropt_new_context(kOptions, NULL), "--nohandler"); },
         "No option handler specified."},
        {"matched letter without handler", [] { Parse(dropt_new_context(kOptions, NULL), "-on"); },
         "No option handler specified."},
        {"hidden heading without text",
         [] { dropt_get_help(dropt_new_context(kHeadingWithoutText, NULL), NULL, true); },
         "Option list entry without names or description."},
        {"bool", [&] { dropt_handle_bool(NULL, &flag, "1", NULL); }, noData},
        {"bool, no value", [&] { dropt_handle_bool(NULL, &flag, NULL, NULL); }, noData},
        {"verbose bool", [&] { dropt_handle_verbose_bool(NULL, &flag, "yes", NULL); }, noData},
        {"int", [&] { dropt_handle_int(NULL, &flag, "1", NULL); }, noData},
        {"uint", [&] { dropt_handle_uint(NULL, &flag, "1", NULL); }, noData},
        {"double", [&] { dropt_handle_double(NULL, &flag, "1", NULL); }, noData},
        {"string", [&] { dropt_handle_string(NULL, &flag, "x", NULL); }, noData},
    };
    for (const MisuseCase& c : cases)
    {
        // The cases share one EXPECT_DEATH line, so without the trace a failure would not say
        // which of them it belongs to.
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.call(), Expected(c.message));
    }
}

// Counterpart of the death case with the same table: with hidden entries left out, the entry's
// missing text does not matter. The help is then an empty string rather than NULL, and the caller
// has to free it.
TEST(Misuse, HiddenHeadingWithoutTextIsFineWhenNotShown)
{
    dropt_context* context = dropt_new_context(kHeadingWithoutText, NULL);
    char* help = dropt_get_help(context, NULL, false);
    EXPECT_STREQ("", help);
    free(help);
    dropt_free_context(context);
}

} // namespace
