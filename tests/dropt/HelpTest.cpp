// SPDX-License-Identifier: Apache-2.0
// Layout of the help text: headings, names, placeholders, the description
// column, multi-line descriptions, blank lines and hidden entries.
#include "dropt/dropt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

const uint32_t kHidden = dropt_attr_hidden;
const uint32_t kOptional = dropt_attr_optional_value;

// The rows probe the layout rules. With the default indent of 2, "-a x" ends exactly at column 6,
// while "-b" ends before it and its empty placeholder counts as none. The halt attribute leaves no
// mark in the text, and the last row ends the table.
const dropt_option kOptions[] = {
    {'\0', NULL, "Basic Parameters:", NULL, dropt_handle_bool, NULL, 0, 0},
    {'h', "help", "Shows this help", NULL, dropt_handle_bool, NULL, dropt_attr_halt, 0},
    {'?', NULL, "Shows this help", NULL, dropt_handle_bool, NULL, dropt_attr_halt | kHidden, 0},
    {'p', "port", "Serial port to use. May only be used once. MANDATORY", "<name or number>",
     dropt_handle_string, NULL, 0, 0},
    {'v', NULL, "Short only, same line", NULL, dropt_handle_bool, NULL, 0, 0},
    {'e', "", "Empty long name counts as none", NULL, dropt_handle_bool, NULL, 0, 0},
    {'a', NULL, "Exactly at the column", "x", dropt_handle_string, NULL, 0, 0},
    {'b', NULL, "One short of the column", "", dropt_handle_string, NULL, 0, 0},
    {'\0', "opt", "First line\nSecond line", "<x>", dropt_handle_string, NULL, kOptional, 0},
    {'t', "trail", "Ends with a break\n", NULL, dropt_handle_bool, NULL, 0, 0},
    {'n', NULL, NULL, NULL, dropt_handle_bool, NULL, 0, 0},
    {'\0', "nodesc", NULL, NULL, dropt_handle_bool, NULL, 0, 0},
    {'\0', NULL, "Hidden heading:", NULL, dropt_handle_bool, NULL, kHidden, 0},
    {'\0', "secret", "Hidden entry", "<s>", dropt_handle_string, NULL, kHidden, 0},
    {'\0', NULL, "Visible heading, hidden entries:", NULL, dropt_handle_bool, NULL, 0, 0},
    {'z', NULL, "Hidden too", NULL, dropt_handle_bool, NULL, kHidden, 0},
    {'\0', NULL, NULL, NULL, NULL, NULL, 0, 0},
};

// The context is built anew for each test by the member initialiser and freed by the destructor,
// so no test sees another one's state.
struct HelpTest : ::testing::Test
{
    dropt_context* context = dropt_new_context(kOptions, NULL);
    ~HelpTest() override { dropt_free_context(context); }

    std::string Help(const dropt_help_params* params, bool showHidden)
    {
        // The text is allocated for the caller, so it is copied into a string and freed at once. A
        // null result is reported as a failure and then replaced by "", because a std::string must
        // not be built from a null pointer.
        char* help = dropt_get_help(context, params, showHidden);
        EXPECT_NE(nullptr, help);
        std::string text = help == NULL ? "" : help;
        free(help);
        return text;
    }
};

// The help text with the default parameters, in pieces: what is always shown
// and what only appears with the hidden entries.
const char* const kHeadAndHelp = "Basic Parameters:\n"
                                 "\n"
                                 "  -h, --help\n"
                                 "      Shows this help\n"
                                 "\n";
// Kept apart from its neighbours because it stands between two visible entries: the pieces have to
// be joined in table order.
const char* const kHiddenHelp = "  -?  Shows this help\n"
                                "\n";
// A description shares the line with the names only if these end before column 6: "  -v" takes 4
// columns and is padded with two spaces, while "  -a x" takes 6 and pushes the text to the next
// line. The optional value puts the placeholder in brackets. A description ending in a break
// yields one more line, holding only the six spaces of indent.
const char* const kVisibleEntries = "  -p, --port <name or number>\n"
                                    "      Serial port to use. May only be used once. MANDATORY\n"
                                    "\n"
                                    "  -v  Short only, same line\n"
                                    "\n"
                                    "  -e  Empty long name counts as none\n"
                                    "\n"
                                    "  -a x\n"
                                    "      Exactly at the column\n"
                                    "\n"
                                    "  -b  One short of the column\n"
                                    "\n"
                                    "  --opt [<x>]\n"
                                    "      First line\n"
                                    "      Second line\n"
                                    "\n"
                                    "  -t, --trail\n"
                                    "      Ends with a break\n"
                                    "      \n"
                                    "\n";
// Entries without a description end their line through the blank line
// alone, however long their names are.
const char* const kHiddenGroup = "  -n\n"
                                 "  --nodesc\n"
                                 "Hidden heading:\n"
                                 "\n"
                                 "  --secret <s>\n"
                                 "      Hidden entry\n"
                                 "\n";
// A heading is shown on its own attribute alone, so it stays even when every entry below it is
// hidden.
const char* const kLastHeading = "Visible heading, hidden entries:\n"
                                 "\n";
const char* const kHiddenLast = "  -z  Hidden too\n"
                                "\n";

// Passing NULL must give the same text as passing freshly initialised parameters. The numbers
// checked here, 2 and 6, are what the spacing in the expected pieces is built on.
TEST_F(HelpTest, DefaultLayout)
{
    const std::string expected = std::string(kHeadAndHelp) + kVisibleEntries + kLastHeading;
    EXPECT_EQ(expected, Help(NULL, false));

    dropt_help_params params;
    dropt_init_help_params(&params);
    EXPECT_EQ(2u, params.indent);
    EXPECT_EQ(6u, params.descriptionStartColumn);
    EXPECT_TRUE(params.blankLinesBetweenOptions);
    EXPECT_EQ(expected, Help(&params, false));
}

// -n and --nodesc do not have the hidden attribute, yet they turn up only in this text: an entry
// without a description is left out unless hidden entries are asked for.
TEST_F(HelpTest, HiddenEntriesInTableOrder)
{
    EXPECT_EQ(std::string(kHeadAndHelp) + kHiddenHelp + kVisibleEntries + kHiddenGroup +
                  kLastHeading + kHiddenLast,
              Help(NULL, true));
}

TEST_F(HelpTest, CustomParametersWithoutBlankLines)
{
    // No indent, descriptions from column 20, no blank lines. "--opt [<x>]" is 11 characters wide
    // and gets 9 spaces, while the names of -p take 27 and force a new line. Headings lose their
    // blank line as well.
    dropt_help_params params = {0, 20, false};
    const std::string expected = "Basic Parameters:\n"
                                 "-h, --help          Shows this help\n"
                                 "-?                  Shows this help\n"
                                 "-p, --port <name or number>\n"
                                 "                    Serial port to use. May only be used once. "
                                 "MANDATORY\n"
                                 "-v                  Short only, same line\n"
                                 "-e                  Empty long name counts as none\n"
                                 "-a x                Exactly at the column\n"
                                 "-b                  One short of the column\n"
                                 "--opt [<x>]         First line\n"
                                 "                    Second line\n"
                                 "-t, --trail         Ends with a break\n"
                                 "                    \n"
                                 // Entries without a description end their line only
                                 // through the blank line, so here they run on.
                                 "-n--nodescHidden heading:\n"
                                 "--secret <s>        Hidden entry\n"
                                 "Visible heading, hidden entries:\n"
                                 "-z                  Hidden too\n";
    EXPECT_EQ(expected, Help(&params, true));
}

// Any name already reaches past column 0, so a description can never share its line. The indent of
// 4 applies to the names only; both description lines start at the left edge.
TEST_F(HelpTest, DescriptionColumnZeroPutsEveryDescriptionOnItsOwnLine)
{
    const dropt_option options[] = {
        {'h', "help", "Help\ntext", NULL, dropt_handle_bool, NULL, 0, 0},
        {'\0', NULL, NULL, NULL, NULL, NULL, 0, 0},
    };
    dropt_context* ctx = dropt_new_context(options, NULL);
    dropt_help_params params = {4, 0, false};
    char* help = dropt_get_help(ctx, &params, false);
    EXPECT_STREQ("    -h, --help\nHelp\ntext\n", help);
    free(help);
    dropt_free_context(ctx);
}

TEST_F(HelpTest, PrintWritesTheSameText)
{
    FILE* f = tmpfile();
    ASSERT_NE(nullptr, f);
    dropt_print_help(f, context, NULL, false);
    // Right after printing, the file position equals the number of bytes written. It has to be
    // read before rewind sets it back to 0.
    long size = ftell(f);
    rewind(f);
    std::string printed(static_cast<size_t>(size), '\0');
    ASSERT_EQ(printed.size(), fread(&printed[0], 1, printed.size(), f));
    fclose(f);
    EXPECT_EQ(Help(NULL, false), printed);
}

// A table with nothing but its end marker still yields an allocated, empty string that must be
// freed. NULL is thus kept for running out of memory.
TEST(Help, EmptyTableGivesEmptyText)
{
    const dropt_option options[] = {{'\0', NULL, NULL, NULL, NULL, NULL, 0, 0}};
    dropt_context* context = dropt_new_context(options, NULL);
    char* help = dropt_get_help(context, NULL, true);
    EXPECT_STREQ("", help);
    free(help);
    dropt_free_context(context);
}

} // namespace
