// SPDX-License-Identifier: Apache-2.0
#include "sim/SimScenarioValues.h"

#include <ctype.h>
#include <strings.h>

// Converts scenario text into numbers, bytes and flags, and trims or splits it at white space. The
// parsers return false on malformed text and write their output only on success, so a caller's
// default survives a failed parse. Numbers and byte strings share DigitValue to judge single
// characters.
std::string SimTrim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    // The cast is needed because isspace is undefined for negative values, which a plain char can
    // hold.
    while (begin < end && isspace(static_cast<unsigned char>(text[begin])))
    {
        ++begin;
    }
    while (end > begin && isspace(static_cast<unsigned char>(text[end - 1])))
    {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string> SimSplitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text)
    {
        if (isspace(static_cast<unsigned char>(c)))
        {
            if (!word.empty())
            {
                words.push_back(word);
                word.clear();
            }
        }
        else
        {
            word += c;
        }
    }
    // The last word has no white space after it to trigger the push in the loop.
    if (!word.empty())
    {
        words.push_back(word);
    }
    return words;
}

namespace
{
int DigitValue(char c, int base)
{
    int digit = -1;
    if (c >= '0' && c <= '9')
    {
        digit = c - '0';
    }
    else if (c >= 'a' && c <= 'f')
    {
        digit = c - 'a' + 10;
    }
    else if (c >= 'A' && c <= 'F')
    {
        digit = c - 'A' + 10;
    }
    // Also turns away letters in decimal numbers: 'a' is 10, which is not below base 10.
    return digit < base ? digit : -1;
}
} // namespace

// Takes decimal or 0x-prefixed hex up to max. A sign is no digit and fails, and so does a bare
// "0x", which is too short for the prefix and is read as decimal.
bool SimParseNumber(const std::string& text, uint64_t max, uint64_t* value)
{
    std::string word = SimTrim(text);
    int base = 10;
    size_t position = 0;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
    {
        base = 16;
        position = 2;
    }
    if (position == word.size())
    {
        return false;
    }
    uint64_t result = 0;
    for (; position < word.size(); ++position)
    {
        int digit = DigitValue(word[position], base);
        // Tests the limit before multiplying, so the result cannot overflow. With max 255, "256"
        // fails at its last digit because 25 is above (255 - 6) / 10 = 24, while "255" passes with
        // 25 against 25.
        if (digit < 0 || result > (max - static_cast<uint64_t>(digit)) / base)
        {
            return false;
        }
        result = result * base + static_cast<uint64_t>(digit);
    }
    *value = result;
    return true;
}

// Spaces may separate bytes but not split one: "12 3456" gives 12 34 56, while "1 2" fails because
// each word needs an even number of digits. Empty text succeeds with no bytes.
bool SimParseBytes(const std::string& text, std::vector<uint8_t>* bytes)
{
    std::vector<uint8_t> out;
    for (const std::string& word : SimSplitWords(text))
    {
        if (word.size() % 2 != 0)
        {
            return false;
        }
        for (size_t i = 0; i < word.size(); i += 2)
        {
            int high = DigitValue(word[i], 16);
            int low = DigitValue(word[i + 1], 16);
            if (high < 0 || low < 0)
            {
                return false;
            }
            out.push_back(static_cast<uint8_t>(high << 4 | low));
        }
    }
    *bytes = out;
    return true;
}

bool SimParseFlag(const std::string& text, bool* value)
{
    static const struct
    {
        const char* word;
        bool value;
    } kWords[] = {{"yes", true}, {"on", true},   {"true", true},   {"1", true},
                  {"no", false}, {"off", false}, {"false", false}, {"0", false}};
    std::string word = SimTrim(text);
    for (const auto& entry : kWords)
    {
        // The whole word must match, in either case: "Yes" is true, "y" is refused.
        if (strcasecmp(word.c_str(), entry.word) == 0)
        {
            *value = entry.value;
            return true;
        }
    }
    return false;
}
