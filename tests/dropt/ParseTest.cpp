// SPDX-License-Identifier: Apache-2.0
// The parse grammar: how arguments become option names, values and handler
// calls, where the parse stops and which failure it records.
#include "dropt/dropt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Every call of the recording handler, as "name" (no value) or "name=value";
// a call that the handler refused ends in "!".
struct Recorder
{
    // Separated by single spaces and kept across parses until a test clears it.
    std::string calls;
};

// Refuses the value "bad", accepts everything else.
dropt_error record(dropt_context* context, const dropt_option* option, const char* value, void*)
{
    // The recorder is reached through the context's tag, so a context whose parse can call this
    // handler needs a Recorder as its tag.
    Recorder* recorder = static_cast<Recorder*>(dropt_get_tag(context));
    // The long name is logged even when the short letter was used, so "-u" and "--usesafe" leave
    // the same text. An entry that gets here must therefore have a long name.
    std::string call = option->longName;
    if (value != NULL)
    {
        call += std::string("=") + value;
    }
    // NULL means that no value was given and differs from an empty one: "--opt" is logged as
    // "opt", but "--port=" as "port=".
    bool refused = value != NULL && std::string(value) == "bad";
    if (refused)
    {
        call += "!";
    }
    recorder->calls += (recorder->calls.empty() ? "" : " ") + call;
    return refused ? dropt_error_invalid_value : dropt_error_none;
}

// Holds a flag, a required value, an optional value and a halting option, plus entries without a
// short letter and a heading without names. Context.Accessors counts these entries, so adding or
// removing one changes the number expected there.
const dropt_option kOptions[] = {
    {'h', "help", "Shows this help", NULL, record, NULL, dropt_attr_halt, 0},
    {'u', "usesafe", "Safe rate", NULL, record, NULL, 0, 0},
    {'p', "port", "Port", "<name>", record, NULL, 0, 0},
    {'o', "opt", "Optional value", "<v>", record, NULL, dropt_attr_optional_value, 0},
    {'\0', "reset", "Long only", NULL, record, NULL, 0, 0},
    {'\0', "level", "Long only with value", "<n>", record, NULL, 0, 0},
    {'\0', NULL, "Heading:", NULL, record, NULL, 0, 0},
    {'\0', NULL, NULL, NULL, NULL, NULL, 0, 0},
};

// What one parse leaves behind: the handler calls, how far it got, and the message, which is empty
// when nothing failed.
struct Outcome
{
    std::string calls;
    long consumed; // arguments before the position dropt_parse returned
    std::string message;
};

// Lets a test compare a whole outcome in one EXPECT_EQ.
bool operator==(const Outcome& a, const Outcome& b)
{
    return a.calls == b.calls && a.consumed == b.consumed && a.message == b.message;
}

// GoogleTest finds this function through the namespace of Outcome and uses it to print both sides
// of a failed comparison.
void PrintTo(const Outcome& o, std::ostream* os)
{
    *os << "{calls \"" << o.calls << "\", consumed " << o.consumed << ", message \"" << o.message
        << "\"}";
}

// The recorder is declared before the context because the context's initializer takes its address.
// One context serves a whole test, so recorded calls and a failure carry over from parse to parse
// unless the test clears them.
struct ParseTest : ::testing::Test
{
    Recorder recorder;
    dropt_context* context = dropt_new_context(kOptions, &recorder);

    ~ParseTest() override { dropt_free_context(context); }

    // An argc of -2 stands for "as many as args holds". It is resolved here and does not reach
    // dropt_parse, which leaves -1 free for the mode that counts up to the NULL entry.
    Outcome Parse(std::vector<const char*> args, int argc = -2)
    {
        std::vector<char*> argv;
        for (const char* a : args)
        {
            argv.push_back(const_cast<char*>(a));
        }
        // Ends the vector for a count of -1 and is not part of args.size().
        argv.push_back(NULL);
        char** rest =
            dropt_parse(context, argc == -2 ? static_cast<int>(args.size()) : argc, argv.data());
        // Both texts can reach back before this parse: the calls go back to the last clear of the
        // recorder, and the message may belong to an earlier failure.
        return {recorder.calls, static_cast<long>(rest - argv.data()),
                dropt_get_error_message(context)};
    }
};

struct GrammarCase
{
    const char* what;
    std::vector<const char*> args;
    Outcome expected;
};

// In the failing cases, consumed includes the argument that holds the faulty option but not a
// refused value in the next one: "-p bad -u" stops at 1, with "bad" still unread. An optional
// value that is refused is no failure. For "-o bad" the handler is called with "bad", then again
// without a value, and the parse ends at "bad" as the first non-option, so consumed is 1 and the
// message is empty.
const GrammarCase kGrammarCases[] = {
    {"nothing to parse", {}, {"", 0, ""}},
    {"first non-option ends the options", {"-u", "file", "-p", "x"}, {"usesafe", 1, ""}},
    {"lone -- ends the options and is consumed", {"--", "-u"}, {"", 1, ""}},
    {"lone - ends the options and is kept", {"-", "-u"}, {"", 0, ""}},
    {"short group of flags", {"-uu", "--reset"}, {"usesafe usesafe reset", 2, ""}},
    {"flag given a value with =", {"--reset=0"}, {"reset=0", 1, ""}},
    {"long value after =", {"--port=/dev/x"}, {"port=/dev/x", 1, ""}},
    {"empty value after =", {"--port="}, {"port=", 1, ""}},
    {"value keeps further =", {"--port=a=b"}, {"port=a=b", 1, ""}},
    {"short value after =", {"-p=/dev/x"}, {"port=/dev/x", 1, ""}},
    {"long value from the next argument", {"--level", "3", "-u"}, {"level=3 usesafe", 3, ""}},
    {"next argument is a value even with a dash", {"--port", "--info"}, {"port=--info", 2, ""}},
    {"last letter of a group takes the next argument", {"-up", "X"}, {"usesafe port=X", 2, ""}},
    {"optional value taken when accepted", {"-o", "v", "-u"}, {"opt=v usesafe", 3, ""}},
    {"optional value missing at the end", {"--opt"}, {"opt", 1, ""}},
    {"refused next argument is not an optional value", {"-o", "bad"}, {"opt=bad! opt", 1, ""}},
    {"halting option stops at once", {"-h", "--nosuch"}, {"help", 1, ""}},
    {"halting letter after another letter", {"-uh", "--nosuch"}, {"usesafe help", 1, ""}},
    {"halting option after its value argument", {"--help=1", "-q"}, {"help=1", 1, ""}},

    {"--=x", {"--=x"}, {"", 1, "Invalid option: --=x"}},
    {"-=x", {"-=x"}, {"", 1, "Invalid option: -=x"}},
    {"unknown long drops its value", {"--nosuch=5"}, {"", 1, "Invalid option: --nosuch"}},
    {"unknown letter", {"-uq", "-u"}, {"usesafe", 1, "Invalid option: -q"}},
    {"no abbreviations", {"--hel"}, {"", 1, "Invalid option: --hel"}},
    {"case-sensitive", {"--Help"}, {"", 1, "Invalid option: --Help"}},
    {"a longer name is no match", {"--portx"}, {"", 1, "Invalid option: --portx"}},
    {"concatenated value refused", {"-p/dev/x"}, {"", 1, "Value required after option -p"}},
    {"value-taking letter not last", {"-pu"}, {"", 1, "Value required after option -p"}},
    {"long value missing at the end", {"--port"}, {"", 1, "Value required after option --port"}},
    {"short value missing at the end",
     {"-u", "-p"},
     {"usesafe", 2, "Value required after option -p"}},
    {"refused long value",
     {"--port=bad"},
     {"port=bad!", 1, "Invalid value for option --port: bad"}},
    {"refused value argument stays",
     {"-p", "bad", "-u"},
     {"port=bad!", 1, "Invalid value for option -p: bad"}},
    {"refused value of a flag",
     {"--reset=bad"},
     {"reset=bad!", 1, "Invalid value for option --reset: bad"}},
};

TEST_F(ParseTest, Grammar)
{
    for (const GrammarCase& c : kGrammarCases)
    {
        SCOPED_TRACE(c.what);
        // Calls and errors outlive a parse, so without both resets a case would also see the
        // results of the one before it.
        recorder.calls.clear();
        dropt_clear_error(context);
        Outcome got = Parse(c.args);
        // Compared field by field, so that a failure names the part that differs.
        EXPECT_EQ(c.expected.calls, got.calls);
        EXPECT_EQ(c.expected.consumed, got.consumed);
        EXPECT_EQ(c.expected.message, got.message);
    }
}

TEST_F(ParseTest, ArgumentCountLimitsWhatIsRead)
{
    // The vector holds more than argc says: nothing beyond argc is looked at,
    // not even as the value of the last option.
    EXPECT_EQ((Outcome{"usesafe", 1, ""}), Parse({"-u", "-u"}, 1));
    recorder.calls.clear();
    EXPECT_EQ((Outcome{"", 1, "Value required after option -p"}), Parse({"-p", "X"}, 1));
}

// Covers the borders of counting as well: an empty vector comes back as it is, and a NULL vector
// gives NULL even when the count claims three arguments.
TEST_F(ParseTest, CountsUpToNullEntryWithMinusOne)
{
    Outcome got = Parse({"-u", "--level", "7"}, -1);
    EXPECT_EQ((Outcome{"usesafe level=7", 3, ""}), got);
    char* none[] = {NULL};
    EXPECT_EQ(none, dropt_parse(context, -1, none));
    EXPECT_EQ(NULL, dropt_parse(context, 3, NULL));
}

// The vector does hold an option, so the empty record shows that the count of 0 wins over its
// contents.
TEST_F(ParseTest, ZeroCountReturnsVectorUntouched)
{
    char arg[] = "-u";
    char* argv[] = {arg, NULL};
    EXPECT_EQ(argv, dropt_parse(context, 0, argv));
    EXPECT_EQ("", recorder.calls);
}

// The string handler stores a pointer and makes no copy, so a caller has to keep the argument
// vector's text alive for as long as it uses the value.
TEST_F(ParseTest, ValueIsPointerIntoArgumentVector)
{
    const char* port = NULL;
    const dropt_option options[] = {
        {'p', "port", "Port", "<name>", dropt_handle_string, &port, 0, 0},
        {'\0', NULL, NULL, NULL, NULL, NULL, 0, 0},
    };
    dropt_context* ctx = dropt_new_context(options, NULL);
    char a0[] = "--port=/dev/ttyS0";
    char a1[] = "-p";
    char a2[] = "/dev/ttyUSB1";
    char* argv[] = {a0, NULL};
    dropt_parse(ctx, -1, argv);
    // "--port=" is seven characters long, so the value starts at offset 7 of the same array.
    EXPECT_EQ(a0 + 7, port);
    char* argv2[] = {a1, a2, NULL};
    dropt_parse(ctx, -1, argv2);
    EXPECT_EQ(a2, port);
    dropt_free_context(ctx);
}

// The rest of an argument can be a value only for its first letter. In "-upX" the u is a flag and
// p comes second, so X is not taken and p lacks its value. In "-obad" the refused rest is dropped
// and not read as the letters b, a and d: opt is called again without a value and the parse goes
// on with "-u", so both arguments are consumed.
TEST_F(ParseTest, ConcatenatedValues)
{
    // Set once for the whole table, as dropt_clear_error between the cases resets the failure and
    // not this setting.
    dropt_allow_concatenated_arguments(context, true);
    const GrammarCase cases[] = {
        {"value follows the letter", {"-p/dev/x", "-u"}, {"port=/dev/x usesafe", 2, ""}},
        {"= after the only letter is still the separator", {"-p=x"}, {"port=x", 1, ""}},
        {"= inside the rest belongs to the value", {"-pa=b"}, {"port=a=b", 1, ""}},
        {"only the first letter may take the rest",
         {"-upX"},
         {"usesafe", 1, "Value required after option -p"}},
        {"refused rest is reported as the value",
         {"-pbad"},
         {"port=bad!", 1, "Invalid value for option -p: bad"}},
        {"refused rest of an optional value", {"-obad", "-u"}, {"opt=bad! opt usesafe", 2, ""}},
        {"halting flag stops before later letters", {"-hx"}, {"help", 1, ""}},
    };
    for (const GrammarCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        recorder.calls.clear();
        dropt_clear_error(context);
        EXPECT_EQ(c.expected, Parse(c.args));
    }
}

TEST_F(ParseTest, ErrorStaysUntilCleared)
{
    Parse({"--port=bad"});
    ASSERT_EQ(dropt_error_invalid_value, dropt_get_error(context));
    // Fetched again after each change of the error below, because a new failure or a clear
    // replaces what these pointers should show. The test does not free them.
    char* name = NULL;
    char* value = NULL;
    dropt_get_error_details(context, &name, &value);
    EXPECT_STREQ("--port", name);
    EXPECT_STREQ("bad", value);
    // Either output may be left out by passing NULL.
    dropt_get_error_details(context, NULL, NULL);

    const char* message = dropt_get_error_message(context);
    // EXPECT_EQ on two char pointers compares addresses, so equal text in a second buffer would
    // not pass.
    EXPECT_EQ(message, dropt_get_error_message(context)) << "message is built once";

    // A later successful parse (a command file after the command line)
    // leaves the first failure in place.
    Parse({"-u"});
    EXPECT_EQ(dropt_error_invalid_value, dropt_get_error(context));
    EXPECT_STREQ("Invalid value for option --port: bad", dropt_get_error_message(context));

    // A new failure replaces all of it.
    Parse({"-q"});
    dropt_get_error_details(context, &name, &value);
    EXPECT_STREQ("-q", name);
    // The unknown option had no value, so the "bad" of the earlier failure must be gone and not
    // linger beside the new name.
    EXPECT_EQ(NULL, value);
    EXPECT_STREQ("Invalid option: -q", dropt_get_error_message(context));

    dropt_clear_error(context);
    EXPECT_EQ(dropt_error_none, dropt_get_error(context));
    EXPECT_STREQ("", dropt_get_error_message(context));
    dropt_get_error_details(context, &name, &value);
    EXPECT_EQ(NULL, name);
    EXPECT_EQ(NULL, value);
    // Clearing accepts a NULL context, unlike dropt_get_error, which ends the process.
    dropt_clear_error(NULL);
}

// Builds a message of its own from what the default builder would be given.
char* bracket_message(dropt_error error, const char* name, const char* value, void* data)
{
    // The data pointer is the one given to dropt_set_error_handler and must be a C string here. A
    // missing value is shown as "-", since NULL may not be passed for %s.
    return dropt_asprintf("%s[%u|%s|%s]", static_cast<const char*>(data), error, name,
                          value == NULL ? "-" : value);
}

// Stands for a handler that cannot produce a text; the context then answers with "Unknown error".
char* no_message(dropt_error, const char*, const char*, void*)
{
    return NULL;
}

// Each step sets the handler first and then provokes a new failure, so the message is built by the
// handler just set. Nothing has to be cleared in between, because a new failure replaces the old
// one. Setting NULL brings the default messages back.
TEST_F(ParseTest, CustomErrorHandler)
{
    char prefix[] = "custom";
    dropt_set_error_handler(context, bracket_message, prefix);
    Parse({"-p", "bad"});
    EXPECT_STREQ("custom[6|-p|bad]", dropt_get_error_message(context));

    dropt_set_error_handler(context, no_message, NULL);
    Parse({"-q"});
    EXPECT_STREQ("Unknown error", dropt_get_error_message(context));

    dropt_set_error_handler(context, NULL, NULL);
    Parse({"-x"});
    EXPECT_STREQ("Invalid option: -x", dropt_get_error_message(context));
}

// Calls the default builder directly, so codes that a parse of these tables does not produce are
// covered too. An empty value still counts as a value: "" gives "... option -b: ", while NULL
// leaves out the colon and what follows it.
TEST(DefaultErrorMessages, EveryCode)
{
    struct Case
    {
        dropt_error code;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {dropt_error_none, "v", NULL}, // nothing failed, so there is nothing to say
        {dropt_error_unknown, "v", "Unknown error handling option -b"},
        {dropt_error_invalid_configuration, NULL, "Invalid option configuration"},
        {dropt_error_out_of_memory, NULL, "Insufficient memory"},
        {dropt_error_invalid_option, NULL, "Invalid option: -b"},
        {dropt_error_value_required, NULL, "Value required after option -b"},
        {dropt_error_invalid_value, "abc", "Invalid value for option -b: abc"},
        {dropt_error_invalid_value, NULL, "Invalid value for option -b"},
        {dropt_error_value_too_large, "4294967296", "Value too large for option -b: 4294967296"},
        {dropt_error_value_too_small, "1e-999", "Value too small for option -b: 1e-999"},
        {dropt_error_value_too_small, "", "Value too small for option -b: "},
        {dropt_error_custom_start, "v", "Unknown error handling option -b"},
        {0xFFFFFFFFu, NULL, "Unknown error handling option -b"},
    };
    for (const Case& c : cases)
    {
        char* message = dropt_default_error_handler(c.code, "-b", c.value);
        // EXPECT_STREQ treats two NULL pointers as equal, which the dropt_error_none case relies
        // on; free accepts that NULL as well.
        EXPECT_STREQ(c.expected, message) << "code " << c.code;
        free(message);
    }
}

// Case-insensitive comparison with the strncmp contract.
int caseless(const char* s, const char* t, size_t n)
{
    return dropt_strnicmp(s, t, n);
}

// The comparison applies to short letters as well as long names: "-U" finds u and "--Port" finds
// port. The log shows the names as the table spells them, not as they were typed.
TEST_F(ParseTest, CaseInsensitiveNames)
{
    Parse({"-u"}); // lookup tables exist now; changing the comparison must rebuild them
    dropt_set_strncmp(context, caseless);
    recorder.calls.clear();
    EXPECT_EQ((Outcome{"help", 1, ""}), Parse({"--HeLP"}));
    recorder.calls.clear();
    EXPECT_EQ((Outcome{"usesafe port=X", 3, ""}), Parse({"-U", "--Port", "X"}));

    // NULL restores the case-sensitive default, so the "--HeLP" that was found above is now
    // unknown.
    dropt_set_strncmp(context, NULL);
    recorder.calls.clear();
    EXPECT_EQ((Outcome{"", 1, "Invalid option: --HeLP"}), Parse({"--HeLP"}));
}

// Long tables are searched, not scanned: every name must be found exactly,
// whatever order the table lists them in, and no prefix or extension of a
// name may match.
TEST(Lookup, EveryNameOfALargeTableIsFoundExactly)
{
    std::vector<std::string> names;
    std::vector<dropt_option> options;
    const char* const stems[] = {"port", "po", "portname", "p", "zeta", "alpha", "alp", "m"};
    // Five rounds over eight stems give 40 names. Round 0 uses the bare stem and round 3, for
    // instance, makes "portxxx", so the table is full of names that begin with one another.
    for (int round = 0; round < 5; round++)
    {
        for (const char* stem : stems)
        {
            names.push_back(std::string(stem) + (round == 0 ? "" : std::string(round, 'x')));
        }
    }
    Recorder recorder;
    // One distinct letter for each of the 40 names. More stems or rounds need more letters here,
    // as the loop below indexes this array by name.
    const char letters[] = "ZyXwVuTsRqPoNmLkJiHgFeDcBa0123456789!@#$";
    // Runs after names is complete: the entries point into its strings, and a later push_back
    // could move them and leave those pointers dangling.
    for (size_t i = 0; i < names.size(); i++)
    {
        options.push_back({letters[i], names[i].c_str(), "d", NULL, record, NULL, 0, 0});
    }
    options.push_back({'\0', NULL, NULL, NULL, NULL, NULL, 0, 0});
    dropt_context* context = dropt_new_context(options.data(), &recorder);
    for (size_t i = 0; i < names.size(); i++)
    {
        std::string longArg = "--" + names[i];
        std::string shortArg = std::string("-") + letters[i];
        // Looks the entry up by its long name and by its letter in one parse. Both strings live
        // until the end of the loop body, so the pointers stay valid during the call.
        char* argv[] = {const_cast<char*>(longArg.c_str()), const_cast<char*>(shortArg.c_str()),
                        NULL};
        recorder.calls.clear();
        EXPECT_EQ(argv + 2, dropt_parse(context, -1, argv)) << names[i];
        // The name is expected twice, as the handler logs the long name for the letter too.
        EXPECT_EQ(names[i] + " " + names[i], recorder.calls);
    }
    // Near misses of existing names: "--portn" lies between port and portname, "--mm" extends m,
    // and "--portnamexxxxx" has one x more than the longest name. "-Y" differs from an existing
    // letter in case alone.
    const char* const misses[] = {"--portn", "--alph", "--zet", "--mm", "--portnamexxxxx", "-Y"};
    for (const char* miss : misses)
    {
        char* argv[] = {const_cast<char*>(miss), NULL};
        // Without this the error of the previous miss would still be set and would satisfy the
        // check below even if the name were wrongly found.
        dropt_clear_error(context);
        dropt_parse(context, -1, argv);
        EXPECT_EQ(dropt_error_invalid_option, dropt_get_error(context)) << miss;
    }
    dropt_free_context(context);
}

TEST(Context, Accessors)
{
    int tag = 0;
    dropt_context* context = dropt_new_context(kOptions, &tag);
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(kOptions, dropt_get_options(context));
    EXPECT_EQ(&tag, dropt_get_tag(context));
    // The heading counts as an entry and the terminator does not.
    EXPECT_EQ(7u, context->numOptions);
    EXPECT_FALSE(context->allowConcatenatedArgs);
    dropt_free_context(context);
    dropt_free_context(NULL);
}

// An entry with 42 in its last field and nothing else still ends the table, so the count is 1 and
// the entry for b is not reached.
TEST(Context, TerminatorIgnoresCommandField)
{
    const dropt_option options[] = {
        {'a', "all", "d", NULL, record, NULL, 0, 0},
        {'\0', NULL, NULL, NULL, NULL, NULL, 0, 42},
        {'b', "bee", "d", NULL, record, NULL, 0, 0},
    };
    dropt_context* context = dropt_new_context(options, NULL);
    EXPECT_EQ(1u, context->numOptions);
    dropt_free_context(context);
}

} // namespace

// Arguments built at random from the pieces that matter to the grammar. Each
// argument sits in a block of exactly its size, so that the address
// sanitizer catches any read past its end. Whatever the input, the parse
// returns a position inside the vector and leaves a message for every
// failure.
TEST(ParseRandom, AnyArgumentsAreHandledSafely)
{
    const char* const pieces[] = {"-",    "--",   "=",   "u",     "p",     "o",   "h", "q",
                                  "help", "port", "opt", "reset", "level", "bad", "x", "=="};
    const size_t numPieces = sizeof(pieces) / sizeof(pieces[0]);
    // A fixed seed gives the same arguments on every run, so a failing round can be repeated.
    unsigned state = 12345;
    // Returns a number from 0 to n - 1, so n must not be 0. It takes the upper bits because the
    // low bits of such a generator repeat after a short period. The unsigned arithmetic wraps
    // around by definition.
    auto next = [&state](unsigned n)
    {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    for (int round = 0; round < 20000; round++)
    {
        // Recorder and context are new in each round, so an error found below comes from this
        // round's arguments.
        Recorder recorder;
        dropt_context* context = dropt_new_context(kOptions, &recorder);
        // Odd rounds allow concatenated values, so both forms of the grammar get half of the
        // rounds.
        dropt_allow_concatenated_arguments(context, round % 2 == 1);
        int argc = static_cast<int>(next(5));
        std::vector<char*> argv;
        for (int i = 0; i < argc; i++)
        {
            std::string arg;
            // Joins one to four pieces; "--", "port", "=" and "bad", for example, make
            // "--port=bad".
            for (unsigned n = next(4) + 1; n > 0; n--)
            {
                arg += pieces[next(numPieces)];
            }
            char* block = static_cast<char*>(malloc(arg.size() + 1));
            memcpy(block, arg.c_str(), arg.size() + 1);
            argv.push_back(block);
        }
        argv.push_back(NULL);
        char** rest = dropt_parse(context, argc, argv.data());
        EXPECT_GE(rest, argv.data());
        // The position just past the last argument is allowed: it means that everything was
        // consumed.
        EXPECT_LE(rest, argv.data() + argc);
        if (dropt_get_error(context) != dropt_error_none)
        {
            EXPECT_STRNE("", dropt_get_error_message(context));
        }
        dropt_free_context(context);
        // Also visits the NULL at the end of the vector, which free ignores.
        for (char* block : argv)
        {
            free(block);
        }
    }
}

// Of two entries with the same name the first in table order is used, with
// or without lookup tables.
TEST(Lookup, SharedNameFindsTheFirstEntry)
{
    const char* first = NULL;
    const char* second = NULL;
    // The names begin after "dup" in the alphabet but come before it in the table, so table order
    // and sorted order differ.
    const char* const fillers[] = {"m", "n", "o", "p", "q", "r", "s", "t", "u"};
    std::vector<dropt_option> options;
    for (const char* filler : fillers)
    {
        // Fillers write to second, like the later copies of "dup", so a wrong match of either kind
        // shows up there.
        options.push_back({filler[0], filler, "d", "<v>", dropt_handle_string, &second, 0, 0});
    }
    options.push_back({'d', "dup", "d", "<v>", dropt_handle_string, &first, 0, 0});
    options.push_back({'d', "dup", "d", "<v>", dropt_handle_string, &second, 0, 0});
    options.push_back({'d', "dup", "d", "<v>", dropt_handle_string, &second, 0, 0});
    options.push_back({'\0', NULL, NULL, NULL, NULL, NULL, 0, 0});
    dropt_context* context = dropt_new_context(options.data(), NULL);
    char a0[] = "--dup=long";
    char a1[] = "-d";
    char a2[] = "short";
    char* argv[] = {a0, NULL};
    dropt_parse(context, -1, argv);
    EXPECT_STREQ("long", first);
    char* argv2[] = {a1, a2, NULL};
    dropt_parse(context, -1, argv2);
    EXPECT_STREQ("short", first);
    // Checked after both the long and the short lookup, so it covers the two of them.
    EXPECT_EQ(NULL, second);
    dropt_free_context(context);
}
