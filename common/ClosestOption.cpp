// SPDX-License-Identifier: Apache-2.0
#include "common/ClosestOption.h"

#include <string.h>

namespace
{

// Names longer than this are compared by their first characters only.
const size_t MaxCompared = 64;
// At most this many edits, and at most one per this many characters of the
// typed name, count as a slip; anything further is another word.
const size_t MaxEdits = 3;
const size_t CharactersPerEdit = 3;
// A typed name this long that begins exactly one option names that option.
const size_t MinPrefix = 3;

// Edits (insert, delete, replace, swap of two neighbours) from a to b.
size_t EditDistance(const char* a, size_t aLength, const char* b, size_t bLength)
{
    size_t rows[3][MaxCompared + 1];
    size_t* beforeLast = rows[0];
    size_t* last = rows[1];
    size_t* current = rows[2];
    for (size_t j = 0; j <= bLength; ++j)
    {
        last[j] = j;
    }
    for (size_t i = 1; i <= aLength; ++i)
    {
        current[0] = i;
        for (size_t j = 1; j <= bLength; ++j)
        {
            const size_t replace = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            size_t best = replace;
            if (last[j] + 1 < best)
            {
                best = last[j] + 1;
            }
            if (current[j - 1] + 1 < best)
            {
                best = current[j - 1] + 1;
            }
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] &&
                beforeLast[j - 2] + 1 < best)
            {
                best = beforeLast[j - 2] + 1;
            }
            current[j] = best;
        }
        size_t* spare = beforeLast;
        beforeLast = last;
        last = current;
        current = spare;
    }
    return last[bLength];
}

bool IsTerminator(const dropt_option* option)
{
    return option->shortName == '\0' && option->longName == nullptr &&
           option->description == nullptr && option->argDescription == nullptr &&
           option->handler == nullptr;
}

size_t Compared(size_t length)
{
    return length < MaxCompared ? length : MaxCompared;
}

} // namespace

const char* ClosestOption::Find(const dropt_option* table, const char* typed)
{
    if (table == nullptr || typed == nullptr)
    {
        return nullptr;
    }
    while (*typed == '-')
    {
        ++typed;
    }
    const char* equals = strchr(typed, '=');
    const size_t typedLength =
        Compared(equals != nullptr ? static_cast<size_t>(equals - typed) : strlen(typed));
    size_t allowed = typedLength / CharactersPerEdit;
    if (allowed > MaxEdits)
    {
        allowed = MaxEdits;
    }
    const char* best = nullptr;
    size_t bestEdits = allowed + 1;
    const char* begun = nullptr;
    unsigned begunCount = 0;
    for (const dropt_option* option = table; !IsTerminator(option); ++option)
    {
        if (option->longName == nullptr || (option->attr & dropt_attr_hidden) != 0)
        {
            continue;
        }
        const size_t edits =
            EditDistance(typed, typedLength, option->longName, Compared(strlen(option->longName)));
        if (edits == 0)
        {
            return nullptr;
        }
        if (edits < bestEdits)
        {
            best = option->longName;
            bestEdits = edits;
        }
        if (typedLength >= MinPrefix && strncmp(option->longName, typed, typedLength) == 0)
        {
            begun = option->longName;
            ++begunCount;
        }
    }
    return begunCount == 1 ? begun : best;
}
