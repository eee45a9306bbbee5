// SPDX-License-Identifier: Apache-2.0
// The string helpers and the growable string buffer.
#include "dropt/dropt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

// Each test starts with its own empty stream. A test that hands its stream over to
// dropt_ssfinalize does not belong here, as the destructor closes the stream as well.
struct StreamTest : ::testing::Test
{
    dropt_stringstream* ss = dropt_ssopen();
    ~StreamTest() override { dropt_ssclose(ss); }

    // Returns what dropt_ssprintf reports, the number of characters appended. The text goes
    // through "%s", so a fill character of '%' would not be read as a format.
    int Append(size_t n, char c = 'x')
    {
        std::string piece(n, c);
        return dropt_ssprintf(ss, "%s", piece.c_str());
    }
};

// The size includes the terminator, so a new stream takes 255 characters before it has to grow.
TEST_F(StreamTest, StartsEmptyWith256Characters)
{
    ASSERT_NE(nullptr, ss);
    EXPECT_EQ(256u, ss->maxSize);
    EXPECT_EQ(0u, ss->used);
    EXPECT_STREQ("", dropt_ssgetstring(ss));
}

TEST_F(StreamTest, AppendingNothingChangesNothing)
{
    EXPECT_EQ(0, dropt_ssprintf(ss, "%s", ""));
    EXPECT_EQ(0u, ss->used);
    EXPECT_EQ(256u, ss->maxSize);
}

// 255 characters and the terminator fill the 256 bytes exactly. One more character needs 257, and
// the buffer doubles to 512, as that is more than 256 + 1.
TEST_F(StreamTest, GrowsOnlyWhenTheTerminatorWouldNotFit)
{
    EXPECT_EQ(255, Append(255));
    EXPECT_EQ(256u, ss->maxSize) << "free space minus one fits";
    EXPECT_EQ(1, Append(1, 'y'));
    EXPECT_EQ(512u, ss->maxSize) << "exactly the free space needs room for the terminator";
    EXPECT_EQ(256u, ss->used);
    EXPECT_EQ(std::string(255, 'x') + "y", dropt_ssgetstring(ss));
}

// With 0 + 300 the old size plus the piece wins, 556 against 512; with 200 + 100 doubling wins,
// 512 against 356. The row 100 + 155 needs 256 with the terminator and does not grow.
TEST_F(StreamTest, GrowthTable)
{
    struct Case
    {
        size_t firstPiece;
        size_t secondPiece;
        size_t expectedSize;
    };
    // Grows to the larger of the old size plus the piece and twice the old size.
    const Case cases[] = {
        {0, 256, 512},   {0, 300, 556}, {0, 1000, 1256}, {200, 100, 512},
        {255, 257, 513}, {0, 255, 256}, {100, 155, 256},
    };
    for (const Case& c : cases)
    {
        // Brings the buffer back to 256, so the expected size of a row does not depend on the rows
        // before it.
        dropt_ssclear(ss);
        Append(c.firstPiece);
        EXPECT_EQ(static_cast<int>(c.secondPiece), Append(c.secondPiece, 'y'));
        EXPECT_EQ(c.expectedSize, ss->maxSize) << c.firstPiece << " + " << c.secondPiece;
        EXPECT_EQ(c.firstPiece + c.secondPiece, strlen(dropt_ssgetstring(ss)));
    }
}

TEST_F(StreamTest, ClearShrinksBackTo256)
{
    Append(1000);
    // The return value is the size after clearing, not the size that was given up.
    EXPECT_EQ(256u, dropt_ssclear(ss));
    EXPECT_EQ(256u, ss->maxSize);
    EXPECT_EQ(0u, ss->used);
    EXPECT_STREQ("", dropt_ssgetstring(ss));
    EXPECT_EQ(3, dropt_ssprintf(ss, "%d-%c", 7, 'z'));
    EXPECT_STREQ("7-z", dropt_ssgetstring(ss));
}

TEST_F(StreamTest, FormattingErrorAppendsNothing)
{
    dropt_ssprintf(ss, "abc");
    // A wide character that the C locale cannot encode makes the formatter fail.
    const wchar_t bad[] = {static_cast<wchar_t>(0x1F600), 0};
    EXPECT_LT(dropt_ssprintf(ss, "%ls", bad), 0);
    // The length and the terminator must stay where they were, so that the earlier text survives a
    // failed call and further appends continue after it.
    EXPECT_EQ(3u, ss->used);
    EXPECT_STREQ("abc", dropt_ssgetstring(ss));
}

// The caller owns the returned text and releases it with free; the stream is not closed
// afterwards. A stream without text yields an allocated empty string, not NULL.
TEST(Stream, FinalizeHandsOverTheText)
{
    dropt_stringstream* ss = dropt_ssopen();
    dropt_ssprintf(ss, "%s", "0123456789");
    char* text = dropt_ssfinalize(ss);
    EXPECT_STREQ("0123456789", text);
    free(text);

    char* empty = dropt_ssfinalize(dropt_ssopen());
    EXPECT_STREQ("", empty);
    free(empty);
    dropt_ssclose(NULL);
}

// Results are exactly -1, 0 or 1, not just a sign. In ASCII '[' and '{' are as far apart as an
// upper-case letter and its lower-case form, so the last row shows that only letters are folded. A
// length of 0 makes any two strings equal.
TEST(StringHelpers, CaselessComparison)
{
    struct Case
    {
        const char* s;
        const char* t;
        size_t n;
        int expected;
    };
    const Case cases[] = {
        {"Yes", "yes", SIZE_MAX, 0}, {"abc", "ABD", SIZE_MAX, -1},
        {"abd", "ABC", SIZE_MAX, 1}, {"ab", "abc", SIZE_MAX, -1},
        {"abc", "ab", SIZE_MAX, 1},  {"abc", "ABD", 2, 0},
        {"", "", SIZE_MAX, 0},       {"x", "y", 0, 0},
        {"a[", "A{", SIZE_MAX, -1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.expected, dropt_strnicmp(c.s, c.t, c.n)) << c.s << " / " << c.t;
        // SIZE_MAX stands for no limit, and the variant without a length has to agree in those
        // rows.
        if (c.n == SIZE_MAX)
        {
            EXPECT_EQ(c.expected, dropt_stricmp(c.s, c.t)) << c.s << " / " << c.t;
        }
    }
}

TEST(StringHelpers, Copies)
{
    char* a = dropt_strndup("portname", 4);
    EXPECT_STREQ("port", a);
    // The limit is an upper bound: a shorter source ends at its own terminator.
    char* b = dropt_strndup("po", 4);
    EXPECT_STREQ("po", b);
    char* c = dropt_strdup("");
    EXPECT_STREQ("", c);
    char* d = dropt_asprintf("%s=%u", "rate", 921600u);
    EXPECT_STREQ("rate=921600", d);
    char buffer[6];
    // Returns the full length of 11 although just five characters and the terminator fit into the
    // buffer, so a result of at least the buffer size tells that the text was cut.
    EXPECT_EQ(11, dropt_snprintf(buffer, sizeof buffer, "%s", "rate=921600"));
    EXPECT_STREQ("rate=", buffer);
    free(a);
    free(b);
    free(c);
    free(d);
}

TEST(StringHelpers, SafeAllocation)
{
    // The product is SIZE_MAX + 1, which would wrap to 0 and look like a small request.
    EXPECT_EQ(NULL, dropt_safe_malloc(SIZE_MAX / 2 + 1, 2)) << "size overflow";
    void* block = dropt_safe_malloc(4, 8);
    ASSERT_NE(nullptr, block);
    // The refused size must leave the block untouched, as the next call goes on with the same
    // pointer.
    EXPECT_EQ(NULL, dropt_safe_realloc(block, SIZE_MAX, 16)) << "overflow keeps the block";
    block = dropt_safe_realloc(block, 8, 8);
    ASSERT_NE(nullptr, block);
    // NULL is no failure here: the block has been released, so the test must not free it again.
    EXPECT_EQ(NULL, dropt_safe_realloc(block, 0, 8)) << "count 0 frees";
}

} // namespace
