// SPDX-License-Identifier: Apache-2.0
// A flash against a device that answers out of step: twice, late, behind
// another answer, without echoing its requests, slowly. Every run ends with
// what the device really did on screen: "Update completed." only when the
// simulator holds the whole image and runs it, otherwise a failure line
// that names the step the device refused (with its own offset and node
// error) or says that an answer came which no request waited for, and
// status 1. The simulator's image file shows what the device holds.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/E2eHarness.h"
#include "tests/updater_e2e/UpdaterSession.h"

namespace
{
using updater_e2e::Entry;
using updater_e2e::ImageBytes;
using updater_e2e::UpdaterSession;

// 11 pieces: ten of 31 bytes, then 5; piece k (from 1) at offset 31 * (k - 1).
const size_t kImageSize = 315;
// A device that does not echo its requests' addresses and answers each
// packet 30 ms late.
const char kSlowNonEchoing[] = "device echo no\nlink slow 30\n";

struct InStepCase
{
    const char* name;
    std::string scenario;
    std::string programming; // from "Erasing flash..." on
    std::string err;
    int status;
    size_t held;             // bytes of the image the device holds afterwards
    std::string beforeEntry; // printed before the bootloader entry
};

void PrintTo(const InStepCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string Refused(const std::string& line, const char* nodeError)
{
    return line + "ERROR: Node error: " + nodeError + "\n";
}

std::string EmptyPackets(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "Packet with no data! \n";
    return lines;
}

const InStepCase kCases[] = {
    // The acknowledgement of piece 2 comes twice, the copy 20 ms late, after
    // piece 3 was sent; the device refuses piece 3. The copy stood in for
    // piece 3's answer, and the refusal behind it is thrown away: piece 3 is
    // the one refused, with the device's code.
    {"AcknowledgedTwiceLateThenRefused",
     "fault piece 2 twice late 20\nfault piece 3 error 0x0800\n",
     "Erasing flash...done.\nProgramming.\n",
     Refused("ERROR: Failed to program at offset 0x0000003E: 0x00001000\n", "0x0800"), 1, 93, ""},
    // On a slow device that does not echo, the copy of piece 3's
    // acknowledgement answers piece 4, which the device refuses: piece 4 is
    // reported at its own offset.
    {"RefusedPieceOnASlowNonEchoingDeviceHasItsOwnOffset",
     std::string(kSlowNonEchoing) + "fault piece 3 twice late\nfault piece 4 error 0x0800\n",
     "Erasing flash...done.\nProgramming.\n",
     Refused("ERROR: Failed to program at offset 0x0000005D: 0x00001000\n", "0x0800"), 1, 124, ""},
    // The last piece's copy answers the verification, which the device
    // refuses: the verification is blamed, and the start is never sent.
    {"RefusedVerificationIsNotTakenForTheStart",
     std::string(kSlowNonEchoing) + "fault piece 11 twice late\nbootloader.fault.verify = 0x0800\n",
     "Erasing flash...done.\nProgramming.done.\n",
     Refused("ERROR: Verification failed: 0x00001000\n", "0x0800"), 1, kImageSize, ""},
    // The verification's copy answers the start, which the device refuses:
    // the run does not end in "Update completed.".
    {"RefusedStartIsNotHiddenByTheVerificationsCopy",
     std::string(kSlowNonEchoing) +
         "fault local 0x1F51 1 write twice late from 3 times 1\nbootloader.fault.start = 0x0800\n",
     "Erasing flash...done.\nProgramming.done.\n",
     Refused("ERROR: Failed to start application: 0x00001000\n", "0x0800"), 1, kImageSize, ""},
    // Answered twice at once: the second answer is one no request waited
    // for; the flash ends there.
    {"PieceAnsweredTwice", "fault piece 6 twice\n", "Erasing flash...done.\nProgramming.\n",
     "ERROR: Out of step with the device after the piece at offset 0x0000009B: it sent an answer "
     "that no request waited for\n",
     1, 217, ""},
    // The last piece's copy comes behind the verification's request; its
    // address is not the verification's, so it is thrown away, and the
    // flash ends before the start.
    {"LastPieceAnsweredTwiceLate", "fault piece 11 twice late\n",
     "Erasing flash...done.\nProgramming.done.\n",
     "ERROR: Out of step with the device after the piece at offset 0x00000136: it sent an "
     "answer that no request waited for\n",
     1, kImageSize, ""},
    // The start is answered twice: the second comes in the silence after it.
    {"StartAnsweredTwice", "fault local 0x1F51 1 write twice from 4 times 1\n",
     "Erasing flash...done.\nProgramming.done.\n",
     "ERROR: Out of step with the device after the start: it sent an answer that no request "
     "waited for\n",
     1, kImageSize, ""},
    // The receiver's own line ends the programming line first, one empty
    // packet after each piece; the line goes on below them. (The unlock is
    // a write to the same entry.)
    {"EmptyPacketsDuringTheFlash", "on write 0x1F50 1 packet\n",
     "Erasing flash...done.\nProgramming.\n" + EmptyPackets(11) + "Programming.done.\n" +
         "Update completed.\n",
     "", 0, kImageSize, "Packet with no data! \n"},
    // A slow device that does not echo, in step: the flash completes.
    {"SlowNonEchoingDeviceInStep", kSlowNonEchoing,
     "Erasing flash...done.\nProgramming.done.\nUpdate completed.\n", "", 0, kImageSize, ""},
};

class UpdaterInStep : public testing::TestWithParam<InStepCase>
{
};

TEST_P(UpdaterInStep, EndsWithWhatTheDeviceDid)
{
    const InStepCase& c = GetParam();
    UpdaterSession session;
    ASSERT_TRUE(session.Start(c.scenario));
    const std::string image = ImageBytes(kImageSize);
    const std::string path = session.Image("image.bin", image);
    const e2e::RunResult run = session.Run({"-f", path}, 60);
    EXPECT_TRUE(e2e::Matches(run,
                             {session.Framed("Firmware file to write: " + path + "\n" +
                                             c.beforeEntry + Entry() + c.programming),
                              c.err, c.status},
                             session.sim.Port()));
    const std::string held = updater_e2e::ReadFile(session.sim.ImageFile(1));
    EXPECT_EQ(c.held, held.size());
    if (c.status == 0)
    {
        EXPECT_TRUE(held == image) << "the device holds another image";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, UpdaterInStep, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<InStepCase>& param)
                         { return std::string(param.param.name); });

// The configuration step confirms only what the device took: a write
// answered twice, or answered with the late copy of the read before it,
// confirms nothing and fails the run.
TEST(UpdaterInStepConfig, NoConfirmationOutOfStep)
{
    const struct
    {
        const char* fault;
        std::string err;
    } cases[] = {
        {"fault local 0x5FFB 0xB1 write twice",
         "ERROR: Out of step with the device after writing the configuration: it sent an answer "
         "that no request waited for\n"},
        // The read's copy carries the read's type and address: the link
        // drops it as another request's answer, and the updater sees it.
        {"fault local 0x5FFB 0xB1 read twice late",
         "ERROR: Out of step with the device after reading the stored configuration: it sent an "
         "answer that no request waited for\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        UpdaterSession session;
        ASSERT_TRUE(session.Start(std::string(c.fault) + "\n"));
        const e2e::RunResult run = session.Run({"-n", "5"});
        EXPECT_TRUE(e2e::Matches(run,
                                 {session.Framed("Set configuration...\n" + Entry()), c.err, 1},
                                 session.sim.Port()));
        EXPECT_EQ(session.RequestsTo("57 51 1F 01 01").size(), 0u) << "stays in the bootloader";
    }
}
} // namespace
