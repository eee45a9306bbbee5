// SPDX-License-Identifier: Apache-2.0
// Running out of memory anywhere in a parse: every allocation is refused in
// turn. The parse either completes with every command, or fails and says so;
// it never crashes, never loses a command silently and never leaks (the
// sanitizer build checks the last two at exit).
#include <gtest/gtest.h>

#include "tests/common/CommandLineRun.h"
#include "tests/dropt/FailingAlloc.h"
#include "tool/CommandLine.h"

namespace
{

std::vector<COMMANDS> Commands(const CommandLine& line)
{
    std::vector<COMMANDS> commands;
    for (const _command* r = line.commandListHead; r != nullptr; r = r->next)
    {
        commands.push_back(r->command);
    }
    return commands;
}

TEST(CommandLineOutOfMemory, EachAllocationRefusedInTurn)
{
    ScratchFolder folder;
    const std::string file = folder.Write("commands", "# the port\n-p /dev/ttyS1\n--reset -s\n");
    const std::vector<COMMANDS> all = {CMD_INFO, CMD_NMT, CMD_RESET, CMD_NODE_STATUS};

    bool refusedAny = true;
    for (int k = 1; refusedAny; ++k)
    {
        SCOPED_TRACE(k);
        CommandLine line;
        ArgumentVector args("VORA", {"-i", "-c", file, "--nmt", "all,op"});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool result = false;
        {
            failing_alloc::Scope scope(k);
            result = line.Parse(args.argc(), args.argv());
            refusedAny = scope.Failed() > 0;
        }
        fflush(stdout);
        fflush(stderr);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();

        if (result)
        {
            EXPECT_EQ(Commands(line), all);
            EXPECT_STREQ(line.portName, "/dev/ttyS1");
            EXPECT_EQ(err, "");
        }
        else
        {
            EXPECT_TRUE(refusedAny);
            // Only a context that could not be created fails without a word.
            EXPECT_TRUE(err.empty() || err.compare(0, 6, "ERROR:") == 0) << err;
            EXPECT_EQ(out, "");
        }
        ASSERT_LT(k, 1000) << "the parse never got through";
    }
}

} // namespace
