// SPDX-License-Identifier: Apache-2.0
// The text of each cell of the node table and of the device's head, as the
// view shows them; plain text, so the table is checked without a terminal.
#ifndef VORA_TOP_TABLECELLS_H
#define VORA_TOP_TABLECELLS_H

#include <stddef.h>
#include <stdint.h>

#include "top/TableLayout.h"

class NetworkModel;

// One cell of a node's row. Vendor names are ISO 8859-1 text, as the vendor
// table holds them.
void FormatCell(const NetworkModel& model, unsigned node, TableColumn column, uint64_t nowMs,
                char* text, size_t size);

// A time span: "42s", "3m07s", "5h02m", "12d04h".
void FormatSince(uint64_t milliseconds, char* text, size_t size);

// The device line and the switches line of the head.
void FormatDeviceLine(const NetworkModel& model, char* text, size_t size);
void FormatSwitchesLine(const NetworkModel& model, char* text, size_t size);

#endif
