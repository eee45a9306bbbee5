// SPDX-License-Identifier: Apache-2.0
// The screen of the live view, drawn with ncurses: the device's head, the
// node table, the pane of the latest process-data changes, the key list and
// the status line, and the PDO panel above them when it is open. While the
// screen is up, standard output and standard error lead nowhere, so that no
// diagnostic of the link can tear the picture.
#ifndef VORA_TOP_TOPVIEW_H
#define VORA_TOP_TOPVIEW_H

#include <stdint.h>

#include <string>

#include "top/TableLayout.h"

class NetworkModel;
struct LinkErrorCounts;

// What the status line shows beside the model.
struct StatusFacts
{
    const char* port;
    unsigned long baud;
    const LinkErrorCounts* errors;
    bool editingFilter;
    const std::string* filterText;
};

class TopView
{
public:
    TopView();
    ~TopView();

    // Takes over the terminal; false (with a message) when it cannot.
    bool Open();
    void Close();

    // The terminal's input, for the poll loop.
    int InputDescriptor() const;
    // The next key, or -1 when none is waiting.
    int ReadKey();
    // After a resize: the new size is taken at the next draw.
    void Resize();

    void Draw(const NetworkModel& model, const StatusFacts& facts, uint64_t nowMs);

    // Rows of the node table on the screen, and lines of the panel, for
    // paging.
    int TableRows() const;
    int PanelRows() const;

private:
    void DrawHead(const NetworkModel& model, int width);
    void DrawTable(const NetworkModel& model, int top, int rows, int width, uint64_t nowMs);
    void DrawPane(const NetworkModel& model, int top, int rows, int width);
    int DrawKeys(int bottom, int width);
    void DrawStatus(const NetworkModel& model, const StatusFacts& facts, int row, int width);
    void DrawPanel(const NetworkModel& model, int height, int width);

    bool open;
    int savedOutput; // the terminal's descriptors while the screen is up
    int savedError;
    void* screen;   // the ncurses SCREEN
    void* terminal; // its output stream
    unsigned tableTop;
    int tableRows;
    int panelRows;
    TableLayout layout;
    int layoutWidth;
};

#endif
