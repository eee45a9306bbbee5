// SPDX-License-Identifier: Apache-2.0
// The scenario reader: words, numbers, bytes, and the reasons it gives for
// lines it refuses.
#include "sim/SimScenario.h"
#include "sim/SimDevice.h"
#include "sim/SimServer.h"

#include <gtest/gtest.h>

namespace
{
// Feeds scenario text to the reader and checks both the results and the refusals. The text goes
// through the stages the reader offers: splitting into words, turning words into numbers or bytes,
// then applying a whole line to a device or to a link configuration. The last test loads complete
// files. The reason strings are compared in full, so rewording a message in the reader means
// changing the table here too.
TEST(ScenarioWords, SplitsAtBlanksKeepsQuotedTextAndDropsComments)
{
    SimWords words;
    std::string error;
    ASSERT_TRUE(
        SimScenario_Split("  node 2 name \"I/O module\"  # the first node", &words, &error));
    EXPECT_EQ((SimWords{"node", "2", "name", "I/O module"}), words);
    // The vector still holds four words from the split above, so an empty result also shows that
    // Split replaces its output instead of appending to it.
    ASSERT_TRUE(SimScenario_Split("# only a comment", &words, &error));
    EXPECT_TRUE(words.empty());
    // A quote left open fails the split; the text is not taken as a word that ends with the line.
    EXPECT_FALSE(SimScenario_Split("node 2 name \"open", &words, &error));
}

TEST(ScenarioValues, NumbersAndBytesInTheirNotations)
{
    uint32_t v = 0;
    EXPECT_TRUE(SimScenario_Number("0x7F", 0xFF, &v));
    EXPECT_EQ(0x7Fu, v);
    EXPECT_TRUE(SimScenario_Number("127", 0xFF, &v));
    EXPECT_EQ(127u, v);
    // The second argument is the largest value accepted, so 256 is one past 0xFF. A minus sign,
    // trailing letters and an empty word are refused too, with no wrapping and no partial result.
    EXPECT_FALSE(SimScenario_Number("256", 0xFF, &v));
    EXPECT_FALSE(SimScenario_Number("-1", 0xFF, &v));
    EXPECT_FALSE(SimScenario_Number("12x", 0xFF, &v));
    EXPECT_FALSE(SimScenario_Number("", 0xFF, &v));

    std::vector<uint8_t> bytes;
    // One word may hold several bytes, and a 0x prefix adds none: 1 + 2 + 1 bytes come out of
    // these three words. Digits must pair up, which is why "123" is refused below.
    EXPECT_TRUE(SimScenario_Bytes({"12", "3456", "0x78"}, 0, 3, &bytes));
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}), bytes);
    EXPECT_FALSE(SimScenario_Bytes({"123"}, 0, 1, &bytes));
    EXPECT_FALSE(SimScenario_Bytes({"zz"}, 0, 1, &bytes));
}

TEST(ScenarioLines, BadLinesAreRefusedWithAReason)
{
    struct Case
    {
        const char* line;
        const char* reason;
    };
    // Most rows are well formed up to one bad value: 256 does not fit u8, and a single hex digit
    // is not a byte. The two hangup rows differ in cause: "every" does not offer hangup at all,
    // while "at" does but takes no word after it.
    const Case cases[] = {
        {"bogus 1", "unknown setting 'bogus'"},
        {"device identity 1 2", "expected 3 or 4 identity values"},
        {"node 0 status 5", "expected a node ID (1 to 127)"},
        {"node 3 entry 0x6000 1 u8 256", "expected one number of u8"},
        {"node 3 entry 0x6000 1 f32 1", "unknown type 'f32'"},
        {"node 3 tpdo 0 0x183 255", "expected 'node N tpdo K COBID TYPE ...'"},
        {"node 3 rescan maybe", "expected complete, abort, abort-at-start, no-end or silent"},
        {"fault local 0x1000 0 explode",
         "expected error CODE, silence, type LETTER, short N, delay MS, twice [late [MS]], late, "
         "echo INDEX SUB or cut BYTES"},
        {"fault local 0x1000 0 cut 0", "expected error CODE, silence, type LETTER, short N, "
                                       "delay MS, twice [late [MS]], late, echo INDEX SUB or "
                                       "cut BYTES"},
        {"fault piece 0 silence", "expected a piece number (1 = the first after an erase)"},
        {"fault piece 2 silence from 3", "unexpected 'from' (expected times N)"},
        {"fault 0x1000 0 silence",
         "expected 'fault local ...', 'fault node N ...' or 'fault piece K ...'"},
        {"device echo maybe", "expected device echo yes|no|stops N"},
        {"device echo stops 0", "expected device echo yes|no|stops N"},
        {"every 10 hangup", "expected notify, packet or raw"},
        {"at 10 hangup now", "expected notify, packet, raw or hangup"},
        {"every 0 packet 44", "a period of at least 1 ms"},
        {"at 10 notify 1 0x6000 1 1", "expected up to 30 hexadecimal data bytes"},
        {"hardware serial", "expected 1 to 30 hexadecimal bytes"},
    };
    for (const Case& c : cases)
    {
        // A fresh device for each row keeps one line's effects out of the next.
        SimDevice device;
        std::string error;
        EXPECT_FALSE(SimScenario_ApplyText(c.line, &device, &error)) << c.line;
        EXPECT_EQ(c.reason, error) << c.line;
    }
}

TEST(ScenarioLinkLines, TheUsbBridgeTimerTakesABridgesRange)
{
    const struct
    {
        const char* line;
        bool accepted;
        uint32_t latencyMs;
    } cases[] = {
        {"link usb-latency-ms 16", true, 16},   {"link usb-latency-ms 1", true, 1},
        {"link usb-latency-ms 255", true, 255}, {"link usb-latency-ms 0", true, 0},
        {"link usb-latency-ms 256", false, 0},  {"link usb-latency-ms fast", false, 0},
        {"link usb-latency-ms", false, 0},      {"link usb-latency-ms 1 2", false, 0},
    };
    for (const auto& c : cases)
    {
        SimWords words;
        std::string error;
        ASSERT_TRUE(SimScenario_Split(c.line, &words, &error));
        SimLinkConfig config;
        // A marker that appears in no row, so a refused line that still wrote to the setting would
        // show.
        config.usbLatencyMs = 99;
        EXPECT_EQ(c.accepted, SimLink_ApplyLine(&config, words, &error)) << c.line;
        // Accepted rows must store their value, 0 included. For "256" the row's own 0 is ignored
        // and the setting must still be 99.
        EXPECT_EQ(c.accepted ? c.latencyMs : 99u, config.usbLatencyMs) << c.line;
    }
}

TEST(ScenarioFiles, TheShippedScenariosAreAccepted)
{
    // The files are listed by name, so a new scenario is covered once it is added here.
    for (const char* name : {"default.scn", "device.scn", "bootloader.scn", "network-edges.scn"})
    {
        SimDevice device;
        std::string error;
        EXPECT_TRUE(
            SimScenario_LoadFile(std::string(SIM_SCENARIO_DIR) + "/" + name, &device, &error))
            << error;
    }
}
} // namespace
