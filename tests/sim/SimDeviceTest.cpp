// SPDX-License-Identifier: Apache-2.0
// The device model in conversations: requests in, packets out (payloads in
// hex), grouped by service.
#include "tests/sim/SimTestSupport.h"

#include "common/Unlock.h"
#include "sim/SimFrame.h"

#include <fstream>
#include <sstream>

namespace
{
const char kDevice[] = "device type 0x00020191\n"
                       "device identity 0x0000001B 0x00005641 0x00020003 0x00C0FFEE\n"
                       "device node-id 0x7D\n"
                       "hardware state 0x01\n"
                       "hardware type tesselmini\n"
                       "firmware type manager\n"
                       "firmware version 2.3\n"
                       "manager control 1E 00 08 00\n"
                       "local 0x2000 1 str \"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\" ro\n"
                       "node 3 status 0x05\n"
                       "node 3 identity 0x00000014 0x00000A21 0x00030001\n"
                       "node 3 entry 0x6040 0 u16 0x000F\n"
                       "node 3 entry 0x6041 0 u16 0x0237 ro\n"
                       "node 3 entry 0x1008 0 str \"Servo drive S6\" ro\n"
                       "node 3 tpdo 1 0x183 255 inhibit 25 event 100 map 0x60410010\n"
                       "node 4 status 0x7F\n"
                       "node 4 absent\n";

struct Exchange
{
    const char* request;
    Packets answer;
};

void Converse(CapturedDevice* sim, const std::vector<Exchange>& script)
{
    for (const Exchange& step : script)
    {
        EXPECT_EQ(step.answer, sim->Request(step.request)) << "request " << step.request;
    }
}

TEST(LocalDictionary, ReadsAnswerWithIndexSubIndexNodeErrorAndData)
{
    CapturedDevice sim(kDevice);
    Converse(&sim, {
                       {"52 00 10 00", {"52 00 10 00 00 00 91 01 02 00"}},
                       {"52 18 10 00", {"52 18 10 00 00 00 04"}},
                       {"52 18 10 04", {"52 18 10 04 00 00 EE FF C0 00"}},
                       {"52 00 5F 00", {"52 00 5F 00 00 00 05"}},
                       {"52 00 5F 01", {"52 00 5F 01 00 00 7D"}},
                       {"52 00 5F 04", {"52 00 5F 04 00 00 02 02 02 03"}},
                       {"52 01 5F 04", {"52 01 5F 04 00 00 1E 00 08 00"}},
                       {"52 04 5F 03", {"52 04 5F 03 00 00 05"}},
                       {"52 04 5F 09", {"52 04 5F 09 00 00 FF"}},
                   });
}

TEST(LocalDictionary, RefusalsCarryTheirNodeErrors)
{
    CapturedDevice sim(kDevice);
    Converse(&sim, {
                       // no such index, no such sub-index
                       {"52 00 30 00", {"52 00 30 00 02 06"}},
                       {"52 18 10 07", {"52 18 10 07 09 06"}},
                       // read of a write-only entry, write of a read-only one
                       {"52 0A 5F 01", {"52 0A 5F 01 01 06"}},
                       {"57 00 10 00 01 02 03 04", {"57 00 10 00 01 06"}},
                       // wrong sizes
                       {"57 01 5F 05 E8", {"57 01 5F 05 07 06"}},
                       {"57 01 5F 04 1F 00 08", {"57 01 5F 04 07 06"}},
                       // a request shorter than its fixed part
                       {"52 00 10", {"52 00 10 00 07 06"}},
                   });
}

TEST(LocalDictionary, WritesAreKeptAndLongValuesCutToWhatTheHostTakes)
{
    CapturedDevice sim(kDevice);
    Converse(&sim, {
                       {"57 01 5F 04 1F 00 08 00", {"57 01 5F 04 00 00"}},
                       {"52 01 5F 04", {"52 01 5F 04 00 00 1F 00 08 00"}},
                       {"57 01 5F 05 70 11", {"57 01 5F 05 00 00"}},
                       {"52 01 5F 05", {"52 01 5F 05 00 00 70 11"}},
                   });
    Packets answer = sim.Request("52 00 20 01");
    ASSERT_EQ(1u, answer.size());
    // 6 header bytes and 29 of the 36 characters: a payload of 35 bytes.
    EXPECT_EQ(35u * 3 - 1, answer[0].size());
    EXPECT_EQ(0u, answer[0].find("52 00 20 01 00 00 41 42 43"));
}

TEST(LocalDictionary, TransmitRequestChecksLengthAndCanFdSupport)
{
    CapturedDevice sim(kDevice);
    Converse(&sim, {
                       {"57 0B 5F 00 23 01 00 00 02 11 22", {"57 0B 5F 00 00 00"}},
                       // the length byte does not match the data
                       {"57 0B 5F 00 23 01 00 00 03 11 22", {"57 0B 5F 00 07 06"}},
                       // 12 bytes without CAN-FD support
                       {"57 0B 5F 00 23 01 00 00 0C 00 01 02 03 04 05 06 07 08 09 0A 0B",
                        {"57 0B 5F 00 09 06"}},
                   });
    EXPECT_EQ((Packets{"123#1122"}), sim.can);

    CapturedDevice fd(std::string(kDevice) + "hardware state 0x21\n");
    EXPECT_EQ((Packets{"57 0B 5F 00 00 00"}),
              fd.Request("57 0B 5F 00 00 02 00 00 0C 00 01 02 03 04 05 06 07 08 09 0A 0B"));
    EXPECT_EQ((Packets{"200##0000102030405060708090A0B"}), fd.can);
}

TEST(LocalDictionary, ResetRestartsTheApplicationAndKeepsManagerSettings)
{
    CapturedDevice sim(kDevice);
    Converse(&sim, {
                       {"57 01 5F 04 01 00 08 00", {"57 01 5F 04 00 00"}},
                       {"57 01 5F 01 81", {"57 01 5F 01 00 00"}},
                       {"57 01 5F 01 07", {"57 01 5F 01 09 06"}},
                   });
    EXPECT_EQ(1u, sim.device.ResetCount());
    EXPECT_EQ((Packets{"52 01 5F 04 00 00 01 00 08 00"}), sim.Request("52 01 5F 04"));
}

TEST(RemoteAccess, ReadsAndWritesGoToTheNodesDictionary)
{
    CapturedDevice sim(kDevice);
    Converse(&sim, {
                       {"55 03 18 10 00", {"55 03 18 10 00 00 00 03"}},
                       {"55 03 18 10 02", {"55 03 18 10 02 00 00 21 0A 00 00"}},
                       {"55 03 00 18 03", {"55 03 00 18 03 00 00 19 00"}},
                       {"55 03 00 1A 01", {"55 03 00 1A 01 00 00 10 00 41 60"}},
                       {"53 03 40 60 00 06 00", {"53 03 40 60 00 00 00"}},
                       {"55 03 40 60 00", {"55 03 40 60 00 00 00 06 00"}},
                       // refusals of the node
                       {"55 03 00 14 01", {"55 03 00 14 01 02 06"}},
                       {"53 03 41 60 00 00 00", {"53 03 41 60 00 01 06"}},
                       {"53 03 40 60 00 06", {"53 03 40 60 00 07 06"}},
                       // absent and unknown nodes time out
                       {"55 04 00 10 00", {"55 04 00 10 00 04 05"}},
                       {"55 09 00 10 00", {"55 09 00 10 00 04 05"}},
                       {"53 09 00 10 00 01", {"53 09 00 10 00 04 05"}},
                   });
    // The bus shows the device's SDO exchanges with node 3.
    EXPECT_EQ("603#4018100000000000", sim.can[0]);
    EXPECT_EQ("583#4F18100003000000", sim.can[1]);
}

TEST(RemoteAccess, LongValuesTravelSegmentedOnTheBus)
{
    CapturedDevice sim(kDevice);
    EXPECT_EQ((Packets{"55 03 08 10 00 00 00 53 65 72 76 6F 20 64 72 69 76 65 20 53 36"}),
              sim.Request("55 03 08 10 00"));
    EXPECT_EQ((Packets{"603#4008100000000000", "583#410810000E000000", "603#6000000000000000",
                       "583#00536572766F2064", "603#7000000000000000", "583#1172697665205336"}),
              sim.can);
}

TEST(Network, NmtChangesStatusesAndNotifiesEachChange)
{
    CapturedDevice sim(kDevice + std::string("node 5 status 0x05\nrescan nmt-reset-ms 30\n"));
    // Stop node 3: one notification, then the node no longer answers.
    EXPECT_EQ((Packets{"57 0A 5F 01 00 00", "44 03 04 5F 03 04"}),
              sim.Request("57 0A 5F 01 02 03"));
    EXPECT_EQ((Packets{"55 03 00 10 00 04 05"}), sim.Request("55 03 00 10 00"));
    // Start all: the absent node 4 does not take part; 5 is already operational.
    EXPECT_EQ((Packets{"57 0A 5F 01 00 00", "44 03 04 5F 03 05"}),
              sim.Request("57 0A 5F 01 01 00"));
    // Reset node 5: boot-up now, pre-operational after the reset delay.
    EXPECT_EQ((Packets{"57 0A 5F 01 00 00", "44 05 04 5F 05 00"}),
              sim.Request("57 0A 5F 01 81 05", 100));
    EXPECT_EQ((Packets{}), sim.PollAt(129));
    EXPECT_EQ((Packets{"44 05 04 5F 05 7F"}), sim.PollAt(130));
    EXPECT_EQ((Packets{"52 04 5F 05 00 00 7F"}), sim.Request("52 04 5F 05", 131));
    // An unknown command specifier is refused.
    EXPECT_EQ((Packets{"57 0A 5F 01 09 06"}), sim.Request("57 0A 5F 01 07 00"));
    Packets nmt;
    for (const std::string& frame : sim.can)
    {
        if (frame.compare(0, 4, "000#") == 0)
        {
            nmt.push_back(frame);
        }
    }
    EXPECT_EQ((Packets{"000#0203", "000#0100", "000#8105"}), nmt);
}

TEST(Network, RescanNotifiesStartThenOutcome)
{
    struct Case
    {
        const char* scenario;
        uint8_t node;
        Packets notifications; // at 20 ms, then at 120 ms
    };
    const Case cases[] = {
        {"node 3 status 5", 3, {"44 03 04 5F 03 9F", "44 03 04 5F 03 A0"}},
        {"node 3 rescan abort", 3, {"44 03 04 5F 03 9F", "44 03 04 5F 03 A8"}},
        {"node 3 rescan abort-at-start", 3, {"44 03 04 5F 03 A8"}},
        {"node 3 rescan no-end", 3, {"44 03 04 5F 03 9F"}},
        {"node 3 rescan silent", 3, {}},
        {"node 3 status 5", 9, {"44 09 04 5F 09 9F", "44 09 04 5F 09 A8"}},
    };
    for (const Case& c : cases)
    {
        CapturedDevice sim(c.scenario);
        char request[32];
        snprintf(request, sizeof request, "57 01 5F 0A %02X", c.node);
        EXPECT_EQ((Packets{"57 01 5F 0A 00 00"}), sim.Request(request, 1000)) << c.scenario;
        Packets got = sim.PollAt(1019);
        Packets later = sim.PollAt(1020);
        got.insert(got.end(), later.begin(), later.end());
        later = sim.PollAt(1120);
        got.insert(got.end(), later.begin(), later.end());
        EXPECT_EQ(c.notifications, got) << c.scenario;
    }
}

TEST(Network, ProcessDataFlowsOnlyWhileTheNodeIsOperational)
{
    CapturedDevice sim("node 2 status 0x05\n"
                       "node 2 tpdo 1 0x182 255 map 0x60000108\n"
                       "node 2 process 0x6000 1 1 every 100 values 0x01 0x03\n"
                       "node 3 status 0x7F\n"
                       "node 3 process 0x6100 1 2 every 100 step 5\n");
    EXPECT_EQ((Packets{"44 02 00 60 01 01"}), sim.PollAt(100));
    EXPECT_EQ((Packets{"44 02 00 60 01 03"}), sim.PollAt(200));
    EXPECT_EQ((Packets{"44 02 00 60 01 01"}), sim.PollAt(300));
    EXPECT_EQ((Packets{"55 02 00 60 01 00 00 01"}), sim.Request("55 02 00 60 01", 300));
    // Node 3 starts counting once it is operational.
    sim.Request("57 0A 5F 01 01 03", 300);
    EXPECT_EQ((Packets{"44 02 00 60 01 03", "44 03 00 61 01 05 00"}), sim.PollAt(400));
    EXPECT_EQ("182#03", sim.can[sim.can.size() - 2]);
}

TEST(Network, ProcessDataGoOnTheBusAsTheTransmitPdosThatMapThem)
{
    // Node 3: TPDO 1 maps the statusword and the changing velocity, TPDO 2
    // the velocity alone on an extended identifier, TPDO 3 maps it too but
    // is switched off; TPDO 4 maps something else. Node 5 has no PDOs.
    CapturedDevice sim("node 3 status 0x05\n"
                       "node 3 entry 0x6041 0 u16 0x0237 ro\n"
                       "node 3 entry 0x606C 0 u32 0 ro\n"
                       "node 3 tpdo 1 0x183 255 map 0x60410010 0x606C0020 0x00050008\n"
                       "node 3 tpdo 2 0x20012345 255 map 0x606C0020\n"
                       "node 3 tpdo 3 0x80000383 255 map 0x606C0020\n"
                       "node 3 tpdo 4 0x483 255 map 0x60410010\n"
                       "node 3 process 0x606C 0 4 every 100 step 0x101\n"
                       "node 5 status 0x05\n"
                       "node 5 process 0x6100 1 2 every 100 step 7\n");
    sim.PollAt(100);
    EXPECT_EQ((std::vector<std::string>{"183#37020101000000", "00012345#01010000", "185#0700"}),
              sim.can);
}

TEST(Network, HeartbeatsFollowTheProducerTimeTheNodeHolds)
{
    CapturedDevice sim("node 2 status 0x05\n"
                       "node 2 heartbeat 100\n");
    std::vector<std::string> bus;
    auto pollTo = [&](uint64_t nowMs)
    {
        sim.PollAt(nowMs);
        bus.insert(bus.end(), sim.can.begin(), sim.can.end());
        sim.can.clear();
    };
    pollTo(0);
    pollTo(100);
    EXPECT_EQ((std::vector<std::string>{"702#05", "702#05"}), bus);
    EXPECT_EQ((Packets{"55 02 17 10 00 00 00 64 00"}), sim.Request("55 02 17 10 00", 150));
    // 250 ms from now on, then none at all (the bus log also shows the
    // SDO frames of the writes: not looked at here).
    EXPECT_EQ((Packets{"53 02 17 10 00 00 00"}), sim.Request("53 02 17 10 00 FA 00", 150));
    sim.can.clear();
    bus.clear();
    // The one due at 200 was set before the change.
    for (uint64_t t = 200; t <= 650; t += 50)
    {
        pollTo(t);
    }
    EXPECT_EQ((std::vector<std::string>{"702#05", "702#05"}), bus);
    sim.Request("53 02 17 10 00 00 00", 650);
    sim.can.clear();
    bus.clear();
    pollTo(2000);
    EXPECT_TRUE(bus.empty());

    // A reset node announces its boot-up when it is done and beats from there.
    sim.Request("53 02 17 10 00 64 00", 2000);
    sim.can.clear();
    sim.Request("57 0A 5F 01 81 02", 2000);
    for (uint64_t t = 2010; t <= 2130; t += 10)
    {
        pollTo(t);
    }
    EXPECT_EQ((std::vector<std::string>{"000#8102", "702#00", "702#7F"}), bus);
}

TEST(Events, TimedTriggeredAndRawPacketsGoOutWhenDue)
{
    CapturedDevice sim("at 50 notify 7 0x5F04 7\n"
                       "at 60 packet\n"
                       "every 40 packet 44 01\n"
                       "on write 0x5F01 4 after 10 notify 0x7F 0x1000 0 62 6F 6F 74\n"
                       "on node-read 3 any raw 11 FF\n"
                       "node 3 status 5\n");
    EXPECT_EQ((Packets{"44 01"}), sim.PollAt(40));
    EXPECT_EQ((Packets{"44 07 04 5F 07"}), sim.PollAt(50));
    EXPECT_EQ((Packets{""}), sim.PollAt(60));
    EXPECT_EQ((Packets{"44 01"}), sim.PollAt(80));
    EXPECT_EQ((Packets{"57 01 5F 04 00 00"}), sim.Request("57 01 5F 04 00 00 7F 00", 85));
    EXPECT_EQ((Packets{"44 7F 00 10 00 62 6F 6F 74"}), sim.PollAt(95));
    EXPECT_EQ((Packets{"55 03 00 10 00 00 00 00 00 00 00", "raw 11 FF"}),
              sim.Request("55 03 00 10 00", 96));
    // Nothing goes out while no program is connected.
    sim.device.Disconnected();
    EXPECT_EQ((Packets{}), sim.PollAt(200));
}

TEST(Faults, PerEntryFaultsChangeTheAnswerAsScripted)
{
    CapturedDevice sim("fault local 0x1000 0 error 0x0800 from 2 times 1\n"
                       "fault local 0x1018 1 silence\n"
                       "fault local 0x1018 2 type W\n"
                       "fault local 0x1018 3 short 5\n"
                       "fault local 0x5F00 1 delay 300\n"
                       "fault local any write error 0x0606\n"
                       "fault node 3 0x1000 0 error 0x0504\n"
                       "node 3 status 5\n");
    Converse(&sim, {
                       {"52 00 10 00", {"52 00 10 00 00 00 00 00 00 00"}},
                       {"52 00 10 00", {"52 00 10 00 00 08"}},
                       {"52 00 10 00", {"52 00 10 00 00 00 00 00 00 00"}},
                       {"52 18 10 01", {}},
                       {"52 18 10 02", {"57 18 10 02 00 00 01 00 00 00"}},
                       {"52 18 10 03", {"52 18 10 03 00"}},
                       {"52 00 5F 01", {}},
                       {"57 01 5F 05 00 00", {"57 01 5F 05 06 06"}},
                       {"55 03 00 10 00", {"55 03 00 10 00 04 05"}},
                   });
    EXPECT_EQ((Packets{}), sim.PollAt(299));
    EXPECT_EQ((Packets{"52 00 5F 01 00 00 7F"}), sim.PollAt(300));
    // The refused write had no effect.
    EXPECT_EQ((Packets{"52 01 5F 05 00 00 E8 03"}), sim.Request("52 01 5F 05", 300));
}

// An answer sent twice goes out as two packets at once; a late one waits
// for the next request and goes out ahead of its answer; without the echo
// the bytes after the type are zero.
TEST(Faults, RepeatedLateAndEchoLessAnswers)
{
    CapturedDevice sim("fault local 0x1018 1 twice\n"
                       "fault local 0x1018 2 late times 1\n");
    Converse(
        &sim,
        {
            {"52 18 10 01", {"52 18 10 01 00 00 00 00 00 00", "52 18 10 01 00 00 00 00 00 00"}},
            {"52 18 10 02", {}},
            {"52 00 10 00", {"52 18 10 02 00 00 01 00 00 00", "52 00 10 00 00 00 00 00 00 00"}},
            {"52 18 10 02", {"52 18 10 02 00 00 01 00 00 00"}},
        });
    // A held answer does not outlive its program.
    CapturedDevice held("fault local 0x1018 2 late\n");
    Converse(&held, {{"52 18 10 02", {}}});
    held.device.Disconnected();
    held.device.Connected(0);
    Converse(&held, {{"52 00 10 00", {"52 00 10 00 00 00 00 00 00 00"}}});

    CapturedDevice quiet("device echo no\nnode 3 status 5\n"
                         "fault local 0x1000 0 type W\n");
    Converse(&quiet, {
                         {"52 18 10 02", {"52 00 00 00 00 00 01 00 00 00"}},
                         {"57 01 5F 05 00 00", {"57 00 00 00 00 00"}},
                         {"55 03 00 10 00", {"55 00 00 00 00 00 00 00 00 00 00"}},
                         {"52 00 10 00", {"57 00 00 00 00 00 00 00 00 00"}},
                     });
}

TEST(SdoServerRouting, ClientFramesReachTheServerOfTheAddressedNode)
{
    CapturedDevice sim(kDevice);
    // Expedited upload of [0x6041,0] from node 3.
    EXPECT_EQ((Packets{"56 03 4B 41 60 00 37 02 00 00"}),
              sim.Request("43 03 40 41 60 00 00 00 00 00"));
    // Unknown object: abort 0x06020000.
    EXPECT_EQ((Packets{"56 03 80 00 20 00 00 00 02 06"}),
              sim.Request("43 03 40 00 20 00 00 00 00 00"));
    // Absent, unknown and short requests get no answer.
    EXPECT_EQ((Packets{}), sim.Request("43 04 40 00 10 00 00 00 00 00"));
    EXPECT_EQ((Packets{}), sim.Request("43 0A 40 00 10 00 00 00 00 00"));
    EXPECT_EQ((Packets{}), sim.Request("43 03 40 41 60 00"));
}

// The `sdo` lines set what the remote nodes' SDO servers ask for: the
// sub-block size shows in the answer to a block download's initiation.
TEST(SdoServerRouting, TheSdoLinesSetTheServersBlockSize)
{
    CapturedDevice standard("node 3 entry 0x2000 1 bytes 00000000000000000000");
    EXPECT_EQ((Packets{"56 03 A0 00 20 01 7F 00 00 00"}),
              standard.Request("43 03 C2 00 20 01 0A 00 00 00"));
    CapturedDevice small("node 3 entry 0x2000 1 bytes 00000000000000000000\n"
                         "sdo block-size 4\n"
                         "sdo timeout-ms 50");
    EXPECT_EQ((Packets{"56 03 A0 00 20 01 04 00 00 00"}),
              small.Request("43 03 C2 00 20 01 0A 00 00 00"));

    SimDevice device;
    std::string error;
    EXPECT_FALSE(SimScenario_ApplyText("sdo block-size 0", &device, &error));
    EXPECT_EQ("expected 'sdo timeout-ms MS' or 'sdo block-size N' (1 to 127)", error);
}
} // namespace

namespace
{
std::string Hex(const std::vector<uint8_t>& bytes)
{
    return SimTrace_Hex(bytes.data(), bytes.size());
}

// A copy held back past the next request goes out no sooner than its delay
// after the first, and the next request's answer waits behind it: to the
// host the copy looks like that request's answer.
TEST(Faults, ACopyHeldBackComesAheadOfTheNextRequestsAnswer)
{
    CapturedDevice sim("fault local 0x1018 1 twice late 20 times 1\n"
                       "fault local 0x1018 2 twice late\n");
    const std::string vendor = "52 18 10 01 00 00 00 00 00 00";
    const std::string product = "52 18 10 02 00 00 01 00 00 00";
    const std::string type = "52 00 10 00 00 00 00 00 00 00";
    EXPECT_EQ((Packets{vendor}), sim.Request("52 18 10 01", 0));
    EXPECT_EQ((Packets{}), sim.Request("52 00 10 00", 5));
    EXPECT_EQ((Packets{}), sim.PollAt(19));
    EXPECT_EQ((Packets{vendor, type}), sim.PollAt(20));
    // Once its delay is over, the copy goes out as the next request comes.
    EXPECT_EQ((Packets{vendor}), sim.Request("52 18 10 01", 30));
    EXPECT_EQ((Packets{product}), sim.Request("52 18 10 02", 40));
    EXPECT_EQ((Packets{product, type}), sim.Request("52 00 10 00", 41));
    EXPECT_EQ((Packets{}), sim.PollAt(100));
}

// Pieces of program data are counted from the program's last erase, so a
// line names the piece as the updater sends it; the unlock written while the
// application runs is no piece.
TEST(Faults, PieceFaultsHitTheKthPieceAfterAnErase)
{
    const std::string ack = "57 50 1F 01 00 00";
    const std::string erased = "57 51 1F 01 00 00";
    struct Row
    {
        const char* third; // what meets piece 3
        Packets answers;   // to piece 3, then at 20 ms
        const char* image; // what the device holds after piece 4
    };
    const Row rows[] = {
        {"silence", {}, "01 02 04"},
        {"error 0x0800", {"57 50 1F 01 00 08"}, "01 02 04"},
    };
    for (const Row& row : rows)
    {
        CapturedDevice sim(std::string("bootloader.running = yes\n"
                                       "fault piece 2 twice late 20\n"
                                       "fault piece 3 ") +
                           row.third + "\n");
        EXPECT_EQ((Packets{erased}), sim.Request("57 51 1F 01 03", 0));
        EXPECT_EQ((Packets{ack}), sim.Request("57 50 1F 01 01", 0));
        EXPECT_EQ((Packets{ack}), sim.Request("57 50 1F 01 02", 0));
        EXPECT_EQ((Packets{}), sim.Request("57 50 1F 01 03", 1)) << row.third;
        Packets late = row.answers;
        late.insert(late.begin(), ack); // the copy of piece 2's acknowledgement first
        EXPECT_EQ(late, sim.PollAt(20)) << row.third;
        EXPECT_EQ((Packets{ack}), sim.Request("57 50 1F 01 04", 21));
        EXPECT_EQ(row.image, Hex(sim.device.Bootloader()->Image(1))) << row.third;
        // A new erase counts afresh.
        EXPECT_EQ((Packets{erased}), sim.Request("57 51 1F 01 03", 30));
        EXPECT_EQ((Packets{ack}), sim.Request("57 50 1F 01 0A", 30));
        EXPECT_EQ((Packets{ack}), sim.Request("57 50 1F 01 0B", 30));
        EXPECT_EQ(late, sim.Request("57 50 1F 01 0C", 60)) << row.third;
    }
    CapturedDevice application("fault piece 1 silence\n");
    EXPECT_EQ((Packets{"57 50 1F 01 00 08"}), application.Request("57 50 1F 01 00 00 00 00"));
}

// One answer with an address not its request's, and a device whose echo stops
// midway (answers counted over the run, an unanswered request not among them).
TEST(Faults, OddEchoesAndAnEchoThatStops)
{
    CapturedDevice odd("fault local any read echo 0x2000 0x99 from 3 times 1\n"
                       "fault node 3 0x1000 0 echo 0x1000 0x99\n"
                       "node 3 status 5\n");
    Converse(&odd, {
                       {"52 00 10 00", {"52 00 10 00 00 00 00 00 00 00"}},
                       {"52 18 10 02", {"52 18 10 02 00 00 01 00 00 00"}},
                       {"52 18 10 03", {"52 00 20 99 00 00 00 00 01 00"}},
                       {"52 18 10 03", {"52 18 10 03 00 00 00 00 01 00"}},
                       {"55 03 00 10 00", {"55 03 00 10 99 00 00 00 00 00 00"}},
                   });
    CapturedDevice stops("device echo stops 3\n"
                         "fault local 0x1018 1 silence\n"
                         "node 3 status 5\n");
    Converse(&stops, {
                         {"52 00 10 00", {"52 00 10 00 00 00 00 00 00 00"}},
                         {"52 18 10 01", {}},
                         {"55 03 00 10 00", {"55 03 00 10 00 00 00 00 00 00 00"}},
                         {"52 18 10 02", {"52 00 00 00 00 00 01 00 00 00"}},
                         {"57 01 5F 05 00 00", {"57 00 00 00 00 00"}},
                     });
}

// A cut answer is the first bytes of its frame on the wire, nothing after.
TEST(Faults, ACutAnswerStopsAfterItsBytes)
{
    CapturedDevice sim("fault local 0x1000 0 cut 5 times 1\n"
                       "fault local 0x1018 2 cut 39\n");
    Converse(&sim, {
                       {"52 00 10 00", {"raw 11 0A 52 00 10"}},
                       {"52 00 10 00", {"52 00 10 00 00 00 00 00 00 00"}},
                   });
    // The whole frame's length leaves it whole, still as bytes on the wire.
    const uint8_t answer[] = {0x52, 0x18, 0x10, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    uint8_t frame[sizeof answer + SIM_FRAME_OVERHEAD];
    const size_t length = SimFrame_Build(answer, sizeof answer, frame);
    EXPECT_EQ((Packets{"raw " + SimTrace_Hex(frame, length)}), sim.Request("52 18 10 02"));
}

// The hang-up as an event: timed from the program's open, or after a request.
TEST(Events, AHangUpFallsDueAsScripted)
{
    CapturedDevice timed("at 100 notify 7 0x5F04 7\nat 100 hangup\n");
    EXPECT_EQ((Packets{}), timed.PollAt(99));
    EXPECT_EQ((Packets{"44 07 04 5F 07", "hangup"}), timed.PollAt(100));

    CapturedDevice after("on read 0x1000 0 after 50 hangup\n");
    EXPECT_EQ((Packets{"52 00 10 00 00 00 00 00 00 00"}), after.Request("52 00 10 00", 10));
    EXPECT_EQ((Packets{}), after.PollAt(59));
    EXPECT_EQ((Packets{"hangup"}), after.PollAt(60));
    // Without a program on the port there is no line to hang up.
    after.Request("52 00 10 00", 70);
    after.device.Disconnected();
    EXPECT_EQ((Packets{}), after.PollAt(200));
}

TEST(BootloaderWiring, UnlockStopProgramAndStartTheApplicationWithTheStoredNodeId)
{
    CapturedDevice sim("device type 0x00020191\n"
                       "bootloader.stop-delay-ms = 50\n"
                       "node 3 status 5\n");
    // The unlock comes from the serial number the application reports.
    Packets serial = sim.Request("52 18 10 04");
    ASSERT_EQ(1u, serial.size());
    ASSERT_EQ(6u * 3 + 4u * 3 - 1, serial[0].size());
    SimWords words;
    std::string error;
    SimScenario_Split(serial[0].substr(6 * 3), &words, &error);
    std::vector<uint8_t> serialBytes;
    ASSERT_TRUE(SimScenario_Bytes(words, 0, words.size(), &serialBytes));
    uint8_t unlock[UNLOCK_VALUE_SIZE];
    Unlock_DeriveBytes(serialBytes.data(), unlock);

    // application -> bootloader
    EXPECT_EQ((Packets{"57 50 1F 01 00 00"}),
              sim.Request("57 50 1F 01 " + SimTrace_Hex(unlock, sizeof unlock), 1000));
    EXPECT_EQ((Packets{"57 51 1F 01 00 00"}), sim.Request("57 51 1F 01 00", 1000));
    EXPECT_EQ((Packets{}), sim.PollAt(1049));
    EXPECT_EQ((Packets{"44 7F 00 10 00 62 6F 6F 74"}), sim.PollAt(1050));
    EXPECT_TRUE(sim.device.Bootloader()->Running());
    EXPECT_EQ((Packets{"52 00 10 00 00 00 62 6F 6F 74"}), sim.Request("52 00 10 00", 1051));
    // The network is not served meanwhile.
    EXPECT_EQ((Packets{"55 03 00 10 00 00 08"}), sim.Request("55 03 00 10 00", 1051));

    // stored configuration: LSS enabled, node 5, 125 kbit/s
    Converse(&sim, {
                       {"57 FB 5F B1 4C 05 04", {"57 FB 5F B1 00 00"}},
                       {"52 FB 5F B1", {"52 FB 5F B1 00 00 4C 05 04 AB"}},
                   });
    // program 1 in two pieces, verify, start
    Converse(&sim, {
                       {"57 51 1F 01 03", {"57 51 1F 01 00 00"}},
                       {"57 50 1F 01 01 02 03", {"57 50 1F 01 00 00"}},
                       {"57 50 1F 01 04 05", {"57 50 1F 01 00 00"}},
                       {"57 51 1F 01 80", {"57 51 1F 01 00 00"}},
                       {"57 51 1F 01 01", {"57 51 1F 01 00 00"}},
                   });
    EXPECT_EQ("01 02 03 04 05", Hex(sim.device.Bootloader()->Image(1)));
    sim.PollAt(1100);
    EXPECT_FALSE(sim.device.Bootloader()->Running());
    Converse(&sim, {
                       {"52 00 10 00", {"52 00 10 00 00 00 91 01 02 00"}},
                       {"52 00 5F 01", {"52 00 5F 01 00 00 05"}},
                   });
}

TEST(BootloaderWiring, StopWithoutUnlockIsRefusedAndTheApplicationGoesOn)
{
    CapturedDevice sim("device type 0x00020191\n");
    Packets answer = sim.Request("57 51 1F 01 00", 0);
    ASSERT_EQ(1u, answer.size());
    EXPECT_NE("57 51 1F 01 00 00", answer[0]);
    EXPECT_EQ((Packets{}), sim.PollAt(5000));
    EXPECT_FALSE(sim.device.Bootloader()->Running());
}
} // namespace

namespace
{
TEST(XsdoWiring, ScriptedRequestsGoOutAsFPacketsAndGAnswersAreRecorded)
{
    CapturedDevice sim("xsdo.upload = 10 1 0x2000,1\n");
    EXPECT_EQ((Packets{}), sim.PollAt(9));
    EXPECT_EQ((Packets{"46 01 40 00 20 01 00 00 00 00"}), sim.PollAt(10));
    // The host's server answers expedited with four bytes.
    EXPECT_EQ((Packets{}), sim.Request("47 01 01 43 00 20 01 11 22 33 44", 12));
    std::string report = sim.device.XsdoReport();
    EXPECT_NE(std::string::npos, report.find("11 22 33 44")) << report;
    EXPECT_EQ(std::string::npos, report.find("pending")) << report;
}
} // namespace

namespace
{
// Whatever a host sends, the device answers within the host's packet size
// and keeps going (run under the sanitizers, this also finds reads past a
// packet's end).
TEST(Robustness, RandomPacketsOfEveryTypeAndLengthAreAnsweredSafely)
{
    CapturedDevice sim(std::string(kDevice) + "xsdo.upload = 0 1 0x2000,1\n");
    uint32_t state = 12345;
    auto next = [&state]()
    {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    const char kTypes[] = "RWUSCGX";
    uint64_t now = 0;
    for (int i = 0; i < 20000; ++i)
    {
        std::vector<uint8_t> payload(next() % 37);
        for (uint8_t& byte : payload)
        {
            byte = static_cast<uint8_t>(next());
        }
        if (!payload.empty())
        {
            payload[0] = static_cast<uint8_t>(kTypes[next() % 7]);
            // Mostly the known entries and nodes, so that effects happen too.
            if (payload.size() > 3 && next() % 2 == 0)
            {
                payload[1] = static_cast<uint8_t>(next() % 12);
                payload[2] = static_cast<uint8_t>(0x5F);
            }
        }
        now += next() % 50;
        sim.device.HandlePacket(payload.data(), payload.size(), now);
        sim.device.Poll(now);
        for (const std::string& sent : sim.Take())
        {
            ASSERT_LE(sent.size(), 35u * 3) << sent;
        }
    }
}
} // namespace

namespace
{
std::string ReadScenario(const char* name)
{
    std::ifstream file(std::string(SIM_SCENARIO_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
} // namespace

TEST(AnyRequest, GetsOneAnswerOfItsTypeWithTheNodeErrorField)
{
    // Every request type at every length, aimed at the entries with effects
    // and filled with telling bytes, in both modes of the device: each
    // 'R', 'W', 'U' and 'S' is answered once, by its own type, with room for
    // the node error; an SDO request gets at most one 'V'; packets the host
    // has no business sending get nothing.
    const uint8_t entries[][3] = {{0x00, 0x10, 0x00}, {0x18, 0x10, 0x01}, {0x00, 0x5F, 0x05},
                                  {0x01, 0x5F, 0x01}, {0x01, 0x5F, 0x04}, {0x01, 0x5F, 0x0A},
                                  {0x04, 0x5F, 0x02}, {0x0A, 0x5F, 0x01}, {0x0B, 0x5F, 0x00},
                                  {0xFB, 0x5F, 0xB1}, {0x50, 0x1F, 0x01}, {0x51, 0x1F, 0x01},
                                  {0x00, 0x1A, 0x00}, {0xFF, 0xFF, 0xFF}};
    const uint8_t fills[] = {0x00, 0xFF, 0x81};
    const std::vector<uint8_t> nodes = {3, 9, 0x7F, 0};
    struct Kind
    {
        uint8_t type;
        bool node;
        size_t answerFixed; // 0: no answer of its own type is due
    };
    const Kind kinds[] = {{'R', false, 6}, {'W', false, 6}, {'U', true, 7}, {'S', true, 7},
                          {'C', true, 0},  {'G', true, 0},  {'D', true, 0}, {'X', false, 0}};
    for (const char* scenario : {"default.scn", "bootloader.scn"})
    {
        CapturedDevice sim(ReadScenario(scenario));
        uint64_t nowMs = 0;
        for (const Kind& kind : kinds)
        {
            for (uint8_t node : kind.node ? nodes : std::vector<uint8_t>{0})
            {
                for (const auto& entry : entries)
                {
                    for (uint8_t fill : fills)
                    {
                        for (size_t length = 1; length <= 36; ++length)
                        {
                            std::vector<uint8_t> payload(length, fill);
                            payload[0] = kind.type;
                            size_t at = 1;
                            if (kind.node && at < length)
                            {
                                payload[at++] = node;
                            }
                            for (size_t i = 0; i < 3 && at < length; ++i)
                            {
                                payload[at++] = entry[i];
                            }
                            nowMs += 7;
                            sim.device.HandlePacket(payload.data(), payload.size(), nowMs);
                            sim.device.Poll(nowMs);
                            size_t own = 0;
                            size_t answers = 0;
                            for (const std::string& sent : sim.Take())
                            {
                                if (sent[0] == 'r' || sent.size() < 2)
                                {
                                    continue;
                                }
                                uint8_t type = static_cast<uint8_t>(
                                    std::stoul(sent.substr(0, 2), nullptr, 16));
                                if (type == 'D')
                                {
                                    continue;
                                }
                                ++answers;
                                if (type == kind.type)
                                {
                                    ++own;
                                    EXPECT_GE((sent.size() + 1) / 3, kind.answerFixed) << sent;
                                }
                            }
                            std::string what = std::string(scenario) + ": " +
                                               SimTrace_Hex(payload.data(), payload.size());
                            if (kind.answerFixed != 0)
                            {
                                ASSERT_EQ(1u, own) << what;
                                ASSERT_EQ(1u, answers) << what;
                            }
                            else
                            {
                                ASSERT_EQ(0u, own) << what;
                                ASSERT_LE(answers, kind.type == 'C' ? 1u : 0u) << what;
                            }
                        }
                    }
                }
            }
        }
    }
}
