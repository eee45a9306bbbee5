// SPDX-License-Identifier: Apache-2.0
// The SDO engines on the serial link: 'F' requests reach the server and are
// answered with 'G', the client's frames leave as 'C' and its responses
// arrive as 'V'. The test plays the device on a pseudo-terminal.
#include "common/SerialProtocol.h"

#include "SdoTestSupport.h"
#include "tests/common/PtyLink.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
struct Completion
{
    int channel;
    uint32_t status;
};
std::vector<Completion> completions;

void OnComplete(uint8_t channel, uint32_t status)
{
    completions.push_back({channel, status});
}

// An upload of three bytes served for any object.
uint8_t uploadData[3] = {0x31, 0x32, 0x33};
uint8_t StartUpload(uint8_t, uint16_t, uint8_t, uint32_t* size, uint32_t* length, uint8_t** chunk)
{
    *size = sizeof uploadData;
    *length = sizeof uploadData;
    *chunk = uploadData;
    return 1;
}

class SdoLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        completions.clear();
        ASSERT_FALSE(pty.path.empty());
        ASSERT_TRUE(link.Connect(pty.path.c_str(), 921600));
        link.RegisterSDORequestCallbacks(&OnComplete);
    }

    // The device sends one packet; the host reads it byte by byte.
    void Deliver(const Bytes& payload)
    {
        Bytes frame = Frame(payload);
        pty.SendBytewise(frame);
        for (size_t i = 0; i < frame.size(); ++i)
            link.Process();
    }

    PtyPair pty;
    SerialProtocol link;
};

const Bytes kRequestUpload = {'F', 4, 0x40, 0x45, 0x23, 0x06, 0, 0, 0, 0};

// ---- Server: 'F' in, 'G' out -------------------------------------------------

TEST_F(SdoLinkTest, ServerAnswersAnUnsupportedRequestWithAFinalAbort)
{
    Deliver(kRequestUpload); // no callbacks: no answer
    Deliver({'F', 4, 0xE0, 0x45, 0x23, 0x06, 0, 0, 0, 0});
    EXPECT_EQ(Hex(pty.Drain()),
              Hex(Frame({'G', 4, 1, 0x80, 0x45, 0x23, 0x06, 0x01, 0x00, 0x04, 0x05})));
}

TEST_F(SdoLinkTest, ServerUploadMarksOnlyTheLastSegmentFinal)
{
    link.RegisterReadCallbacks(&StartUpload, nullptr);
    Deliver(kRequestUpload);
    Deliver({'F', 4, 0x60, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Hex(pty.Drain()),
              Hex(Concat({Frame({'G', 4, 0, 0x40, 0x45, 0x23, 0x06, 3, 0, 0, 0}),
                          Frame({'G', 4, 1, 0x09, 0x31, 0x32, 0x33, 0, 0, 0, 0})})));
}

TEST_F(SdoLinkTest, ServerDropsARequestShorterThanAFrame)
{
    link.RegisterReadCallbacks(&StartUpload, nullptr);
    Deliver(Bytes(kRequestUpload.begin(), kRequestUpload.end() - 1));
    Deliver({'F'});
    EXPECT_EQ(Hex(pty.Drain()), "");
    Deliver(kRequestUpload);
    EXPECT_EQ(pty.Drain().size(), 15u);
}

// ---- Client: 'C' out, 'V' in -------------------------------------------------

TEST_F(SdoLinkTest, ClientWriteTravelsAsCAndEndsWithTheCompletion)
{
    const uint8_t data[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    EXPECT_EQ(link.WriteRemoteODExtended(5, 0x2345, 0x06, 4, data), 0u);
    EXPECT_EQ(Hex(pty.Drain()),
              Hex(Frame({'C', 5, 0x23, 0x45, 0x23, 0x06, 0xA1, 0xA2, 0xA3, 0xA4})));
    // The node already has a transfer running.
    EXPECT_EQ(link.WriteRemoteODExtended(5, 0x2345, 0x06, 4, data), 0x10u);

    Deliver({'V', 5, 0x60, 0x45, 0x23, 0x06, 0, 0, 0});
    EXPECT_TRUE(completions.empty()) << "a response shorter than a frame";
    Deliver({'V', 5, 0x60, 0x45, 0x23, 0x06, 0, 0, 0, 0});
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].channel, 5);
    EXPECT_EQ(completions[0].status, 1u);

    // Nothing runs on node 5 any more: a further response changes nothing.
    Deliver({'V', 5, 0x60, 0x45, 0x23, 0x06, 0, 0, 0, 0});
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(Hex(pty.Drain()), "");
}

TEST_F(SdoLinkTest, ClientRefusesNodesWithoutAChannel)
{
    uint8_t buffer[8];
    unsigned long length = sizeof buffer;
    EXPECT_EQ(link.ReadRemoteODExtended(17, 0x1018, 1, &length, buffer), 0x10u);
    EXPECT_EQ(link.ReadRemoteODExtended(0, 0x1018, 1, &length, buffer), 0x10u);
    EXPECT_EQ(link.WriteRemoteODExtended(17, 0x1018, 1, 4, buffer), 0x10u);
    EXPECT_EQ(Hex(pty.Drain()), "");
}

TEST_F(SdoLinkTest, ClientReadFillsTheBufferThroughTheLink)
{
    uint8_t buffer[8] = {};
    unsigned long length = sizeof buffer;
    EXPECT_EQ(link.ReadRemoteODExtended(16, 0x1018, 1, &length, buffer), 0u);
    EXPECT_EQ(Hex(pty.Drain()), Hex(Frame({'C', 16, 0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0})));
    Deliver({'V', 16, 0x43, 0x18, 0x10, 0x01, 0x78, 0x56, 0x34, 0x12});
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].status, 1u);
    EXPECT_EQ(Hex(Bytes(buffer, buffer + 5)), "78 56 34 12 00");
    EXPECT_EQ(length, sizeof buffer);
}
} // namespace
