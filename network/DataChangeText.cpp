// SPDX-License-Identifier: Apache-2.0
#include "network/DataChangeText.h"

#include <stdio.h>

namespace
{
const char HexDigits[] = "0123456789ABCDEF";
// A space and two hex digits per data byte; the closing brace and the end.
const size_t ByteTextSize = 3;
const size_t TailSize = 2;
} // namespace

size_t FormatDataChange(char* text, size_t size, uint8_t node, int index, uint8_t subIndex,
                        unsigned long length, const uint8_t* data)
{
    if (size == 0)
        return 0;
    const int head =
        snprintf(text, size, "{%d:%4.4X,%2.2X;", node, static_cast<unsigned>(index), subIndex);
    size_t used = head < 0 ? 0 : static_cast<size_t>(head);
    if (used >= size)
        return size - 1;
    // Byte by byte without printf: the monitor formats every notification.
    for (unsigned long i = 0; i < length && used + ByteTextSize + TailSize <= size; ++i)
    {
        text[used++] = ' ';
        text[used++] = HexDigits[data[i] >> 4];
        text[used++] = HexDigits[data[i] & 0x0F];
    }
    if (used + TailSize <= size)
        text[used++] = '}';
    text[used] = '\0';
    return used;
}
