// SPDX-License-Identifier: Apache-2.0
// The PDO lists (rpdos, tpdos) against the simulator: the scan that ends
// silently at the first missing PDO, the error lines that skip one PDO or one
// mapping entry, and the refusals before the scan.
#include <gtest/gtest.h>

#include <stdio.h>

#include "tests/tool_e2e/ToolSession.h"

namespace
{
using tool_e2e::ToolSession;
// Comparing two of these with EXPECT_EQ checks order and length as well as content, so a read too
// many fails a test even when the printed output is right.
typedef std::vector<std::string> Lines;

// Node 5 with a PDO for every situation, numbers 6 missing and 7 present.
const char Pdos[] = "device node-id 0x7F\n"
                    "node 5 status 0x05\n"
                    "node 5 tpdo 1 0x185 255 inhibit 25 event 100 map 0x60000108 0x60010210\n"
                    "node 5 tpdo 2 0x80000285 254\n"
                    "node 5 tpdo 3 0x385 1 inhibit 7 event 50 map 0x60020108 0x60030108 "
                    "0x60040108\n"
                    "fault node 5 0x1802 3 error 0x0602\n"
                    "fault node 5 0x1802 5 type R\n"
                    "fault node 5 0x1A02 2 error 0x0602\n"
                    "node 5 tpdo 4 0x485 255 map 0x60050108\n"
                    "fault node 5 0x1803 2 error 0x0609\n"
                    "node 5 tpdo 5 0x585 255 map 0x60060108\n"
                    "fault node 5 0x1A04 0 error 0x0609\n"
                    "node 5 tpdo 7 0x785 255 map 0x60070108\n"
                    "node 5 rpdo 1 0x205 255 map 0x62000108 0x62000208\n"
                    "fault node 5 0x1600 1 error 0x0602\n"
                    "node 5 rpdo 2 0x80000305 1 map 0x62010110\n"
                    "fault node 5 0x1401 2 error 0x0609\n"
                    "node 5 rpdo 3 0x405 254 map 0x62020120\n"
                    "fault node 5 0x1602 0 type S\n"
                    "node 5 rpdo 4 0x505 255 map 0x62030120\n"
                    "node 6 status 0x05\n"
                    "node 8 status 0x05\n"
                    "node 8 absent\n";

// Index and sub-index of a read of another node's dictionary.
std::string Entry(const std::string& payload)
{
    // The trace shows two hex digits and a space per byte, so byte n starts at character 3n. In
    // "55 05 00 18 01" the index comes low byte first: characters 9 and 6 give "18" and "00",
    // character 12 gives "01", and the result is "1800,01". The node number at character 3 is
    // dropped. A payload shorter than 12 characters makes substr throw.
    return payload.substr(9, 2) + payload.substr(6, 2) + "," + payload.substr(12, 2);
}

// Keeps the order of sending, from which the tests tell where a scan stopped. Reads of the
// device's own dictionary are 'R' packets and do not show up here.
Lines EntriesRead(const ToolSession& session)
{
    Lines entries;
    for (const std::string& payload : session.Sent('U'))
        entries.push_back(Entry(payload));
    return entries;
}

TEST(PdoLists, TransmitPdosUpToTheFirstMissingOne)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(Pdos));
    const e2e::RunResult result = session.Run({"--tpdos", "5"});
    // Inhibit 25 counts tenths of a millisecond and prints as 2.50 ms, while event 100 is already
    // in ms. Mapping 0x60010210 splits into index 0x6001, sub-index 0x02 and length 0x10, so 16
    // bits. TPDOs 4 and 5 leave nothing but error lines, because a failed transmission type or
    // mapping count drops the whole PDO.
    EXPECT_TRUE(e2e::Matches(
        result,
        {session.Framed(
             "TPDO 1: 0x00000185, transmission type 255, inhibit time 2.50 ms, event time 100 ms, "
             "2 mappings\n"
             "  Mapping 1: [0x6000,0x01], 8 bits\n"
             "  Mapping 2: [0x6001,0x02], 16 bits\n"
             // A disabled PDO is listed with its raw COB-ID.
             "TPDO 2: 0x80000285, transmission type 254, inhibit time 0.00 ms, event time 0 ms, "
             "0 mappings\n"
             // Times that cannot be read show as 0; a failed entry is skipped.
             "TPDO 3: 0x00000385, transmission type 1, inhibit time 0.00 ms, event time 0 ms, "
             "3 mappings\n"
             "  Mapping 1: [0x6002,0x01], 8 bits\n"
             "  Mapping 3: [0x6004,0x01], 8 bits\n"),
         "ERROR: Found TPDO at [0x1802] but failed to read mapping entry 2\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Found TPDO at [0x1803] but failed to read transmission type\n"
         "ERROR: Node error: 0x0609\n"
         "ERROR: Found TPDO at [0x1804] but failed to read number of mappings\n"
         "ERROR: Node error: 0x0609\n",
         0}));
    // PDO n is read at 0x1800 + n - 1 and its mapping at 0x1A00 + n - 1, count first. 1803 stops
    // after its failed sub-index 2, while 1A02,03 is still read after 1A02,02 failed. The last
    // read, 1805,01, is the missing PDO 6, so PDO 7 is not reached.
    EXPECT_EQ((Lines{"1800,01", "1800,02", "1800,03", "1800,05", "1A00,00", "1A00,01", "1A00,02",
                     "1801,01", "1801,02", "1801,03", "1801,05", "1A01,00", "1802,01", "1802,02",
                     "1802,03", "1802,05", "1A02,00", "1A02,01", "1A02,02", "1A02,03", "1803,01",
                     "1803,02", "1804,01", "1804,02", "1804,03", "1804,05", "1A04,00", "1805,01"}),
              EntriesRead(session));
}

TEST(PdoLists, ReceivePdosReadNoTimes)
{
    ToolSession session;
    ASSERT_TRUE(session.Start(Pdos));
    const e2e::RunResult result = session.Run({"--rpdos", "5"});
    // RPDO 1 still counts 2 mappings, and the one it could read keeps its number 2. The answer of
    // the wrong type for RPDO 3 carries no node error, hence the single error line.
    EXPECT_TRUE(e2e::Matches(
        result, {session.Framed("RPDO 1: 0x00000205, transmission type 255, 2 mappings\n"
                                "  Mapping 2: [0x6200,0x02], 8 bits\n"
                                "RPDO 4: 0x00000505, transmission type 255, 1 mappings\n"
                                "  Mapping 1: [0x6203,0x01], 32 bits\n"),
                 "ERROR: Found RPDO at [0x1400] but failed to read mapping entry 1\n"
                 "ERROR: Node error: 0x0602\n"
                 "ERROR: Found RPDO at [0x1401] but failed to read transmission type\n"
                 "ERROR: Node error: 0x0609\n"
                 "ERROR: Found RPDO at [0x1402] but failed to read number of mappings\n",
                 0}));
    // After sub-indexes 1 and 2 the scan goes straight to the mapping at 0x1600 + n - 1. A
    // sub-index 3 or 5 of a 0x14xx entry in this list would mean that times are asked for receive
    // PDOs too.
    EXPECT_EQ((Lines{"1400,01", "1400,02", "1600,00", "1600,01", "1600,02", "1401,01", "1401,02",
                     "1402,01", "1402,02", "1602,00", "1403,01", "1403,02", "1603,00", "1603,01",
                     "1404,01"}),
              EntriesRead(session));
}

// Nothing to list, or refused before the scan: one line at most, and no
// read of PDO 2 once PDO 1 is missing.
TEST(PdoLists, EmptyListsAndRefusals)
{
    struct Case
    {
        std::string scenario;
        Lines args;
        std::string err;
        Lines entries;
    };
    // Both lists are asked in one run, so each case also shows that the end or refusal of the
    // first does not stop the second.
    const Case cases[] = {
        {Pdos, {"--tpdos", "6", "--rpdos", "6"}, "", {"1800,01", "1400,01"}},
        // A node that does not answer ends the lists at once, silently.
        {Pdos, {"--tpdos", "8", "--rpdos", "8"}, "", {"1800,01", "1400,01"}},
        {std::string(Pdos) + "device node-id 5\n",
         {"--tpdos", "5", "--rpdos", "5"},
         "ERROR: Cannot read TPDOs of VORA device\n"
         "ERROR: Cannot read RPDOs of VORA device\n",
         {}},
        {std::string(Pdos) + "fault local 0x5F00 1 error 0x0602\n",
         {"--tpdos", "5", "--rpdos", "5"},
         "ERROR: Unable to get VORA node ID: 0x00001000\n"
         "ERROR: Node error: 0x0602\n"
         "ERROR: Unable to get VORA node ID: 0x00001000\n"
         "ERROR: Node error: 0x0602\n",
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.err);
        ToolSession session;
        ASSERT_TRUE(session.Start(c.scenario));
        const e2e::RunResult result = session.Run(c.args);
        EXPECT_TRUE(e2e::Matches(result, {session.Framed(""), c.err, 0}));
        EXPECT_EQ(c.entries, EntriesRead(session));
    }
}

// A mapping count of 255 asks for entries 1 to 255 and the list ends.
TEST(PdoLists, MappingCountOf255)
{
    std::string scenario = "node 9 status 0x05\n"
                           "node 9 tpdo 1 0x189 255\n"
                           "node 9 entry 0x1A00 0 u8 255\n";
    std::string out = "TPDO 1: 0x00000189, transmission type 255, inhibit time 0.00 ms, "
                      "event time 0 ms, 255 mappings\n";
    // The counter must be wider than 8 bits: a byte would wrap from 255 to 0 and never pass the
    // limit.
    for (unsigned m = 1; m <= 255; ++m)
    {
        char line[96];
        // For m = 255 the value is 0x20FFFF20: index 0x20FF, sub-index 0xFF and 0x20 for 32 bits.
        // Index and sub-index both follow m, so an entry repeated or out of order shows in the
        // output.
        snprintf(line, sizeof line, "node 9 entry 0x1A00 %u u32 0x%4.4X%2.2X20\n", m, 0x2000 + m,
                 m);
        scenario += line;
        snprintf(line, sizeof line, "  Mapping %u: [0x%4.4X,0x%2.2X], 32 bits\n", m, 0x2000 + m, m);
        out += line;
    }
    ToolSession session;
    ASSERT_TRUE(session.Start(scenario));
    const e2e::RunResult result = session.Run({"--tpdos", "9"});
    EXPECT_TRUE(e2e::Matches(result, {session.Framed(out), "", 0}));
    const Lines entries = EntriesRead(session);
    // Calling back() on an empty vector is undefined, so the test has to end here without reads.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ("1801,01", entries.back());
}

} // namespace
