// SPDX-License-Identifier: Apache-2.0
// The device side of the framing: what the host's frames become, and the
// frames the device sends, checked against known CRC values.
#include "sim/SimFrame.h"
#include "sim/SimTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// What a receiver reported over a run of bytes. The two lists do not match index by index: a
// dropped or damaged frame adds an event but no packet.
struct Fed
{
    std::vector<SimFrameEvent> events;
    std::vector<std::string> packets;
};

Fed FeedAll(SimFrameReceiver* receiver, const std::vector<uint8_t>& bytes)
{
    Fed fed;
    for (uint8_t byte : bytes)
    {
        SimFrameEvent event = receiver->Feed(byte);
        if (event != SIM_FRAME_PENDING)
        {
            fed.events.push_back(event);
        }
        if (event == SIM_FRAME_PACKET)
        {
            // Taken as text before the next byte is fed, so that later frames cannot change what
            // was recorded.
            fed.packets.push_back(SimTrace_Hex(receiver->Payload(), receiver->Length()));
        }
    }
    return fed;
}

TEST(SimFrameBuild, FramesCarryTheCrcOfLengthAndPayloadLowByteFirst)
{
    uint8_t frame[SIM_FRAME_MAX];
    const uint8_t read[] = {'R', 0x00, 0x10, 0x00};
    // The start byte 11, the length 04, four payload bytes and two CRC bytes make 8; the CRC
    // 0x1226 goes out as 26 12.
    EXPECT_EQ(8u, SimFrame_Build(read, sizeof read, frame));
    EXPECT_EQ("11 04 52 00 10 00 26 12", SimTrace_Hex(frame, 8));
    // A frame without payload: the CRC of the single length byte 00 is 0.
    EXPECT_EQ(4u, SimFrame_Build(nullptr, 0, frame));
    EXPECT_EQ("11 00 00 00", SimTrace_Hex(frame, 4));
}

TEST(SimFrameReceive, TakesHostFramesAndSkipsWhatIsNotOne)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<SimFrameEvent> events;
        // In hex; {""} means one packet with an empty payload, {} means no packet at all.
        std::vector<std::string> packets;
    };
    const std::vector<uint8_t> read = {0x11, 0x04, 0x52, 0x00, 0x10, 0x00, 0x26, 0x12};
    std::vector<uint8_t> noisy = {0x00, 0xFF, 0x11, 0x25}; // noise, then a start with length 37
    // The good frame follows with no gap, so the receiver must look for a start again right after
    // the drop. The stray 00 and FF raise no event of their own.
    noisy.insert(noisy.end(), read.begin(), read.end());
    // Expected as one SIM_FRAME_DROPPED, not SIM_FRAME_BAD_CRC: the type decides, and the two
    // bytes after it add no event.
    std::vector<uint8_t> foreignType = {0x11, 0x01, 'X', 0x00, 0x00};
    foreignType.insert(foreignType.end(), read.begin(), read.end());
    const Case cases[] = {
        {"good read", read, {SIM_FRAME_PACKET}, {"52 00 10 00"}},
        {"damaged payload",
         {0x11, 0x04, 0x52, 0x00, 0x10, 0x01, 0x26, 0x12},
         {SIM_FRAME_BAD_CRC},
         {}},
        {"noise and a length of 37", noisy, {SIM_FRAME_DROPPED, SIM_FRAME_PACKET}, {"52 00 10 00"}},
        {"a type the host does not send",
         foreignType,
         {SIM_FRAME_DROPPED, SIM_FRAME_PACKET},
         {"52 00 10 00"}},
        {"empty payload", {0x11, 0x00, 0x00, 0x00}, {SIM_FRAME_PACKET}, {""}},
    };
    for (const Case& c : cases)
    {
        // A new receiver for each case keeps a half-read frame from spilling into the next one.
        SimFrameReceiver receiver;
        Fed fed = FeedAll(&receiver, c.bytes);
        EXPECT_EQ(c.events, fed.events) << c.name;
        EXPECT_EQ(c.packets, fed.packets) << c.name;
    }
}

TEST(SimFrameReceive, TakesTheLongestHostPayloadAndEveryHostType)
{
    for (uint8_t type : {'R', 'W', 'U', 'S', 'C', 'G'})
    {
        std::vector<uint8_t> payload(SIM_FRAME_MAX_PAYLOAD, 0xA5);
        // The first payload byte is the packet's type.
        payload[0] = type;
        uint8_t frame[SIM_FRAME_MAX];
        size_t length = SimFrame_Build(payload.data(), payload.size(), frame);
        SimFrameReceiver receiver;
        Fed fed = FeedAll(&receiver, std::vector<uint8_t>(frame, frame + length));
        // Must stop the test on failure, since packets[0] is read next.
        ASSERT_EQ(1u, fed.packets.size()) << type;
        EXPECT_EQ(SimTrace_Hex(payload.data(), payload.size()), fed.packets[0]);
    }
    // The device's own types never come from a host.
    for (uint8_t type : {'D', 'F', 'V'})
    {
        EXPECT_FALSE(SimFrameReceiver::HostType(type)) << type;
    }
}
} // namespace
