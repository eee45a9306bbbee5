// SPDX-License-Identifier: Apache-2.0
// Where the node table's columns go: all of them from 80 columns on, whole
// columns dropped in a fixed order below, never an overlap or a column past
// the edge.
#include "top/TableLayout.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The shown columns by their first letter, in screen order.
std::string Shown(int width)
{
    TableLayout layout;
    LayOutTable(width, layout);
    std::string letters;
    for (int c = 0; c < COLUMN_COUNT; ++c)
    {
        if (layout.columns[c].shown)
            letters += ColumnTitle(static_cast<TableColumn>(c))[0];
    }
    return letters;
}

TEST(TableLayout, NarrowerScreensDropColumnsInTheirOrder)
{
    struct Case
    {
        int width;
        const char* shown;
    };
    // The widths come in pairs around each limit: 80 to 79 loses Revision, 71 to 70 Product, 62 to
    // 61 Since, 54 to 53 Vendor, 42 to 41 Chg/s and 36 to 35 Last change. S stands for both State
    // and Since. Node and State stay even at width 0.
    const Case cases[] = {
        {200, "NSVPRSCL"}, {80, "NSVPRSCL"}, {79, "NSVPSCL"}, {71, "NSVPSCL"}, {70, "NSVSCL"},
        {62, "NSVSCL"},    {61, "NSVCL"},    {54, "NSVCL"},   {53, "NSCL"},    {42, "NSCL"},
        {41, "NSL"},       {36, "NSL"},      {35, "NS"},      {10, "NS"},      {0, "NS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, Shown(c.width)) << c.width;
}

TEST(TableLayout, ColumnsFollowEachOtherAndStayOnAWideEnoughScreen)
{
    // Node and State are never dropped, so the narrowest screens cannot hold them; the check
    // against the edge starts at 24.
    for (int width = 24; width <= 240; ++width)
    {
        TableLayout layout;
        LayOutTable(width, layout);
        int end = 0;
        for (int c = 0; c < COLUMN_COUNT; ++c)
        {
            const ColumnPlace& place = layout.columns[c];
            if (!place.shown)
                continue;
            // The first free position after the previous shown column; touching is allowed,
            // overlapping is not.
            EXPECT_GE(place.x, end) << width;
            EXPECT_GT(place.width, 0) << width;
            end = place.x + place.width;
        }
        EXPECT_LE(end, width) << width;
    }
}

TEST(TableLayout, RoomLeftGoesToTheVendorAndThenTheLastChange)
{
    TableLayout narrow;
    LayOutTable(80, narrow);
    TableLayout wide;
    LayOutTable(120, wide);
    EXPECT_EQ(11, narrow.columns[COLUMN_VENDOR].width);
    EXPECT_EQ(11, narrow.columns[COLUMN_LAST].width);
    // Of the 40 extra positions the vendor takes 25, from 11 to 36; the last change then runs to
    // the edge.
    EXPECT_EQ(36, wide.columns[COLUMN_VENDOR].width);
    EXPECT_EQ(120, wide.columns[COLUMN_LAST].x + wide.columns[COLUMN_LAST].width);
    EXPECT_EQ(narrow.columns[COLUMN_STATE].width, wide.columns[COLUMN_STATE].width);
}

TEST(TableLayout, TheDropOrderNamesEveryColumnButNodeAndStateOnce)
{
    bool dropped[COLUMN_COUNT] = {};
    for (unsigned i = 0; i < COLUMN_DROP_COUNT; ++i)
    {
        EXPECT_FALSE(dropped[ColumnDropOrder[i]]);
        dropped[ColumnDropOrder[i]] = true;
    }
    EXPECT_FALSE(dropped[COLUMN_NODE]);
    EXPECT_FALSE(dropped[COLUMN_STATE]);
    // With no repeats and neither Node nor State in the list, this count proves that every other
    // column is in it.
    EXPECT_EQ(COLUMN_COUNT - 2, static_cast<int>(COLUMN_DROP_COUNT));
}

} // namespace
