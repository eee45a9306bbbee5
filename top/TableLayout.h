// SPDX-License-Identifier: Apache-2.0
// The columns of the node table and where they go on a screen of a given
// width. From 80 columns on every column is shown and the elastic ones take
// the room left; a narrower screen drops whole columns in a fixed order
// rather than wrapping a row.
#ifndef VORA_TOP_TABLELAYOUT_H
#define VORA_TOP_TABLELAYOUT_H

enum TableColumn
{
    COLUMN_NODE,
    COLUMN_STATE,
    COLUMN_VENDOR,
    COLUMN_PRODUCT,
    COLUMN_REVISION,
    COLUMN_SINCE,
    COLUMN_RATE,
    COLUMN_LAST,
    COLUMN_COUNT
};

// The width from which no column is dropped.
const int TABLE_FULL_WIDTH = 80;

struct ColumnPlace
{
    bool shown;
    int x;
    int width;
};

struct TableLayout
{
    ColumnPlace columns[COLUMN_COUNT];
};

// Heading of a column.
const char* ColumnTitle(TableColumn column);

// Places the columns on a screen this wide.
void LayOutTable(int screenWidth, TableLayout& layout);

// Columns in the order a narrowing screen drops them; node and state stay.
extern const TableColumn ColumnDropOrder[];
const unsigned COLUMN_DROP_COUNT = 6;

#endif
