// SPDX-License-Identifier: Apache-2.0
// The text of one process-data change, as the monitor prints it and the live
// view lists it: {node:INDEX,SUB; bytes}.
#ifndef VORA_NETWORK_DATACHANGETEXT_H
#define VORA_NETWORK_DATACHANGETEXT_H

#include <stddef.h>
#include <stdint.h>

// Room for the longest change a packet can carry: the head, three characters
// per data byte and the closing brace.
const size_t DATA_CHANGE_TEXT_SIZE = 128;

// Writes the text (without a line end) into text, cut to size; returns its
// length.
size_t FormatDataChange(char* text, size_t size, uint8_t node, int index, uint8_t subIndex,
                        unsigned long length, const uint8_t* data);

#endif
