// SPDX-License-Identifier: Apache-2.0
// Build-time generator of the vendor-name table.
//
//   VendorTableGen OUTPUT LIST.tsv [PINNED.tsv]
//
// Reads CiA's vendor-ID list (UTF-8, "vendor_id<TAB>name" rows under a header,
// lines starting with '#' are comments) and optionally a file of pinned rows in
// the same format whose names replace (or add to) those of the list. Writes a
// C++ fragment of table rows, ordered by the low 24 bits of the ID and then by
// the top 8 bits, with every name converted to single-byte ISO 8859-1.
//
// Any malformed row, duplicate ID or character outside ISO 8859-1 stops the
// build with a message naming the file and line: a silently dropped or
// mangled vendor name would only show up much later in a field report.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{

struct Row
{
    uint32_t id;
    std::string name; // ISO 8859-1
};

bool Fail(const std::string& file, size_t line, const std::string& why)
{
    std::fprintf(stderr, "%s:%zu: %s\n", file.c_str(), line, why.c_str());
    return false;
}

// UTF-8 to ISO 8859-1; false for malformed UTF-8 or a code point above 0xFF.
bool ToLatin1(const std::string& utf8, std::string& latin1)
{
    latin1.clear();
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80)
        {
            latin1 += static_cast<char>(c);
            continue;
        }
        // Only two-byte sequences C2..C3 xx encode U+0080..U+00FF.
        if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size())
            return false;
        const unsigned char next = static_cast<unsigned char>(utf8[i + 1]);
        if ((next & 0xC0) != 0x80)
            return false;
        latin1 += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
        ++i;
    }
    return true;
}

bool ParseId(const std::string& text, uint32_t& id)
{
    if (text.size() != 10 || text[0] != '0' || text[1] != 'x')
        return false;
    uint32_t value = 0;
    for (size_t i = 2; i < text.size(); ++i)
    {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return false;
        value = (value << 4) | digit;
    }
    id = value;
    return true;
}

bool ReadRows(const std::string& file, std::map<uint32_t, std::string>& rows)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Fail(file, 0, "cannot open");
    std::string text;
    size_t lineNo = 0;
    bool headerSeen = false;
    while (std::getline(in, text))
    {
        ++lineNo;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.empty() || text[0] == '#')
            continue;
        if (!headerSeen)
        {
            if (text != "vendor_id\tname")
                return Fail(file, lineNo, "expected the header \"vendor_id<TAB>name\"");
            headerSeen = true;
            continue;
        }
        const size_t tab = text.find('\t');
        if (tab == std::string::npos || text.find('\t', tab + 1) != std::string::npos)
            return Fail(file, lineNo, "expected two tab-separated fields");
        uint32_t id;
        if (!ParseId(text.substr(0, tab), id))
            return Fail(file, lineNo, "vendor ID is not of the form 0xXXXXXXXX");
        std::string name;
        if (!ToLatin1(text.substr(tab + 1), name))
            return Fail(file, lineNo, "name is not UTF-8 text within ISO 8859-1");
        if (name.empty())
            return Fail(file, lineNo, "empty name");
        if (!rows.emplace(id, name).second)
            return Fail(file, lineNo, "vendor ID occurs twice");
    }
    if (!headerSeen)
        return Fail(file, lineNo, "no header line");
    return true;
}

// Octal escapes for everything outside printable ASCII: unlike \x they stop
// after three digits, so a following letter can never join the escape.
std::string CLiteral(const std::string& latin1)
{
    std::string out = "\"";
    for (const char ch : latin1)
    {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c < 0x20 || c >= 0x7F)
        {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: %s OUTPUT LIST.tsv [PINNED.tsv]\n", argv[0]);
        return 2;
    }
    std::map<uint32_t, std::string> rows;
    if (!ReadRows(argv[2], rows))
        return 1;
    if (argc == 4)
    {
        std::map<uint32_t, std::string> pinned;
        if (!ReadRows(argv[3], pinned))
            return 1;
        for (const auto& entry : pinned)
            rows[entry.first] = entry.second;
    }

    std::vector<Row> table;
    for (const auto& entry : rows)
        table.push_back(Row{entry.first, entry.second});
    std::sort(table.begin(), table.end(),
              [](const Row& a, const Row& b)
              {
                  const uint32_t keyA = (a.id << 8) | (a.id >> 24);
                  const uint32_t keyB = (b.id << 8) | (b.id >> 24);
                  return keyA < keyB;
              });

    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out)
        return Fail(tmp, 0, "cannot create"), 1;
    std::fprintf(out, "// Generated from %s at build time. Do not edit.\n", argv[2]);
    for (const Row& row : table)
        std::fprintf(out, "{0x%08XU, %s},\n", row.id, CLiteral(row.name).c_str());
    if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[1]) != 0)
        return Fail(argv[1], 0, "cannot write"), 1;
    return 0;
}
