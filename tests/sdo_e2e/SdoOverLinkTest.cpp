// SPDX-License-Identifier: Apache-2.0
// The SDO engines of SerialProtocol against VORAsim over its pseudo-terminal:
// the client reads and writes objects of a simulated node (whose CiA 301 SDO
// server answers every transfer type), and the server answers 'F' requests
// that the simulator's scenario sends.
#include "common/SerialProtocol.h"

#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/time.h>

#include <string>
#include <vector>

namespace
{
typedef std::vector<uint8_t> Bytes;

const uint8_t kNode = 5;
const uint16_t kReadBase = 0x2000; // 0x2000 + i holds an object of kSizes[i] bytes
const uint16_t kWritable = 0x2100; // takes up to kLargest bytes
const size_t kSizes[] = {0, 1, 4, 5, 7, 14, 28, 29, 3000};
const size_t kLargest = 3000;

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 31 + seed);
    return b;
}

std::string HexWords(const Bytes& bytes)
{
    std::string text;
    char part[4];
    for (uint8_t b : bytes)
    {
        snprintf(part, sizeof part, "%02X", b);
        text += part;
    }
    return text;
}

std::string ClientScenario()
{
    std::string s = "node 5 name \"Data node\"\nnode 5 status 0x05\n";
    char line[64];
    for (size_t i = 0; i < sizeof kSizes / sizeof kSizes[0]; ++i)
    {
        snprintf(line, sizeof line, "node 5 entry 0x%04X 0 bytes ", unsigned(kReadBase + i));
        s += line + HexWords(Pattern(kSizes[i], uint8_t(i + 1))) + "\n";
    }
    snprintf(line, sizeof line, "node 5 entry 0x%04X 0 bytes ", unsigned(kWritable));
    s += line + HexWords(Bytes(kLargest, 0)) + "\n";
    return s;
}

double Now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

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

class SdoOverLinkTest : public ::testing::Test
{
protected:
    void Open(const std::string& scenario)
    {
        completions.clear();
        ASSERT_TRUE(sim.Start(scenario)) << sim.Errors();
        ASSERT_TRUE(link.Connect(sim.Port().c_str(), 921600));
        link.RegisterSDORequestCallbacks(&OnComplete);
    }

    // Runs the link until the transfer has ended; its status, 0 when it
    // did not end within the time.
    uint32_t Finish(double seconds = 10)
    {
        double end = Now() + seconds;
        while (completions.empty() && Now() < end)
            link.Process();
        if (completions.size() != 1)
            return 0;
        EXPECT_EQ(completions[0].channel, kNode);
        uint32_t status = completions[0].status;
        completions.clear();
        return status;
    }

    // Reads the object into a buffer of the given capacity; the bytes the
    // read delivered stand at the front, the rest keeps its filler.
    Bytes Read(uint16_t index, size_t capacity, uint32_t* status)
    {
        Bytes buffer(capacity + 1, 0xEE);
        unsigned long length = capacity;
        EXPECT_EQ(link.ReadRemoteODExtended(kNode, index, 0, &length, buffer.data()), 0u);
        *status = Finish();
        EXPECT_EQ(buffer[capacity], 0xEE) << "written beyond the buffer";
        buffer.pop_back();
        return buffer;
    }

    // Command bytes of the client's initiate requests for the object, in
    // the order the device received them.
    std::vector<std::string> Initiates(uint16_t index)
    {
        static const char* const kInitiates[] = {"21", "23", "27", "2B", "2F", "40", "A0", "C2"};
        char address[16];
        snprintf(address, sizeof address, " %02X %02X 00", index & 0xFF, index >> 8);
        std::vector<std::string> commands;
        for (const std::string& payload : e2e::TracePayloads(sim.Trace(), "H>D", 'C'))
        {
            std::string command = payload.substr(6, 2);
            if (payload.compare(8, 9, address) != 0)
                continue;
            for (const char* initiate : kInitiates)
            {
                if (command == initiate)
                    commands.push_back(command);
            }
        }
        return commands;
    }

    e2e::Sim sim;
    SerialProtocol link;
};

// ---- Client -----------------------------------------------------------------

TEST_F(SdoOverLinkTest, ClientReadsObjectsOfEverySizeIntact)
{
    Open(ClientScenario());
    for (size_t i = 0; i < sizeof kSizes / sizeof kSizes[0]; ++i)
    {
        size_t n = kSizes[i];
        SCOPED_TRACE(n);
        uint32_t status = 0;
        Bytes got = Read(static_cast<uint16_t>(kReadBase + i), n, &status);
        EXPECT_EQ(status, 1u);
        EXPECT_EQ(link.GetRemoteODExtendedLength(kNode), n);
        EXPECT_EQ(HexWords(got), HexWords(Pattern(n, uint8_t(i + 1))));
    }
    // Normal uploads below 29 bytes of buffer, block uploads from there on.
    for (size_t i = 0; i < sizeof kSizes / sizeof kSizes[0]; ++i)
    {
        EXPECT_EQ(Initiates(static_cast<uint16_t>(kReadBase + i)),
                  (std::vector<std::string>{kSizes[i] < 29 ? "40" : "A0"}))
            << kSizes[i];
    }
}

TEST_F(SdoOverLinkTest, ClientReadIntoALargerBufferDeliversTheObject)
{
    Open(ClientScenario());
    uint32_t status = 0;
    Bytes got = Read(kReadBase + 3, 64, &status); // 5 bytes, asked for with a block upload
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(link.GetRemoteODExtendedLength(kNode), 5u);
    Bytes expected = Pattern(5, 4);
    expected.resize(64, 0xEE);
    EXPECT_EQ(HexWords(got), HexWords(expected));
}

TEST_F(SdoOverLinkTest, ClientWritesOfEverySizeReadBackIntact)
{
    Open(ClientScenario());
    for (size_t n : kSizes)
    {
        SCOPED_TRACE(n);
        Bytes data = Pattern(n, uint8_t(n));
        ASSERT_EQ(link.WriteRemoteODExtended(kNode, kWritable, 0, n, data.data()), 0u);
        EXPECT_EQ(Finish(), 1u);
        uint32_t status = 0;
        Bytes back = Read(kWritable, n, &status);
        EXPECT_EQ(status, 1u);
        EXPECT_EQ(HexWords(back), HexWords(data));
    }
    // The protocol chosen by size: expedited for 1 to 4 bytes, segmented for
    // 0 and 5 to 28, block from 29.
    // Each write is followed by its read-back.
    EXPECT_EQ(Initiates(kWritable),
              (std::vector<std::string>{"21", "40", "2F", "40", "23", "40", "21", "40", "21", "40",
                                        "21", "40", "21", "40", "C2", "A0", "C2", "A0"}));
}

TEST_F(SdoOverLinkTest, ClientReportsTheServersRefusal)
{
    Open(ClientScenario());
    uint8_t buffer[8];
    unsigned long length = sizeof buffer;
    ASSERT_EQ(link.ReadRemoteODExtended(kNode, 0x3000, 0, &length, buffer), 0u);
    EXPECT_EQ(Finish(), 128u); // the object does not exist: the server aborts
}

// ---- Server -----------------------------------------------------------------

// The application of the server test: uploads of ten bytes, downloads into a
// buffer of four.
uint8_t uploadData[10] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9};
uint8_t downloadBuffer[4];
Bytes downloaded;
std::vector<int> dataCalls; // remaining count of every hand-over

uint8_t StartUpload(uint8_t, uint16_t, uint8_t, uint32_t* size, uint32_t* length, uint8_t** chunk)
{
    *size = sizeof uploadData;
    *length = sizeof uploadData;
    *chunk = uploadData;
    return 1;
}

uint8_t StartDownload(uint8_t, uint16_t, uint8_t, uint32_t* size, uint32_t* capacity,
                      uint8_t** buffer)
{
    *size = 100;
    *capacity = sizeof downloadBuffer;
    *buffer = downloadBuffer;
    return 1;
}

void TakeDownload(uint8_t, uint16_t, uint8_t, uint32_t count, uint32_t remaining)
{
    downloaded.insert(downloaded.end(), downloadBuffer, downloadBuffer + count);
    dataCalls.push_back(static_cast<int>(remaining));
}

TEST_F(SdoOverLinkTest, ServerAnswersTheDevicesRequests)
{
    Open("at 100 packet 46 03 40 45 23 06 00 00 00 00\n"
         "at 150 packet 46 03 60 00 00 00 00 00 00 00\n"
         "at 200 packet 46 03 70 00 00 00 00 00 00 00\n"
         "at 250 packet 46 07 21 45 23 06 0A 00 00 00\n"
         "at 300 packet 46 07 00 01 02 03 04 05 06 07\n"
         "at 350 packet 46 07 19 08 09 0A 00 00 00 00\n"
         "at 400 packet 46 02 23 45 23 06 11 22 33 44\n"
         "at 450 packet 46 02 E0 45 23 06 00 00 00 00\n"
         "at 500 packet 46 09 40 45 23 06 00 00 00 00\n");
    downloaded.clear();
    dataCalls.clear();
    link.RegisterReadCallbacks(&StartUpload, nullptr);
    link.RegisterWriteCallbacks(&StartDownload, &TakeDownload);
    double end = Now() + 1.2;
    while (Now() < end)
        link.Process();

    EXPECT_EQ(e2e::TracePayloads(sim.Trace(), "H>D", 'G'), (std::vector<std::string>{
                                                               "47 03 00 40 45 23 06 0A 00 00 00",
                                                               "47 03 00 00 B0 B1 B2 B3 B4 B5 B6",
                                                               "47 03 01 19 B7 B8 B9 00 00 00 00",
                                                               "47 07 00 60 45 23 06 00 00 00 00",
                                                               "47 07 00 20 00 00 00 00 00 00 00",
                                                               "47 07 00 30 00 00 00 00 00 00 00",
                                                               "47 02 00 60 45 23 06 00 00 00 00",
                                                               "47 02 01 80 45 23 06 01 00 04 05",
                                                               "47 09 00 40 45 23 06 0A 00 00 00",
                                                           }));
    EXPECT_EQ(HexWords(downloaded), "0102030405060708090A11223344");
    EXPECT_EQ(dataCalls, (std::vector<int>{6, 2, 0, 0}));
}
} // namespace
