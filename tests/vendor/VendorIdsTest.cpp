// SPDX-License-Identifier: Apache-2.0
#include "common/VendorIds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Checks the built-in vendor table from three sides: chosen IDs against fixed names, each row of
// the data files against the lookup, and the generator program against small lists of its own.
// ReadList and Latin1 rebuild the expected names from the UTF-8 data files, since the lookup
// returns ISO 8859-1 bytes. The generator tests share a fixture that gives each test its own
// temporary folder and hands back exit status and output together.
struct Lookup
{
    uint32_t id;
    const char* name;
};

TEST(VendorLookup, KnownAndUnknownIds)
{
    const Lookup cases[] = {
        {0x00000001, "CiA - Headquarters"},
        {0x00000002, "Beckhoff Automation GmbH"},
        {0x0000000D, "Softing - Industrial Automation GmbH"},
        {0x0100000D, "Softing - Automotive Electronics GmbH"}, // top byte counts
        {0x00000015, "TU Bergakademie Freiberg - Institut f\xFCr Automatisierungstechnik"},
        {0x0069666D, "ifm electronic - ecomat 100"},
        {0x0169666D, "ifm electronic - efector 500"},
        {0xAFFEAFFE, "Vipa GmbH"}, // the tools' own name wins over CiA's rename
        {0x00000000, "Unknown"},
        {0xFFFFFFFF, "Unknown"},
        {0x0200000D, "Unknown"},
    };
    for (const Lookup& c : cases)
        EXPECT_STREQ(c.name, VendorIds::GetVendor(c.id)) << std::hex << c.id;
}

// Joins each two-byte UTF-8 sequence into one character: C3 BC gives (3 << 6) | 3C = FC. The input
// must stay within U+00FF, as longer sequences are not handled.
std::string Latin1(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // A lead byte at the very end is copied as it is, so the read of the following byte stays
        // inside the string.
        if (c < 0x80 || i + 1 >= utf8.size())
            out += static_cast<char>(c);
        else
            out += static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F));
    }
    return out;
}

// Lines that do not start with "0x", such as the header and credits, are skipped. A repeated ID
// keeps its last name, and a file that cannot be opened gives an empty map.
std::map<uint32_t, std::string> ReadList(const char* path)
{
    std::map<uint32_t, std::string> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.compare(0, 2, "0x") != 0)
            continue;
        const size_t tab = line.find('\t');
        rows[static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 16))] =
            Latin1(line.substr(tab + 1));
    }
    return rows;
}

// Every row of the data file must come out of the built-in table byte for
// byte: catches dropped rows, broken escapes and a wrong character set.
TEST(VendorLookup, BuiltInTableHoldsEveryRowOfTheDataFile)
{
    std::map<uint32_t, std::string> rows = ReadList(VENDOR_LIST);
    // Without this floor an unreadable list would leave no rows to compare and the test would
    // pass.
    ASSERT_GT(rows.size(), 1700u);
    // Pinned names replace those of the main list, the same precedence the table must show.
    for (const auto& pinned : ReadList(VENDOR_PINNED))
        rows[pinned.first] = pinned.second;
    for (const auto& row : rows)
        ASSERT_EQ(row.second, VendorIds::GetVendor(row.first)) << std::hex << row.first;
}

class VendorTableGen : public ::testing::Test
{
protected:
    std::string dir;

    void SetUp() override
    {
        char pattern[] = "/tmp/vendorgen.XXXXXX";
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array.
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
    }
    void TearDown() override
    {
        // rmdir removes only an empty folder, so both files go first; one that was not created
        // does no harm.
        std::remove((dir + "/list.tsv").c_str());
        std::remove((dir + "/out.inc").c_str());
        rmdir(dir.c_str());
    }

    // Runs the generator on one list; returns its exit status and the output.
    int Generate(const std::string& list, std::string& output)
    {
        // The temporary stream closes at the end of this statement, so the list is on disk before
        // the generator starts.
        std::ofstream(dir + "/list.tsv", std::ios::binary) << list;
        const std::string command =
            std::string(VENDOR_TABLE_GEN) + " " + dir + "/out.inc " + dir + "/list.tsv 2>/dev/null";
        const int status = std::system(command.c_str());
        std::ifstream in(dir + "/out.inc", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        output = text.str();
        // -1 stands for a command that did not exit normally, which matches neither expected
        // status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(VendorTableGen, SortsByLow24BitsAndEscapesSafely)
{
    std::string out;
    ASSERT_EQ(0, Generate("# credit line\nvendor_id\tname\n"
                          "0x01000002\tB \"quoted\" back\\slash\n"
                          "0x00000003\tK\xC3\xBC"
                          "bler\n"
                          "0x00000002\tA\n",
                          out));
    // IDs 0x00000002 and 0x01000002 share the low 24 bits and therefore come before 0x00000003.
    // The octal escape ends after three digits, whereas a hexadecimal one would swallow the "b"
    // that follows.
    EXPECT_NE(std::string::npos, out.find("{0x00000002U, \"A\"},\n"
                                          "{0x01000002U, \"B \\\"quoted\\\" back\\\\slash\"},\n"
                                          "{0x00000003U, \"K\\374bler\"},\n"));
}

TEST_F(VendorTableGen, RefusesBadListsAndWritesNothing)
{
    const char* const bad[] = {
        "0x00000001\tno header\n",
        "vendor_id\tname\n0x00000001\tEuro \xE2\x82\xAC sign\n", // outside ISO 8859-1
        "vendor_id\tname\n0x00000001\tbroken \xC3\n",            // cut UTF-8 sequence
        "vendor_id\tname\n0x00000001\tA\n0x00000001\tB\n",       // duplicate ID
        "vendor_id\tname\n0x1\tshort ID\n",
        "vendor_id\tname\n0x0000000G\tnot hex\n",
        "vendor_id\tname\n0x00000001\n",
        "vendor_id\tname\n0x00000001\t\n",
        "vendor_id\tname\n0x00000001\tA\tB\n",
    };
    for (const char* list : bad)
    {
        std::string out;
        EXPECT_EQ(1, Generate(list, out)) << list;
        // A missing output file also reads as empty, so this holds whether the generator made no
        // file or left one without content.
        EXPECT_EQ("", out) << list;
    }
}

} // namespace
