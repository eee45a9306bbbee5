// SPDX-License-Identifier: Apache-2.0
// The device's scripted SDO requests to the host: the test plays the host's
// server, checks each 'F' payload and answers with 'G' payloads.
#include "sim/SimXsdoClient.h"

#include "SimTestFrames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Plays prepared answers to a scripted SDO client and checks the requests it wants to send, with
// the time passed in as a plain number. Script fills config from key and value pairs, builds the
// client from it and starts it at time 0, so it has to run before Request, Answer or Result, which
// go through client. Request polls for what is due, Answer hands back a reply, and Converse
// alternates the two. Afterwards the results, the recorded answers and the text report show how
// the transfers ended.
class XsdoClientTest : public ::testing::Test
{
protected:
    // Lines add to config, which is not cleared here, so a test that calls this more than once
    // resets config first. ASSERT_TRUE leaves only this helper, not the calling test.
    void Script(const std::vector<std::pair<const char*, const char*>>& lines)
    {
        for (const auto& line : lines)
        {
            ASSERT_TRUE(SimXsdoClient::ApplyScenarioKey(&config, line.first, line.second))
                << line.first << " = " << line.second;
        }
        client.reset(new SimXsdoClient(config));
        client->Start(0);
    }

    // The 'F' payload due at the time, as hex, or "" when none.
    std::string Request(uint64_t nowMs)
    {
        // The spare bytes leave room for the length check below to report a payload slightly too
        // long.
        uint8_t payload[SIM_XSDO_REQUEST_SIZE + 4];
        uint8_t length = 0;
        if (!client->NextRequest(nowMs, payload, &length))
            return "";
        EXPECT_EQ(length, SIM_XSDO_REQUEST_SIZE);
        return ToHex(payload, length);
    }

    // A full answer has 11 bytes: 'G' (47), the channel, the final flag and 8 SDO bytes. The text
    // goes through unchecked, so tests can also send short ones.
    void Answer(const std::string& hex)
    {
        Bytes payload = Hex(hex);
        client->HandleAnswer(payload.data(), static_cast<uint8_t>(payload.size()));
    }

    struct Step
    {
        std::string request; // expected 'F' payload
        std::string answer;  // 'G' payload the host sends, "" for none
    };

    // All steps run at the same nowMs, so a follow-up request must be due as soon as its answer is
    // handled. Passing the expected text through Hex and ToHex evens out its spacing before the
    // comparison.
    void Converse(const std::vector<Step>& steps, uint64_t nowMs = 0)
    {
        for (const Step& step : steps)
        {
            EXPECT_EQ(Request(nowMs), ToHex(Hex(step.request)));
            if (!step.answer.empty())
                Answer(step.answer);
        }
    }

    // at() throws for a missing transfer instead of reading past the results.
    const SimXsdoResult& Result(size_t i) { return client->Results().at(i); }

    SimXsdoConfig config;
    std::unique_ptr<SimXsdoClient> client;
};

TEST_F(XsdoClientTest, SegmentedUpload)
{
    Script({{"xsdo.upload", "0 3 0x2000,1"}});
    // 0x41 announces 0x0A = 10 bytes. The first segment brings 7; 0x19 in the second is toggle
    // 0x10, 4 unused bytes (0x08) and the last-segment bit 0x01, which leaves the 3 missing bytes.
    // The final flag is 0 only on the segment that has a successor.
    Converse({
        {"46 03 40 00 20 01 00 00 00 00", "47 03 01 41 00 20 01 0A 00 00 00"},
        {"46 03 60 00 00 00 00 00 00 00", "47 03 00 00 30 31 32 33 34 35 36"},
        {"46 03 70 00 00 00 00 00 00 00", "47 03 01 19 37 38 39 00 00 00 00"},
    });
    EXPECT_EQ(Request(0), "");
    EXPECT_TRUE(client->Done());
    EXPECT_EQ(Result(0).status, SIM_XSDO_OK);
    EXPECT_EQ(Result(0).data, Counting(10, 0x30));
    EXPECT_EQ(Result(0).note, "");
    EXPECT_EQ(client->Answers().size(), 3u);
    EXPECT_EQ(client->Report(),
              "xsdo answer channel 3 final 1: 41 00 20 01 0A 00 00 00\n"
              "xsdo answer channel 3 final 0: 00 30 31 32 33 34 35 36\n"
              "xsdo answer channel 3 final 1: 19 37 38 39 00 00 00 00\n"
              "xsdo transfer 1 upload channel 3 [0x2000,0x01]: ok 10 bytes 30 31 32 33 34 35 36 "
              "37 38 39\n");
}

TEST_F(XsdoClientTest, ExpeditedAnswersEndTheUpload)
{
    Script({{"xsdo.upload", "0 1 0x2000,1"}, {"xsdo.upload", "0 1 0x2000,2"}});
    // 0x4B marks an expedited answer with 2 of its 4 data bytes unused, hence "34 12".
    Converse({
        {"46 01 40 00 20 01 00 00 00 00", "47 01 00 4B 00 20 01 34 12 00 00"},
        {"46 01 40 00 20 02 00 00 00 00", "47 01 00 42 00 20 02 01 02 03 04"}, // no size: 4
    });
    EXPECT_EQ(ToHex(Result(0).data), "34 12");
    EXPECT_EQ(ToHex(Result(1).data), "01 02 03 04");
    EXPECT_TRUE(client->Done());
}

TEST_F(XsdoClientTest, Downloads)
{
    // Four bytes fit an expedited request (0x23), while eight need segments. The separate key
    // forces segments for a single byte that would otherwise fit.
    Script({{"xsdo.download", "0 3 0x2100,0 11 22 33 44"},
            {"xsdo.download", "0 3 0x2100,1 00 01 02 03 04 05 06 07"},
            {"xsdo.download-segmented", "0 3 0x2100,2 AB"}});
    // Of the 8 bytes, 7 go in the first segment; 0x1D is toggle 0x10, 6 unused bytes (0x0C) and
    // the last bit. The third transfer's segment is 0x0D, without the toggle, because toggling
    // starts over with each transfer.
    Converse({
        {"46 03 23 00 21 00 11 22 33 44", "47 03 00 60 00 21 00 00 00 00 00"},
        {"46 03 21 00 21 01 08 00 00 00", "47 03 00 60 00 21 01 00 00 00 00"},
        {"46 03 00 00 01 02 03 04 05 06", "47 03 00 20 00 00 00 00 00 00 00"},
        {"46 03 1D 07 00 00 00 00 00 00", "47 03 00 30 00 00 00 00 00 00 00"},
        {"46 03 21 00 21 02 01 00 00 00", "47 03 00 60 00 21 02 00 00 00 00"},
        {"46 03 0D AB 00 00 00 00 00 00", "47 03 00 20 00 00 00 00 00 00 00"},
    });
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Result(i).status, SIM_XSDO_OK) << i;
    EXPECT_TRUE(client->Done());
}

TEST_F(XsdoClientTest, UnansweredRequestEndsAfterTheTimeOut)
{
    // What the programs do: their server serves no object and stays silent.
    Script({{"xsdo.answer-timeout-ms", "300"},
            {"xsdo.upload", "100 2 0x2000,1"},
            {"xsdo.upload", "150 2 0x2000,2"}});
    EXPECT_EQ(Request(99), "");
    EXPECT_EQ(Request(100), "46 02 40 00 20 01 00 00 00 00");
    EXPECT_EQ(Request(399), "") << "the second waits for the end of the first";
    // The first request went out at 100, so its 300 ms end here. The same call closes that
    // transfer and sends the second one, overdue since 150; its own time-out then ends at 700.
    EXPECT_EQ(Request(400), "46 02 40 00 20 02 00 00 00 00");
    EXPECT_EQ(Result(0).status, SIM_XSDO_NO_ANSWER);
    EXPECT_EQ(Request(700), "");
    EXPECT_TRUE(client->Done());
    EXPECT_EQ(Result(1).status, SIM_XSDO_NO_ANSWER);
    EXPECT_EQ(client->Report(), "xsdo transfer 1 upload channel 2 [0x2000,0x01]: no answer\n"
                                "xsdo transfer 2 upload channel 2 [0x2000,0x02]: no answer\n");
}

TEST_F(XsdoClientTest, RawFramesTakeTheFirstAnswer)
{
    Script(
        {{"xsdo.raw", "0 4 A0 00 20 01 7F 01 00 00"}, {"xsdo.raw", "0 4 E0 00 20 01 00 00 00 00"}});
    // A raw frame ends with one answer whatever the service, and its 8 SDO bytes are kept as data.
    // The abort code is little-endian: 01 00 04 05 reads as 0x05040001.
    Converse({
        {"46 04 A0 00 20 01 7F 01 00 00", "47 04 01 80 00 20 01 01 00 04 05"},
        {"46 04 E0 00 20 01 00 00 00 00", "47 04 01 80 00 20 01 01 00 04 05"},
    });
    EXPECT_EQ(Result(0).status, SIM_XSDO_ABORTED);
    EXPECT_EQ(Result(0).abortCode, 0x05040001u);
    EXPECT_EQ(ToHex(Result(0).data), "80 00 20 01 01 00 04 05");
    EXPECT_EQ(Result(1).abortCode, 0x05040001u);
}

TEST_F(XsdoClientTest, ServerFaultsAreReported)
{
    // steps holds the whole conversation, including the abort request (0x80) the client sends
    // itself; that step has an empty answer because an abort gets no reply. A wrong final flag is
    // only noted: the status still follows the SDO content, as the OK in the last case shows.
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        SimXsdoStatus status;
        uint32_t abortCode;
        const char* note;
    } cases[] = {
        {"upload segment with the wrong toggle",
         {{"46 03 40 00 20 01 00 00 00 00", "47 03 01 41 00 20 01 0A 00 00 00"},
          {"46 03 60 00 00 00 00 00 00 00", "47 03 00 10 30 31 32 33 34 35 36"},
          {"46 03 80 00 20 01 00 00 03 05", ""}},
         SIM_XSDO_PROTOCOL_ERROR,
         0x05030000,
         "toggle bit not alternated"},
        {"answer of another service",
         {{"46 03 40 00 20 01 00 00 00 00", "47 03 00 60 00 20 01 00 00 00 00"},
          {"46 03 80 00 20 01 01 00 04 05", ""}},
         SIM_XSDO_PROTOCOL_ERROR,
         0x05040001,
         "unexpected answer 0x60"},
        {"fewer bytes than announced",
         {{"46 03 40 00 20 01 00 00 00 00", "47 03 01 41 00 20 01 0A 00 00 00"},
          {"46 03 60 00 00 00 00 00 00 00", "47 03 01 01 30 31 32 33 34 35 36"}},
         SIM_XSDO_PROTOCOL_ERROR,
         0,
         "received 7 bytes, announced 10"},
        {"final flag missing on an abort",
         {{"46 03 40 00 20 01 00 00 00 00", "47 03 00 80 00 20 01 00 00 02 06"}},
         SIM_XSDO_ABORTED,
         0x06020000,
         "final flag 0, expected 1"},
        {"final flag on a segment that is not the last",
         {{"46 03 40 00 20 01 00 00 00 00", "47 03 01 41 00 20 01 08 00 00 00"},
          {"46 03 60 00 00 00 00 00 00 00", "47 03 01 00 30 31 32 33 34 35 36"},
          {"46 03 70 00 00 00 00 00 00 00", "47 03 01 1D 37 00 00 00 00 00 00"}},
         SIM_XSDO_OK,
         0,
         "final flag 1, expected 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Without this the uploads of earlier cases would stay in the script and run before the
        // one under test.
        config = SimXsdoConfig();
        Script({{"xsdo.upload", "0 3 0x2000,1"}});
        Converse(c.steps);
        // Nothing more may be sent once the transfer has ended, which also catches an abort that a
        // case does not list.
        EXPECT_EQ(Request(0), "");
        EXPECT_TRUE(client->Done());
        EXPECT_EQ(Result(0).status, c.status);
        EXPECT_EQ(Result(0).abortCode, c.abortCode);
        EXPECT_EQ(Result(0).note, c.note);
    }
}

TEST_F(XsdoClientTest, AnswersThatFitNoRequestAreRecordedOnly)
{
    Script({{"xsdo.answer-timeout-ms", "100"}, {"xsdo.upload", "0 3 0x2000,1"}});
    Answer("47 03 00 60 00 20 01 00 00 00 00"); // before anything was sent
    EXPECT_EQ(Request(0), "46 03 40 00 20 01 00 00 00 00");
    Answer("47 05 01 4F 00 20 01 AA 00 00 00"); // another channel: not ours
    Answer("47 03");                            // too short
    // Neither the wrong channel nor the short payload ended the transfer, so the time-out counted
    // from the request at 0 still applies.
    EXPECT_EQ(Request(100), "");
    EXPECT_EQ(Result(0).status, SIM_XSDO_NO_ANSWER);
    EXPECT_EQ(Result(0).note, "channel 5, expected 3");
    // The 2-byte payload appears in the report but not in Answers, so three calls leave two
    // entries.
    ASSERT_EQ(client->Answers().size(), 2u);
    EXPECT_FALSE(client->Answers()[0].expected);
    // expected tells whether a request was open when the answer came, not whether the answer
    // fitted it; the channel mismatch shows up in the note.
    EXPECT_TRUE(client->Answers()[1].expected);
    EXPECT_EQ(
        client->Report(),
        "xsdo answer channel 3 final 0: 60 00 20 01 00 00 00 00 (unexpected)\n"
        "xsdo answer channel 5 final 1: 4F 00 20 01 AA 00 00 00 [channel 5, expected 3]\n"
        "xsdo answer of 2 bytes ignored\n"
        "xsdo transfer 1 upload channel 3 [0x2000,0x01]: no answer [channel 5, expected 3]\n");
}

TEST_F(XsdoClientTest, StartRunsTheScriptAgain)
{
    Script({{"xsdo.upload", "10 1 0x1000,0"}});
    Converse({{"46 01 40 00 10 00 00 00 00 00", "47 01 00 43 00 10 00 91 01 0F 00"}}, 10);
    EXPECT_TRUE(client->Done());
    // Script times count from Start, so the transfer due at 10 is now due at 5010. The earlier
    // result and recorded answer are dropped, as the report below shows.
    client->Start(5000);
    EXPECT_FALSE(client->Done());
    EXPECT_EQ(client->Report(), "xsdo transfer 1 upload channel 1 [0x1000,0x00]: pending\n");
    EXPECT_EQ(Request(5009), "");
    EXPECT_EQ(Request(5010), "46 01 40 00 10 00 00 00 00 00");
}

TEST_F(XsdoClientTest, ScenarioKeys)
{
    // In order: no object, no sub-index, trailing text, a channel above 255, an index above 16
    // bits, a lone hex digit as data, 7 raw bytes instead of 8, a negative time, and an unknown
    // key.
    const std::pair<const char*, const char*> bad[] = {
        {"xsdo.upload", "0 3"},
        {"xsdo.upload", "0 3 0x2000"},
        {"xsdo.upload", "0 3 0x2000,1 extra"},
        {"xsdo.upload", "0 256 0x2000,1"},
        {"xsdo.upload", "0 3 0x10000,1"},
        {"xsdo.download", "0 3 0x2000,1 1"},
        {"xsdo.raw", "0 3 A0 00 20 01 7F 01 00"},
        {"xsdo.answer-timeout-ms", "-1"},
        {"xsdo.uploads", "0 3 0x2000,1"},
    };
    for (const auto& line : bad)
        EXPECT_FALSE(SimXsdoClient::ApplyScenarioKey(&config, line.first, line.second))
            << line.first << " = " << line.second;
    // A refused line must not leave a half-read transfer in the script.
    EXPECT_TRUE(config.transfers.empty());
}

} // namespace

namespace
{
// Random answers of every length: the client keeps to its script, ends every
// transfer and never reads beyond an answer.
TEST_F(XsdoClientTest, RandomAnswersEndEveryTransfer)
{
    Script({{"xsdo.answer-timeout-ms", "50"},
            {"xsdo.upload", "0 3 0x2000,1"},
            {"xsdo.download", "0 3 0x2000,1 01 02 03 04 05 06 07 08 09 0A"},
            {"xsdo.download", "0 3 0x2000,1 01"},
            {"xsdo.raw", "0 3 A0 00 20 01 7F 01 00 00"}});
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    uint32_t seed = 777;
    auto next = [&seed]()
    {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the upper half is used.
        return seed >> 16;
    };
    static const uint8_t kCommands[] = {0x00, 0x10, 0x01, 0x11, 0x19, 0x20,
                                        0x30, 0x41, 0x43, 0x4F, 0x60, 0x80};
    uint64_t now = 0;
    for (int i = 0; i < 5000 && !client->Done(); ++i)
    {
        now += next() % 20;
        Request(now);
        // Lengths run from 0 to 13, on both sides of the 11 bytes of a full answer.
        Bytes payload(next() % 14);
        for (uint8_t& byte : payload)
            byte = static_cast<uint8_t>(next());
        // Purely random headers would rarely get past the first checks, so payloads long enough
        // get a 'G', a known command and, about seven times in eight, the right channel 3. Shorter
        // ones stay random, as payload[3] needs 4 bytes.
        if (payload.size() >= 4)
        {
            payload[0] = 'G';
            payload[1] = next() % 8 ? 3 : 4;
            payload[3] = kCommands[next() % sizeof kCommands];
        }
        client->HandleAnswer(payload.data(), static_cast<uint8_t>(payload.size()));
    }
    // One poll far beyond the 50 ms time-out closes a transfer still waiting for its answer.
    Request(now + 1000);
    EXPECT_TRUE(client->Done());
    for (const SimXsdoResult& result : client->Results())
        EXPECT_NE(result.status, SIM_XSDO_PENDING);
}
} // namespace
