// SPDX-License-Identifier: Apache-2.0
#include "top/TopView.h"

#include "common/SerialProtocol.h"
#include "network/DataChangeText.h"
#include "network/NodeStates.h"
#include "top/KeyController.h"
#include "top/NetworkModel.h"
#include "top/TableCells.h"

#include <curses.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

namespace
{

// Rows above the table (device line, switches line, table heading), the
// pane's heading, and the status line.
const int HeadRows = 3;
const int PaneHeadRows = 1;
const int StatusRows = 1;
// The table takes at most this share of the rows left, the pane the rest.
const int TableShareNumerator = 2;
const int TableShareDenominator = 3;

// After an escape byte, curses waits this long for the rest of a function key's sequence before it
// reports a plain Esc, so a short time keeps the Esc key quick.
const int EscapeDelayMs = 25;
// Kept free on each side: an 80-column screen leaves the panel at most 76 columns, a 120-column
// one would leave 116 and PanelMaxWidth cuts that to 104.
const int PanelMargin = 2;
const int PanelMaxWidth = 104;
const size_t LineCapacity = 512;
const size_t CellCapacity = 128;
// The key list wraps onto at most this many rows.
const int MaxKeyRows = 4;

// Text of the single-byte character set (vendor names) placed as the wide
// characters of the same code points, so that a UTF-8 terminal shows them.
void PutLatin1(int row, int x, int width, const char* text)
{
    wchar_t wide[CellCapacity];
    size_t n = 0;
    // The bound n + 1 keeps room for the terminator. The cast below matters where char is signed:
    // the byte 0xE9 would otherwise widen to a negative value instead of code point 0xE9.
    for (; text[n] != '\0' && n + 1 < CellCapacity && static_cast<int>(n) < width; ++n)
        wide[n] = static_cast<unsigned char>(text[n]);
    wide[n] = L'\0';
    mvaddnwstr(row, x, wide, width);
}

void PutText(int row, int x, int width, const char* text)
{
    // Curses takes a negative count as "up to the end of the string", so a panel 3 columns wide,
    // which passes 3 - 4 = -1, would spill its text across the screen without this test.
    if (width > 0)
        mvaddnstr(row, x, text, width);
}

} // namespace

TopView::TopView()
    : open(false), savedOutput(-1), savedError(-1), screen(nullptr), terminal(nullptr), tableTop(1),
      tableRows(0), panelRows(0), layout(), layoutWidth(-1)
{
}

// Gives the terminal back if the caller did not; after an explicit Close the call returns at once.
TopView::~TopView()
{
    Close();
}

bool TopView::Open()
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    {
        fprintf(stderr, "ERROR: VORAtop needs a terminal\n");
        return false;
    }
    // Curses draws through a duplicate of standard output, which lets descriptors 1 and 2 be
    // turned away below while the picture still reaches the terminal. The stream gets a further
    // duplicate of its own, so that closing it in Close leaves savedOutput usable for the restore.
    savedOutput = dup(STDOUT_FILENO);
    savedError = dup(STDERR_FILENO);
    FILE* output = savedOutput < 0 ? nullptr : fdopen(dup(savedOutput), "w");
    // Unlike initscr, which ends the process on failure, newterm returns null, so the error can be
    // reported here.
    SCREEN* curses = output == nullptr ? nullptr : newterm(nullptr, output, stdin);
    if (curses == nullptr)
    {
        if (output != nullptr)
            fclose(output);
        fprintf(stderr, "ERROR: Cannot use the terminal (TERM=%s)\n",
                getenv("TERM") ? getenv("TERM") : "");
        return false;
    }
    terminal = output;
    screen = curses;
    set_term(curses);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // Makes getch return at once when no key is waiting; the loop that calls ReadKey would
    // otherwise stall in it.
    nodelay(stdscr, TRUE);
    set_escdelay(EscapeDelayMs);
    curs_set(0);

    // The link's own diagnostics would land in the middle of the screen.
    fflush(stdout);
    // Both streams are flushed before the descriptors change, since text still in a buffer would
    // follow them to /dev/null.
    fflush(stderr);
    const int nowhere = ::open("/dev/null", O_WRONLY);
    // Without /dev/null the view still opens; the descriptors then simply stay on the terminal.
    if (nowhere >= 0)
    {
        dup2(nowhere, STDOUT_FILENO);
        dup2(nowhere, STDERR_FILENO);
        close(nowhere);
    }
    open = true;
    return true;
}

void TopView::Close()
{
    if (!open)
        return;
    // The order counts: endwin writes its reset sequences through the terminal stream, so the
    // stream is closed only after curses is done with it.
    endwin();
    delscreen(static_cast<SCREEN*>(screen));
    fclose(static_cast<FILE*>(terminal));
    screen = nullptr;
    terminal = nullptr;
    // Flushed while descriptors 1 and 2 still lead nowhere, so that leftover diagnostics do not
    // appear on the restored terminal.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOutput, STDOUT_FILENO);
    dup2(savedError, STDERR_FILENO);
    close(savedOutput);
    close(savedError);
    savedOutput = -1;
    savedError = -1;
    open = false;
}

int TopView::InputDescriptor() const
{
    return STDIN_FILENO;
}

int TopView::ReadKey()
{
    const int key = getch();
    return key == ERR ? -1 : key;
}

void TopView::Resize()
{
    // No real width equals -1, so the next Draw lays out the columns again.
    layoutWidth = -1;
}

int TopView::TableRows() const
{
    // As of the last Draw, and 0 before the first.
    return tableRows;
}

int TopView::PanelRows() const
{
    // Set only when DrawPanel draws a panel; the last value stays while none is open or the screen
    // is too small for one.
    return panelRows;
}

void TopView::Draw(const NetworkModel& model, const StatusFacts& facts, uint64_t nowMs)
{
    int height = 0;
    int width = 0;
    getmaxyx(stdscr, height, width);
    // The column places depend on the width alone, so they are kept from one frame to the next.
    if (width != layoutWidth)
    {
        LayOutTable(width, layout);
        layoutWidth = width;
    }
    erase();
    DrawHead(model, width);
    const int statusRow = height - StatusRows;
    // The keys come before the table because the number of rows they wrap onto decides what is
    // left. With 24 rows and two key rows, available is 23 - 2 - 3 - 1 = 17 and the table may take
    // 17 * 2 / 3 = 11.
    const int keyRows = DrawKeys(statusRow, width);
    const int available = statusRow - keyRows - HeadRows - PaneHeadRows;
    int rows = available * TableShareNumerator / TableShareDenominator;
    // With a single row available the share rounds down to 0; the table then gets that row and the
    // pane none. A negative count becomes 0.
    if (rows < 1)
        rows = available > 0 ? available : 0;
    // A short node list gives its unused rows to the pane, which moves up beneath it.
    if (rows > static_cast<int>(model.NodeCount()))
        rows = static_cast<int>(model.NodeCount());
    tableRows = rows;
    DrawTable(model, HeadRows, rows, width, nowMs);
    DrawPane(model, HeadRows + rows, available - rows, width);
    DrawStatus(model, facts, statusRow, width);
    // Drawn last, so that it covers the table and the pane.
    if (model.PanelOpen())
        DrawPanel(model, height, width);
    refresh();
}

void TopView::DrawHead(const NetworkModel& model, int width)
{
    char line[LineCapacity];
    FormatDeviceLine(model, line, sizeof line);
    attron(A_BOLD);
    PutText(0, 0, width, line);
    attroff(A_BOLD);
    FormatSwitchesLine(model, line, sizeof line);
    PutText(1, 0, width, line);
}

void TopView::DrawTable(const NetworkModel& model, int top, int rows, int width, uint64_t nowMs)
{
    attron(A_BOLD | A_UNDERLINE);
    // Blanks carry the underline across the gaps between the columns.
    mvhline(top - 1, 0, ' ', width);
    for (int c = 0; c < COLUMN_COUNT; ++c)
    {
        const ColumnPlace& place = layout.columns[c];
        if (place.shown)
            PutText(top - 1, place.x, place.width, ColumnTitle(static_cast<TableColumn>(c)));
    }
    attroff(A_BOLD | A_UNDERLINE);

    // The selected node stays in sight.
    const unsigned selected = model.Selected();
    // Scrolls no further than needed: with tableTop 1 and 10 rows, selecting node 15 gives 15 - 10
    // + 1 = 6, so nodes 6 to 15 show.
    if (rows > 0)
    {
        if (selected < tableTop)
            tableTop = selected;
        if (selected >= tableTop + static_cast<unsigned>(rows))
            tableTop = selected - static_cast<unsigned>(rows) + 1;
    }
    // A selection of 0 would pull the top to 0, but node numbers start at 1.
    if (tableTop < 1)
        tableTop = 1;

    char cell[CellCapacity];
    for (int r = 0; r < rows; ++r)
    {
        const unsigned node = tableTop + static_cast<unsigned>(r);
        // A table that grew can reach past the last node: from node 6, 12 rows with 15 nodes leave
        // the last two blank.
        if (node > model.NodeCount())
            break;
        const NodeRow& row = model.Row(node);
        attr_t attributes = A_NORMAL;
        // A node whose status has not been read yet is not dimmed.
        if (row.statusKnown && !IsNodeSeen(row.status))
            attributes |= A_DIM;
        if (node == selected)
            attributes |= A_REVERSE;
        attron(attributes);
        if (node == selected)
            mvhline(top + r, 0, ' ', width);
        for (int c = 0; c < COLUMN_COUNT; ++c)
        {
            const ColumnPlace& place = layout.columns[c];
            if (!place.shown)
                continue;
            FormatCell(model, node, static_cast<TableColumn>(c), nowMs, cell, sizeof cell);
            PutLatin1(top + r, place.x, place.width, cell);
        }
        attroff(attributes);
    }
}

void TopView::DrawPane(const NetworkModel& model, int top, int rows, int width)
{
    if (rows < 1)
        return;
    char heading[LineCapacity];
    int used = snprintf(heading, sizeof heading, "Process data, newest first");
    if (model.filter.kind == FILTER_NODE)
        snprintf(heading + used, sizeof heading - used, " (node %u)", model.filter.value);
    else if (model.filter.kind == FILTER_INDEX)
        snprintf(heading + used, sizeof heading - used, " (index 0x%4.4X)", model.filter.value);
    attron(A_BOLD);
    mvhline(top, 0, ACS_HLINE, width);
    PutText(top, 1, width - 1, heading);
    attroff(A_BOLD);

    // The early return above guarantees at least one row, so this cannot go negative and wrap to a
    // huge unsigned count.
    const unsigned lines = static_cast<unsigned>(rows - PaneHeadRows);
    const DataChange* changes[TOP_CHANGE_HISTORY];
    const unsigned count = model.CollectChanges(
        model.filter, changes, lines < TOP_CHANGE_HISTORY ? lines : TOP_CHANGE_HISTORY);
    char text[DATA_CHANGE_TEXT_SIZE];
    for (unsigned i = 0; i < count; ++i)
    {
        const DataChange& change = *changes[i];
        FormatDataChange(text, sizeof text, change.node, change.index, change.subIndex,
                         change.length, change.data);
        PutText(top + PaneHeadRows + static_cast<int>(i), 0, width, text);
    }
}

// Draws the list upwards from the row above bottom and returns the rows used. What does not fit on
// MaxKeyRows rows is left out.
int TopView::DrawKeys(int bottom, int width)
{
    // The list breaks between keys, never inside one.
    const std::string list = KeyController::KeyList();
    std::string lines[MaxKeyRows];
    int count = 0;
    size_t start = 0;
    while (start < list.size() && count < MaxKeyRows)
    {
        size_t end = list.size();
        if (static_cast<int>(end - start) > width)
        {
            // Two spaces separate keys. At width 10, a list like "q quit  r rescan" breaks at
            // position 6, and the next row starts with "r" at position 8.
            end = list.rfind("  ", start + static_cast<size_t>(width));
            // A key wider than the screen is cut at the width, by at least one character, so that
            // the loop always moves on.
            if (end == std::string::npos || end <= start)
                end = start + static_cast<size_t>(width > 0 ? width : 1);
        }
        lines[count++] = list.substr(start, end - start);
        start = end;
        while (start < list.size() && list[start] == ' ')
            ++start;
    }
    for (int i = 0; i < count; ++i)
        PutText(bottom - count + i, 0, width, lines[i].c_str());
    return count;
}

void TopView::DrawStatus(const NetworkModel& model, const StatusFacts& facts, int row, int width)
{
    // Holds both parts at full length: 511 + 2 + 511 characters and the terminator.
    char line[2 * LineCapacity + 2];
    // The underscore stands in for the cursor, which Open hid. The filter text is read only in
    // this branch, the port and error counts only in the other.
    if (facts.editingFilter)
    {
        snprintf(line, sizeof line, "Filter (node 1-255 or 0xINDEX, empty for all): %s_",
                 facts.filterText->c_str());
    }
    else
    {
        char counters[LineCapacity];
        snprintf(counters, sizeof counters,
                 "%u notifications/s  CRC %lu  dropped %lu  time-outs %lu  %s %lu bit/s",
                 model.NotificationsPerSecond(), facts.errors->crcFailures,
                 facts.errors->droppedPackets, facts.errors->timeouts, facts.port, facts.baud);
        char news[LineCapacity];
        snprintf(news, sizeof news, "%s%s", model.DeviceLost() ? "DEVICE LOST  " : "",
                 model.Message().c_str());
        // On a narrow screen the news goes first, so that it is not cut off.
        const bool fits = static_cast<int>(strlen(counters) + 2 + strlen(news)) <= width;
        snprintf(line, sizeof line, "%s  %s", fits ? counters : news, fits ? news : counters);
    }
    attron(A_REVERSE);
    mvhline(row, 0, ' ', width);
    PutText(row, 0, width, line);
    attroff(A_REVERSE);
}

void TopView::DrawPanel(const NetworkModel& model, int height, int width)
{
    const std::vector<std::string>& lines = model.PanelLines();
    int panelWidth = width - 2 * PanelMargin;
    if (panelWidth > PanelMaxWidth)
        panelWidth = PanelMaxWidth;
    // Two more rows for the border. On 24 rows, 40 lines ask for 42 and get 20, of which 18 show
    // text.
    int panelHeight = static_cast<int>(lines.size()) + 2;
    if (panelHeight > height - 2 * PanelMargin)
        panelHeight = height - 2 * PanelMargin;
    if (panelWidth < 3 || panelHeight < 3)
        return;
    const int top = (height - panelHeight) / 2;
    const int left = (width - panelWidth) / 2;
    panelRows = panelHeight - 2;
    for (int r = 0; r < panelHeight; ++r)
        mvhline(top + r, left, ' ', panelWidth);
    mvhline(top, left, ACS_HLINE, panelWidth);
    mvhline(top + panelHeight - 1, left, ACS_HLINE, panelWidth);
    mvvline(top, left, ACS_VLINE, panelHeight);
    mvvline(top, left + panelWidth - 1, ACS_VLINE, panelHeight);
    // The corners come after the lines, which run through the same cells.
    mvaddch(top, left, ACS_ULCORNER);
    mvaddch(top, left + panelWidth - 1, ACS_URCORNER);
    mvaddch(top + panelHeight - 1, left, ACS_LLCORNER);
    mvaddch(top + panelHeight - 1, left + panelWidth - 1, ACS_LRCORNER);
    std::string title = " " + model.PanelTitle() + " (Enter or Esc closes";
    const unsigned first = model.PanelTop();
    // The range appears only when lines are hidden; PanelTop counts from 0, the user's numbers
    // from 1.
    if (lines.size() > static_cast<size_t>(panelRows))
    {
        char range[64];
        snprintf(range, sizeof range, "; lines %u-%u of %u, Up/Down scroll", first + 1,
                 first + static_cast<unsigned>(panelRows), static_cast<unsigned>(lines.size()));
        title += range;
    }
    title += ") ";
    attron(A_BOLD);
    PutText(top, left + 2, panelWidth - 4, title.c_str());
    attroff(A_BOLD);
    // Starting at left + 2 with 4 columns less leaves the border and one blank on either side.
    for (int i = 0; i < panelRows && first + i < lines.size(); ++i)
        PutText(top + 1 + i, left + 2, panelWidth - 4, lines[first + i].c_str());
}
