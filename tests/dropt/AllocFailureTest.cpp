// SPDX-License-Identifier: Apache-2.0
// Running out of memory: the parser degrades (linear lookup, missing texts,
// help text with pieces missing) instead of failing or losing what it has.
#include "FailingAlloc.h"
#include "dropt/dropt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

using failing_alloc::kAllLater;
using failing_alloc::Scope;

// The parse tests read these fields to see which options took effect. The values start at zero,
// false and NULL, so a result such as rate 16 can only come from a handler that ran.
struct Settings
{
    uint32_t rate = 0;
    bool safe = false;
    const char* port = NULL;
    uint32_t level = 0;
};

// The table holds the addresses of fields in its own s, so a copied Options would still write to
// the original. Each test builds its own local object and keeps it until its context is freed.
struct Options
{
    Settings s;
    // The fourth entry has a description but neither a short nor a long name, so it is a heading
    // inside the list. The all-zero entry ends the table and has to stay last. The array is not
    // const because one test replaces a description.
    dropt_option table[6] = {
        {'b', "baudrate", "Rate", "<n>", dropt_handle_uint, &s.rate, 0, 0},
        {'u', "usesafebaudrate", "Safe", NULL, dropt_handle_bool, &s.safe, 0, 0},
        {'p', "port", "Port", "<name>", dropt_handle_string, &s.port, 0, 0},
        {'\0', NULL, "Heading:", NULL, dropt_handle_bool, NULL, 0, 0},
        {'\0', "level", "Level", "<n>", dropt_handle_uint, &s.level, 0, 0},
        {'\0', NULL, NULL, NULL, NULL, NULL, 0, 0},
    };
};

// Passes -1 as the count, so the NULL stored after the last argument is what ends the list. The
// array has room for 15 arguments plus that NULL. It is static, so it outlives the call, but the
// next Parse overwrites it.
char** Parse(dropt_context* context, std::initializer_list<const char*> args)
{
    static char* argv[16];
    size_t n = 0;
    for (const char* a : args)
    {
        argv[n++] = const_cast<char*>(a);
    }
    argv[n] = NULL;
    return dropt_parse(context, -1, argv);
}

// The call count of 1 shows that creation gives up at the first refusal instead of asking for more
// memory.
TEST(OutOfMemory, NoContext)
{
    Options o;
    Scope scope(1);
    EXPECT_EQ(nullptr, dropt_new_context(o.table, NULL));
    EXPECT_EQ(1, scope.Calls());
}

TEST(OutOfMemory, LookupWithoutTablesScansTheOptions)
{
    struct Case
    {
        int failAt;
        int count;
        bool longTable;
        bool shortTable;
    };
    // The first allocation of the parse is for the table sorted by long name and the second for
    // the one sorted by short name. Refusing call 1, call 2 or both therefore leaves out one, the
    // other or both. Later allocations succeed, so the error can still be recorded in full.
    const Case cases[] = {
        {1, 1, false, true},
        {2, 1, true, false},
        {1, 2, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.failAt);
        Options o;
        dropt_context* context = dropt_new_context(o.table, NULL);
        {
            Scope scope(c.failAt, c.count);
            // The options before the last argument must all take effect through whichever lookup
            // is left. In "-bu" the b is followed by another option letter and not by a value, so
            // the parse ends with an error naming -b.
            Parse(context, {"-u", "--baudrate=0x10", "-p", "/dev/x", "--level", "5", "-bu"});
            EXPECT_EQ(c.longTable, context->sortedByLong != NULL);
            EXPECT_EQ(c.shortTable, context->sortedByShort != NULL);
        }
        EXPECT_EQ(dropt_error_value_required, dropt_get_error(context));
        EXPECT_STREQ("Value required after option -b", dropt_get_error_message(context));
        EXPECT_TRUE(o.s.safe);
        EXPECT_EQ(16u, o.s.rate);
        EXPECT_STREQ("/dev/x", o.s.port);
        EXPECT_EQ(5u, o.s.level);

        dropt_clear_error(context);
        {
            Scope scope(1, kAllLater);
            // The name is one letter short of "usesafebaudrate", so this also checks that the
            // lookup does not accept a mere prefix. The message is asked for after the scope ends,
            // so only the recorded option text is missing from it.
            Parse(context, {"--usesafebaudrat"});
        }
        EXPECT_EQ(dropt_error_invalid_option, dropt_get_error(context));
        EXPECT_STREQ("Invalid option: ", dropt_get_error_message(context))
            << "the option text could not be recorded";
        dropt_clear_error(context);
        Parse(context, {"--port"});
        EXPECT_STREQ("Value required after option --port", dropt_get_error_message(context));

        // The next parse builds what is missing.
        Parse(context, {"-u"});
        EXPECT_NE(nullptr, context->sortedByLong);
        EXPECT_NE(nullptr, context->sortedByShort);
        dropt_free_context(context);
    }
}

TEST(OutOfMemory, FailureRecordWithoutCopies)
{
    Options o;
    dropt_context* context = dropt_new_context(o.table, NULL);
    Parse(context, {"-u"}); // lookup tables are in place

    struct Case
    {
        int failAt;
        const char* name;
        const char* value;
        const char* message;
    };
    // With the lookup tables already built, a failing parse allocates the copy of the option name
    // first, then the copy of the value, and the message when it is asked for. Refusing call 1
    // loses the name, call 2 the value, and call 3 leaves both details intact but gives the
    // fallback message.
    const Case cases[] = {
        {1, NULL, "abc", "Invalid value for option : abc"},
        {2, "--baudrate", NULL, "Invalid value for option --baudrate"},
        {3, "--baudrate", "abc", "Unknown error"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.failAt);
        std::string message;
        {
            Scope scope(c.failAt);
            Parse(context, {"--baudrate=abc"});
            message = dropt_get_error_message(context);
        }
        char* name = NULL;
        char* value = NULL;
        dropt_get_error_details(context, &name, &value);
        // EXPECT_STREQ treats NULL as equal only to NULL, so a lost copy must be reported as a
        // null pointer and not as an empty string.
        EXPECT_STREQ(c.name, name);
        EXPECT_STREQ(c.value, value);
        EXPECT_EQ(c.message, message);
    }
    dropt_free_context(context);
}

// The parse runs with memory available, so option and value are recorded. The message is only put
// together on request, and the fallback text must not be kept as the result, or the second request
// would return it too.
TEST(OutOfMemory, MessageIsBuiltAgainAfterAFailedAttempt)
{
    Options o;
    dropt_context* context = dropt_new_context(o.table, NULL);
    Parse(context, {"-b", "-1"});
    {
        Scope scope(1);
        EXPECT_STREQ("Unknown error", dropt_get_error_message(context));
    }
    EXPECT_STREQ("Invalid value for option -b: -1", dropt_get_error_message(context));
    dropt_free_context(context);
}

// The buffer starts at 256 bytes and used does not count the terminator. After 250 characters, ten
// more need 250 + 10 + 1 = 261 bytes, so the stream must grow and is refused. Five more need
// exactly 256 and fit without an allocation.
TEST(OutOfMemory, StreamThatCannotGrowDropsThePiece)
{
    dropt_stringstream* ss = dropt_ssopen();
    std::string text(250, 'a');
    dropt_ssprintf(ss, "%s", text.c_str());
    {
        Scope scope(1);
        EXPECT_EQ(-1, dropt_ssprintf(ss, "%s", "0123456789"));
        EXPECT_EQ(1, scope.Calls());
    }
    EXPECT_EQ(250u, ss->used);
    EXPECT_EQ(256u, ss->maxSize);
    EXPECT_EQ(text, dropt_ssgetstring(ss)) << "still terminated after the old text";

    EXPECT_EQ(5, dropt_ssprintf(ss, "%s", "01234")) << "a piece that fits still goes in";
    EXPECT_EQ(text + "01234", dropt_ssgetstring(ss));
    dropt_ssclose(ss);
}

TEST(OutOfMemory, FinalizeShrinksToTheText)
{
    dropt_stringstream* ss = dropt_ssopen();
    dropt_ssprintf(ss, "%s", "0123456789");
    char* text = NULL;
    {
        // A scope with k = 0 refuses nothing and only counts. The single call asks for 11 bytes,
        // the ten characters and the terminator. The text then belongs to the caller, who frees
        // it, and no dropt_ssclose follows.
        Scope scope(0);
        text = dropt_ssfinalize(ss);
        EXPECT_EQ(1, scope.Calls());
        EXPECT_EQ(11u, scope.LastSize());
    }
    EXPECT_STREQ("0123456789", text);
    free(text);

    ss = dropt_ssopen();
    dropt_ssprintf(ss, "%s", "kept");
    {
        Scope scope(1);
        text = dropt_ssfinalize(ss);
    }
    EXPECT_STREQ("kept", text) << "a failed shrink keeps the larger buffer";
    free(text);
}

// True when every character of `part` appears in `whole` in the same order.
bool IsSubsequence(const std::string& part, const std::string& whole)
{
    size_t at = 0;
    for (char c : part)
    {
        at = whole.find(c, at);
        if (at == std::string::npos)
        {
            return false;
        }
        // Moving past the match keeps one character of `whole` from serving twice: "aa" is not
        // found in "a".
        at++;
    }
    return true;
}

TEST(OutOfMemory, HelpWithPiecesMissing)
{
    Options o;
    // At 300 characters the description cannot fit the 256-byte buffer, so it needs a growth. The
    // string is declared before the context because the table only points to its characters.
    std::string longText(300, 'd');
    o.table[0].description = longText.c_str();
    dropt_context* context = dropt_new_context(o.table, NULL);
    char* full = dropt_get_help(context, NULL, false);
    ASSERT_NE(nullptr, full);

    char* partial = NULL;
    {
        // The stream and its buffer are allocated; every growth fails.
        Scope scope(3, kAllLater);
        partial = dropt_get_help(context, NULL, false);
    }
    ASSERT_NE(nullptr, partial);
    std::string got = partial;
    EXPECT_LT(got.size(), 256u);
    EXPECT_TRUE(IsSubsequence(got, full)) << got;
    // The long description is dropped; what follows it goes in.
    EXPECT_EQ(0u, got.find("  -b, --baudrate <n>\n\n  -u, --usesafebaudrate\n")) << got;
    free(partial);
    free(full);

    // The first allocation is the stream and the second its buffer. Without either there is
    // nowhere to put text, so the result is NULL and not a partial help text.
    for (int failAt : {1, 2})
    {
        Scope scope(failAt);
        EXPECT_EQ(nullptr, dropt_get_help(context, NULL, false));
    }
    FILE* f = tmpfile();
    {
        Scope scope(1);
        dropt_print_help(f, context, NULL, false);
    }
    EXPECT_EQ(0, ftell(f));
    fclose(f);
    dropt_free_context(context);
}

// Four refusals for four helpers mean that each one stops after its first refused allocation and
// does not try again.
TEST(OutOfMemory, HelpersReturnNull)
{
    Scope scope(1, kAllLater);
    EXPECT_EQ(nullptr, dropt_strdup("text"));
    EXPECT_EQ(nullptr, dropt_strndup("text", 2));
    EXPECT_EQ(nullptr, dropt_asprintf("%d", 42));
    EXPECT_EQ(nullptr, dropt_ssopen());
    EXPECT_EQ(4, scope.Failed());
}

// With a 64-bit size_t, SIZE_MAX / 4 + 1 is 2^62, and times 8 it wraps round to 0, so an unchecked
// product would ask for far too little. The block is allocated before the scope to stay out of the
// count, and it is still the caller's to free after the refused realloc.
TEST(Allocation, SizeOverflowNeverReachesTheAllocator)
{
    void* block = malloc(8);
    Scope scope(0);
    EXPECT_EQ(nullptr, dropt_safe_realloc(block, SIZE_MAX, 2));
    EXPECT_EQ(nullptr, dropt_safe_malloc(SIZE_MAX / 4 + 1, 8));
    EXPECT_EQ(0, scope.Calls());
    free(block);
}

TEST(Allocation, HandlersAndParsingAValidLineAllocateNothing)
{
    Options o;
    dropt_context* context = dropt_new_context(o.table, NULL);
    Parse(context, {"-u"}); // lookup tables are in place
    Scope scope(1, kAllLater);
    Parse(context, {"-u", "--baudrate", "921600", "--port=/dev/ttyS0", "--level=0x7"});
    bool b = false;
    int32_t i = 0;
    double d = 0;
    const dropt_option* option = &o.table[0];
    EXPECT_EQ(dropt_error_none, dropt_handle_verbose_bool(context, option, "Enable", &b));
    EXPECT_EQ(dropt_error_none, dropt_handle_int(context, option, "-5", &i));
    EXPECT_EQ(dropt_error_none, dropt_handle_double(context, option, "2.5", &d));
    EXPECT_EQ(0, scope.Calls());
    EXPECT_EQ(921600u, o.s.rate);
    EXPECT_EQ(7u, o.s.level);
    dropt_free_context(context);
}

} // namespace
