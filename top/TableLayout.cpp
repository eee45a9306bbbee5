// SPDX-License-Identifier: Apache-2.0
#include "top/TableLayout.h"

namespace
{

struct ColumnSpec
{
    TableColumn column;
    const char* title;
    int minWidth;
    int maxWidth; // above minWidth: elastic, takes room that is left
};

// In screen order. The minimum widths and the gaps add up to the full width.
const ColumnSpec Columns[COLUMN_COUNT] = {
    {COLUMN_NODE, "Node", 4, 4},         {COLUMN_STATE, "State", 19, 19},
    {COLUMN_VENDOR, "Vendor", 11, 36},   {COLUMN_PRODUCT, "Product", 8, 8},
    {COLUMN_REVISION, "Revision", 8, 8}, {COLUMN_SINCE, "Since", 7, 7},
    {COLUMN_RATE, "Chg/s", 5, 5},        {COLUMN_LAST, "Last change", 11, 1000},
};

const int ColumnGap = 1;

int NeededWidth(const bool (&shown)[COLUMN_COUNT])
{
    int width = 0;
    int count = 0;
    for (const ColumnSpec& spec : Columns)
    {
        if (!shown[spec.column])
            continue;
        width += spec.minWidth;
        ++count;
    }
    return width + (count > 0 ? (count - 1) * ColumnGap : 0);
}

} // namespace

const TableColumn ColumnDropOrder[COLUMN_DROP_COUNT] = {
    COLUMN_REVISION, COLUMN_PRODUCT, COLUMN_SINCE, COLUMN_VENDOR, COLUMN_RATE, COLUMN_LAST,
};

const char* ColumnTitle(TableColumn column)
{
    return column < COLUMN_COUNT ? Columns[column].title : "";
}

void LayOutTable(int screenWidth, TableLayout& layout)
{
    bool shown[COLUMN_COUNT];
    for (bool& flag : shown)
        flag = true;
    for (unsigned i = 0; i < COLUMN_DROP_COUNT && NeededWidth(shown) > screenWidth; ++i)
        shown[ColumnDropOrder[i]] = false;

    // The room beyond the minimum goes to the elastic columns in screen
    // order, each up to its maximum.
    int spare = screenWidth - NeededWidth(shown);
    int x = 0;
    for (const ColumnSpec& spec : Columns)
    {
        ColumnPlace& place = layout.columns[spec.column];
        place.shown = shown[spec.column];
        place.x = x;
        place.width = 0;
        if (!place.shown)
            continue;
        int width = spec.minWidth;
        if (spare > 0 && spec.maxWidth > width)
        {
            const int grow = spec.maxWidth - width < spare ? spec.maxWidth - width : spare;
            width += grow;
            spare -= grow;
        }
        place.width = width;
        x += width + ColumnGap;
    }
}
