// SPDX-License-Identifier: Apache-2.0
// What the updater's executer refuses before it talks to a device.
#include <gtest/gtest.h>

#include "updater/Executer.h"

namespace
{

TEST(UpdaterExecuter, OnlyProgramsOneAndTwoCanBeWritten)
{
    uint8_t image[4] = {1, 2, 3, 4};
    for (int program : {0, 3, -1})
    {
        SCOPED_TRACE(program);
        Executer executer; // no connection: the refusal comes first
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        executer.WriteBinaryData(program, image, sizeof image);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Invalid program number " +
                                                              std::to_string(program) +
                                                              " for writing to VORA device\n");
    }
}

} // namespace
