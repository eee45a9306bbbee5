// SPDX-License-Identifier: Apache-2.0
// What the executer makes of single data-change notifications, and how the
// interrupt reaches every executer, without any device.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool/Executer.h"

namespace
{
// Calls the executer's static handlers directly with made-up notifications and checks their
// effect. The handlers get their executer as the last argument, as a callback's context, so a
// local one is enough. Printed captures the line NewDataHandler writes, while the watcher test
// reads nodeStates after WatchNodeStatusHandler. The interrupt test differs: its handler takes
// just the signal number and finds its executers through the shared Executer::Instances list.
typedef std::vector<uint8_t> Bytes;

struct Notification
{
    uint8_t node;
    int index;
    uint8_t subIndex;
    Bytes data;
};

// Capture starts after the executer is built, so only the handler's own output is returned. Each
// capture must be fetched before the next begins, as googletest allows one at a time.
std::string Printed(const Notification& n)
{
    Executer executer;
    Bytes data = n.data;
    testing::internal::CaptureStdout();
    Executer::NewDataHandler(n.node, n.index, n.subIndex, data.size(), data.data(), &executer);
    return testing::internal::GetCapturedStdout();
}

TEST(ProcessDataLine, NodeInDecimalIndexAndBytesInFixedHex)
{
    const struct
    {
        Notification notification;
        const char* line;
    } cases[] = {
        {{5, 0x6000, 0x01, {0x12, 0x34}}, "{5:6000,01; 12 34}\n"},
        {{7, 0x5F04, 0x07, {}}, "{7:5F04,07;}\n"},
        {{10, 0x1A00, 0xFF, {0x00}}, "{10:1A00,FF; 00}\n"},
        {{127, 0x0001, 0x00, {0xAB, 0xCD, 0xEF}}, "{127:0001,00; AB CD EF}\n"},
        {{0, 0xFFFF, 0x10, Bytes(30, 0x5A)},
         "{0:FFFF,10; 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A "
         "5A 5A 5A 5A 5A}\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.line, Printed(c.notification));
    }
}

// The rescan's watcher keeps only single-byte statuses of 0x5F04 entries,
// filed under the notifying node.
TEST(NodeStatusWatcher, RecordsOnlyOneByteNodeStatuses)
{
    const struct
    {
        Notification notification;
        int changedNode; // 0: nothing changes
    } cases[] = {
        {{3, 0x5F04, 3, {0x9F}}, 3},       {{1, 0x5F04, 9, {0xA0}}, 1},
        {{127, 0x5F04, 127, {0xA8}}, 127}, {{3, 0x5F04, 3, {0x9F, 0x00}}, 0},
        {{3, 0x5F04, 3, {}}, 0},           {{3, 0x5F04, 0, {0x9F}}, 0},
        {{3, 0x5F05, 3, {0x9F}}, 0},       {{3, 0x6000, 1, {0x9F}}, 0},
        {{0, 0x5F04, 1, {0x9F}}, 0},       {{128, 0x5F04, 1, {0x9F}}, 0},
        {{255, 0x5F04, 1, {0x9F}}, 0},
    };
    for (const auto& c : cases)
    {
        // A new executer per row starts with every state at 0, so a value from an earlier row
        // cannot hide a failure.
        Executer executer;
        Bytes data = c.notification.data;
        Executer::WatchNodeStatusHandler(c.notification.node, c.notification.index,
                                         c.notification.subIndex, data.size(), data.data(),
                                         &executer);
        // Every node is checked, not just the expected one, to catch a status filed in the wrong
        // place. Node n lives at nodeStates[n - 1]; data[0] is read only for a matching node, so
        // rows with empty data never reach it.
        for (unsigned node = 1; node <= Executer::MaxNodes; ++node)
        {
            const uint8_t expected =
                static_cast<int>(node) == c.changedNode ? c.notification.data[0] : 0;
            ASSERT_EQ(expected, executer.nodeStates[node - 1])
                << "node " << node << " after a notification from node "
                << int(c.notification.node);
        }
    }
}

TEST(Interrupt, StopsTheMonitorOfEveryLiveExecuter)
{
    Executer* first = new Executer();
    Executer* second = new Executer();
    EXPECT_EQ(1, first->monitoring);
    EXPECT_EQ(1, second->monitoring);
    // The exact count holds because the executers of other tests are locals and have left the list
    // by now.
    ASSERT_EQ(2u, Executer::Instances.size());

    // Called as a plain function; no signal is raised, so the test process keeps its own handling
    // of SIGINT.
    Executer::CallMonitorInterruptHandlers(SIGINT);
    EXPECT_EQ(0, first->monitoring);
    EXPECT_EQ(0, second->monitoring);

    // A destroyed executer leaves the list; the others stay reachable.
    delete first;
    EXPECT_EQ(std::vector<Executer*>{second}, Executer::Instances);
    // Set back to 1 because the first call already cleared it; otherwise the next check would pass
    // without the handler doing anything.
    second->monitoring = 1;
    Executer::CallMonitorInterruptHandlers(SIGINT);
    EXPECT_EQ(0, second->monitoring);
    delete second;
    EXPECT_TRUE(Executer::Instances.empty());
}
} // namespace
