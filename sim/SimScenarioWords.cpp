// SPDX-License-Identifier: Apache-2.0
#include "sim/SimScenarioWords.h"

#include <ctype.h>
#include <stdlib.h>

// Splits scenario lines into words and turns words into numbers or bytes. The three functions
// share no state: a line is split first, then single words or a range of them go to the
// converters. Failure shows as a false result. Word and byte outputs are cleared on entry and may
// be left partly filled after a failure, while a number is stored only once it is accepted.
bool SimScenario_Split(const std::string& line, SimWords* words, std::string* error)
{
    words->clear();
    size_t i = 0;
    while (i < line.size())
    {
        char c = line[i];
        if (c == '#')
        {
            break;
        }
        if (isspace(static_cast<unsigned char>(c)))
        {
            ++i;
            continue;
        }
        std::string word;
        if (c == '"')
        {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos)
            {
                *error = "unclosed quote";
                return false;
            }
            // A '#' between quotes stays part of the word, and an empty pair of quotes still
            // yields an empty word.
            word = line.substr(i + 1, close - i - 1);
            i = close + 1;
        }
        else
        {
            // A '#' ends the word even without a blank before it; the outer loop then stops there.
            while (i < line.size() && !isspace(static_cast<unsigned char>(line[i])) &&
                   line[i] != '#')
            {
                word += line[i++];
            }
        }
        words->push_back(word);
    }
    return true;
}

bool SimScenario_Number(const std::string& word, uint32_t max, uint32_t* value)
{
    // strtoull would also take leading blanks and a sign, and would wrap -1 to a huge value, so
    // the word must begin with a digit.
    if (word.empty() || !isdigit(static_cast<unsigned char>(word[0])))
    {
        return false;
    }
    char* end = nullptr;
    // Base 0 also reads a leading zero as octal: 010 gives 8, and 08 is refused because parsing
    // stops at the 8. An overflowing number saturates far above any 32-bit max and is refused too.
    unsigned long long parsed = strtoull(word.c_str(), &end, 0);
    if (*end != '\0' || parsed > max)
    {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

bool SimScenario_Bytes(const SimWords& words, size_t first, size_t end, std::vector<uint8_t>* bytes)
{
    bytes->clear();
    // An empty range succeeds with no bytes.
    for (size_t w = first; w < end && w < words.size(); ++w)
    {
        std::string word = words[w];
        if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        {
            word = word.substr(2);
        }
        if (word.empty() || word.size() % 2 != 0)
        {
            return false;
        }
        for (size_t i = 0; i < word.size(); i += 2)
        {
            if (!isxdigit(static_cast<unsigned char>(word[i])) ||
                !isxdigit(static_cast<unsigned char>(word[i + 1])))
            {
                return false;
            }
            bytes->push_back(static_cast<uint8_t>(strtoul(word.substr(i, 2).c_str(), nullptr, 16)));
        }
    }
    return true;
}
