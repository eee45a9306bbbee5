// SPDX-License-Identifier: Apache-2.0
// The model of the live view fed as the link feeds it: status and process
// data notifications, reads, time.
#include "top/NetworkModel.h"
#include "top/TableCells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Checks a table model of bus nodes without a device or a screen. The fixture starts the model at
// time 0, the tests push bytes with explicit times into it, and the results are read back as
// formatted cells, pane lines or counters. Times are arguments, not clock readings, so ages and
// rates come out exact. Status bytes and process data enter through the same notification call,
// and the model has to tell them apart. The formatting and parsing functions are compared with
// literal texts.
const uint8_t Operational = 0x05;
// The same number as the device's node ID in the fixture; here it is a status byte.
const uint8_t PreOperational = 0x7F;
const uint8_t NotSeen = 0xFF;
const uint8_t HeartbeatLost = 0x91;

class Model : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model.Start(0);
        // With its own ID known, the model can leave node 0x7F out of the identity reads.
        model.device.nodeIdKnown = true;
        model.device.nodeId = 0x7F;
        model.SetNodeCount(8);
    }

    // A status has one form: index 0x5F04, the node as subindex, one byte. With subindex 0 or two
    // bytes the model files it as process data.
    void Status(uint8_t node, uint8_t status, uint64_t at)
    {
        const uint8_t data[] = {status};
        model.OnNotification(node, 0x5F04, node, 1, data, at);
    }

    // The bytes live only for this call, yet tests read them back later through Cell, so the model
    // has to keep its own copy.
    void Data(uint8_t node, int index, uint8_t sub, std::vector<uint8_t> bytes, uint64_t at)
    {
        model.OnNotification(node, index, sub, bytes.size(), bytes.data(), at);
    }

    std::string Cell(unsigned node, TableColumn column, uint64_t now)
    {
        char text[128];
        FormatCell(model, node, column, now, text, sizeof text);
        return text;
    }

    // Writes each change as node:index,subindex/length, newest first: four bytes from node 3 at
    // 0x606C give "3:606C,00/4". The data bytes are left out.
    std::vector<std::string> Pane(const ChangeFilter& filter, unsigned max = 10)
    {
        // Up to max pointers are written here, so max must not exceed TOP_CHANGE_HISTORY.
        const DataChange* changes[TOP_CHANGE_HISTORY];
        const unsigned count = model.CollectChanges(filter, changes, max);
        std::vector<std::string> lines;
        for (unsigned i = 0; i < count; ++i)
        {
            char text[32];
            snprintf(text, sizeof text, "%u:%04X,%02X/%u", changes[i]->node, changes[i]->index,
                     changes[i]->subIndex, changes[i]->length);
            lines.push_back(text);
        }
        return lines;
    }

    // Calling this changes the model: the nodes returned count as read, so a second call gives
    // only those wanted since.
    std::vector<unsigned> Wanted()
    {
        // The background reader takes the lowest wanted node and answers it.
        std::vector<unsigned> nodes;
        uint8_t node;
        while (model.NextIdentityWanted(node))
        {
            nodes.push_back(node);
            // These values come back in the cells as "Beckhoff Automation GmbH", "00001234" and
            // "00010000".
            model.SetIdentity(node, true, 2, 0x1234, 0x10000);
        }
        return nodes;
    }

    NetworkModel model;
    const ChangeFilter all = {FILTER_NONE, 0};
};

TEST_F(Model, StatusNotificationsFillTheRowsAndTheirTimes)
{
    model.SetStatus(2, Operational, 0);
    model.SetStatus(3, NotSeen, 0);
    Status(3, PreOperational, 4000);
    Status(2, Operational, 5000); // the same status again: no change

    EXPECT_EQ("Operational", Cell(2, COLUMN_STATE, 65000));
    // 65000 - 0 ms is 65 s: the repeated status at 5000 did not restart the time. Node 3 did
    // change, at 4000, which leaves 61 s.
    EXPECT_EQ("1m05s", Cell(2, COLUMN_SINCE, 65000));
    EXPECT_EQ("Pre-operational", Cell(3, COLUMN_STATE, 65000));
    EXPECT_EQ("1m01s", Cell(3, COLUMN_SINCE, 65000));
    model.SetStatus(5, NotSeen, 0);
    EXPECT_EQ("not seen", Cell(5, COLUMN_STATE, 0));
    EXPECT_EQ("?", Cell(4, COLUMN_STATE, 0)); // never read, never notified
    EXPECT_EQ("   2", Cell(2, COLUMN_NODE, 0));
    // The two notifications count, the repeated status of node 2 included; the reads through
    // SetStatus add nothing.
    EXPECT_EQ(2u, model.Row(3).statusEvents + model.Row(2).statusEvents);
}

TEST_F(Model, NotificationsOutsideTheTableOrMalformedAreNotStatus)
{
    Status(9, Operational, 0); // beyond the nodes supported
    const uint8_t two[] = {Operational, 0};
    model.OnNotification(2, 0x5F04, 2, 2, two, 0); // two bytes: process data
    // The length of 1 passes only the first byte, so subindex 0 is all that sets this apart from a
    // valid status.
    model.OnNotification(2, 0x5F04, 0, 1, two, 0); // sub 0: process data
    EXPECT_FALSE(model.Row(2).statusKnown);
    EXPECT_FALSE(model.Row(9).statusKnown);
    EXPECT_EQ((std::vector<std::string>{"2:5F04,00/1", "2:5F04,02/2"}), Pane(all));
    // The total covers every notification, even the one for node 9, which changed no row.
    EXPECT_EQ(3u, model.NotificationCount());
}

TEST_F(Model, ProcessDataGiveTheLastValueTheRateAndThePaneNewestFirst)
{
    Data(3, 0x606C, 0, {0x19, 0, 0, 0}, 100);
    Data(2, 0x6000, 1, {0x0F}, 200);
    Data(3, 0x606C, 0, {0x32, 0, 0, 0}, 300);
    Data(3, 0x6041, 0, {0x37, 0x02}, 900);

    EXPECT_EQ("6041,00: 37 02", Cell(3, COLUMN_LAST, 1000));
    EXPECT_EQ("6000,01: 0F", Cell(2, COLUMN_LAST, 1000));
    EXPECT_EQ("", Cell(4, COLUMN_LAST, 1000));
    // Blank for a node that never sent data. Node 3, which did send, shows 0 below once it falls
    // silent.
    EXPECT_EQ("", Cell(4, COLUMN_RATE, 1000));

    // Rates appear when the window closes, and fall back when nothing comes.
    model.Tick(999);
    EXPECT_EQ(0u, model.NotificationsPerSecond());
    // The window closes at 1000 ms, not at 999. It holds three changes of node 3 and one of node
    // 2, hence the total of 4.
    model.Tick(1000);
    EXPECT_EQ("    3", Cell(3, COLUMN_RATE, 1000));
    EXPECT_EQ("    1", Cell(2, COLUMN_RATE, 1000));
    EXPECT_EQ(4u, model.NotificationsPerSecond());
    model.Tick(2000);
    EXPECT_EQ("    0", Cell(3, COLUMN_RATE, 2000));

    EXPECT_EQ(
        (std::vector<std::string>{"3:6041,00/2", "3:606C,00/4", "2:6000,01/1", "3:606C,00/4"}),
        Pane(all));
    // A limit cuts off the older changes and keeps the newest.
    EXPECT_EQ((std::vector<std::string>{"3:6041,00/2"}), Pane(all, 1));
}

TEST_F(Model, ALateTickSpreadsTheCountOverTheWholeWindow)
{
    for (int i = 0; i < 30; ++i)
        Data(3, 0x6000, 1, {1}, 10 * i);
    // 30 changes in a window of 3000 ms give 30 * 1000 / 3000 = 10 per second, not 30.
    model.Tick(3000);
    EXPECT_EQ(10u, model.NotificationsPerSecond());
    EXPECT_EQ(10u, model.Row(3).changesPerSecond);
}

TEST_F(Model, TheFilterPicksANodeOrAnIndex)
{
    Data(3, 0x606C, 0, {1}, 0);
    Data(2, 0x6000, 1, {2}, 0);
    Data(4, 0x6000, 1, {3}, 0);
    EXPECT_EQ((std::vector<std::string>{"2:6000,01/1"}), Pane({FILTER_NODE, 2}));
    // An index matches on all nodes, and the order stays newest first.
    EXPECT_EQ((std::vector<std::string>{"4:6000,01/1", "2:6000,01/1"}),
              Pane({FILTER_INDEX, 0x6000}));
    EXPECT_TRUE(Pane({FILTER_NODE, 5}).empty());
}

TEST(ChangeFilterText, NodesIndicesAndRefusals)
{
    struct Case
    {
        const char* text;
        bool accepted;
        FilterKind kind;
        unsigned value;
    };
    // Blank text means no filter, and blanks around a number are ignored. A plain number is a node
    // from 1 to 255, a 0x number an index up to 0xFFFF. In the refused rows kind and value are
    // mere fillers and are not compared.
    const Case cases[] = {
        {"", true, FILTER_NONE, 0},
        {"  ", true, FILTER_NONE, 0},
        {"3", true, FILTER_NODE, 3},
        {" 127 ", true, FILTER_NODE, 127},
        {"255", true, FILTER_NODE, 255},
        {"0x6000", true, FILTER_INDEX, 0x6000},
        {"0X1a00", true, FILTER_INDEX, 0x1A00},
        {"0xFFFF", true, FILTER_INDEX, 0xFFFF},
        {"0", false, FILTER_NONE, 0},
        {"256", false, FILTER_NONE, 0},
        {"0x10000", false, FILTER_NONE, 0},
        {"0x", false, FILTER_NONE, 0},
        {"-3", false, FILTER_NONE, 0},
        {"3x", false, FILTER_NONE, 0},
        {"node", false, FILTER_NONE, 0},
        {"0x-1", false, FILTER_NONE, 0},
    };
    for (const Case& c : cases)
    {
        // No case yields node 99, so an accepted text must overwrite it, and a refused one must
        // leave the kind alone.
        ChangeFilter filter = {FILTER_NODE, 99};
        EXPECT_EQ(c.accepted, ParseChangeFilter(c.text, filter)) << c.text;
        if (c.accepted)
        {
            EXPECT_EQ(c.kind, filter.kind) << c.text;
            EXPECT_EQ(c.value, filter.value) << c.text;
        }
        else
        {
            EXPECT_EQ(FILTER_NODE, filter.kind) << c.text << " changed the filter";
        }
    }
}

TEST_F(Model, IdentityIsReadOncePerSightingAndNotForTheDeviceItself)
{
    model.SetStatus(2, Operational, 0);
    model.SetStatus(3, NotSeen, 0);
    model.SetStatus(0x7F, Operational, 0); // beyond the count: ignored
    // The count must cover 0x7F first; otherwise the node would be ignored for its number, and the
    // rule for the device's own ID would go untested.
    model.SetNodeCount(127);
    model.SetStatus(0x7F, Operational, 0); // the device's own ID
    EXPECT_EQ((std::vector<unsigned>{2}), Wanted());
    EXPECT_EQ("", Cell(3, COLUMN_VENDOR, 0)); // not seen: nothing to read

    Status(3, PreOperational, 10); // seen: read
    Status(3, Operational, 20);    // seen, still seen: not again
    EXPECT_EQ((std::vector<unsigned>{3}), Wanted());
    // A lost heartbeat ends the sighting but not the display: the vendor stays, and only the
    // return asks for a new read.
    Status(2, HeartbeatLost, 30); // gone: kept as it was
    EXPECT_TRUE(Wanted().empty());
    EXPECT_EQ("Beckhoff Automation GmbH", Cell(2, COLUMN_VENDOR, 30));
    Status(2, Operational, 40); // back: read again
    EXPECT_EQ((std::vector<unsigned>{2}), Wanted());
    EXPECT_EQ("00001234", Cell(2, COLUMN_PRODUCT, 40));
    EXPECT_EQ("00010000", Cell(2, COLUMN_REVISION, 40));
}

TEST_F(Model, AFailedIdentityReadIsShownAndNotRepeatedUntilTheNodeReturns)
{
    model.SetStatus(4, Operational, 0);
    uint8_t node = 0;
    ASSERT_TRUE(model.NextIdentityWanted(node));
    // Dots stand while the read is pending, a question mark once it has failed.
    EXPECT_EQ("...", Cell(4, COLUMN_VENDOR, 0));
    model.SetIdentity(node, false, 0, 0, 0);
    EXPECT_FALSE(model.NextIdentityWanted(node));
    EXPECT_EQ("?", Cell(4, COLUMN_PRODUCT, 0));
    // The node has to be gone in between: only a new sighting clears the failure and asks again.
    Status(4, NotSeen, 10);
    Status(4, Operational, 20);
    EXPECT_TRUE(model.NextIdentityWanted(node));
}

TEST_F(Model, SelectionStaysOnTheTable)
{
    EXPECT_EQ(1u, model.Selected());
    model.MoveSelection(-1);
    EXPECT_EQ(1u, model.Selected());
    model.MoveSelection(3);
    EXPECT_EQ(4u, model.Selected());
    model.MoveSelection(100);
    EXPECT_EQ(8u, model.Selected());
    // Shrinking the table pulls the selection from row 8 back to the new last row.
    model.SetNodeCount(5);
    EXPECT_EQ(5u, model.Selected());
    // Rows count from 1, so 0 means that there is no row to select.
    NetworkModel empty;
    empty.MoveSelection(1);
    EXPECT_EQ(0u, empty.Selected());
}

TEST_F(Model, ThePanelScrollsWithinItsLines)
{
    model.OpenPanel("PDOs of node 0x03");
    for (int i = 0; i < 12; ++i)
        model.AddPanelLine("line\n");
    // The line break at the end is removed when the line is added.
    EXPECT_EQ("line", model.PanelLines()[0]);
    model.ScrollPanel(-1, 5);
    EXPECT_EQ(0u, model.PanelTop());
    model.ScrollPanel(3, 5);
    EXPECT_EQ(3u, model.PanelTop());
    // The top stops at 12 - 5 = 7.
    model.ScrollPanel(100, 5);
    EXPECT_EQ(7u, model.PanelTop()); // the last 5 lines in sight
    model.ScrollPanel(1, 20);        // all lines fit
    EXPECT_EQ(0u, model.PanelTop());
    model.ClosePanel();
    EXPECT_FALSE(model.PanelOpen());
    // Opening starts afresh: the twelve old lines are gone.
    model.OpenPanel("again");
    EXPECT_EQ(0u, model.PanelTop());
    EXPECT_TRUE(model.PanelLines().empty());
}

TEST_F(Model, ALostDeviceKeepsTheState)
{
    Status(2, Operational, 0);
    Data(2, 0x6000, 1, {7}, 0);
    model.SetDeviceLost();
    EXPECT_TRUE(model.DeviceLost());
    EXPECT_EQ("Operational", Cell(2, COLUMN_STATE, 10));
    EXPECT_EQ("6000,01: 07", Cell(2, COLUMN_LAST, 10));
}

TEST_F(Model, TheHistoryKeepsTheNewestChangesAndLongDataAreCut)
{
    // Five more than the history holds, so the oldest five fall out. The index varies with i,
    // which lets the newest change be recognised at position 0.
    for (unsigned i = 0; i < TOP_CHANGE_HISTORY + 5; ++i)
        Data(3, 0x6000 + static_cast<int>(i % 16), 0, {1}, i);
    const DataChange* changes[TOP_CHANGE_HISTORY];
    EXPECT_EQ(TOP_CHANGE_HISTORY, model.CollectChanges(all, changes, TOP_CHANGE_HISTORY));
    EXPECT_EQ(0x6000 + (TOP_CHANGE_HISTORY + 4) % 16, changes[0]->index);

    std::vector<uint8_t> many(40, 0xAB);
    Data(2, 0x2000, 1, many, 0);
    // The stored length is that of the cut data, not the 40 bytes sent.
    EXPECT_EQ(TOP_MAX_DATA_BYTES, model.Row(2).last.length);
}

TEST(Since, Units)
{
    struct Case
    {
        uint64_t ms;
        const char* text;
    };
    // The cases sit on both sides of each change of unit, and the rest is dropped, not rounded:
    // 59999 ms is "59s". 900000000 ms is 10 days and 36000000 ms, so "10d10h".
    const Case cases[] = {{0, "0s"},           {59999, "59s"},       {60000, "1m00s"},
                          {3599000, "59m59s"}, {3600000, "1h00m"},   {86399000, "23h59m"},
                          {86400000, "1d00h"}, {900000000, "10d10h"}};
    for (const Case& c : cases)
    {
        char text[16];
        FormatSince(c.ms, text, sizeof text);
        EXPECT_STREQ(c.text, text) << c.ms;
    }
}

TEST_F(Model, TheHeadShowsTheDeviceAndItsSwitches)
{
    char text[256];
    model.device.stateKnown = true;
    model.device.state = Operational;
    model.device.modeKnown = true;
    model.device.mode = 0x03020201; // version 2.3, manager firmware, Tessel
    model.device.managerKnown = true;
    // Bits 1 to 4 are set, and four names come out.
    model.device.switches = 0x1E;
    model.device.nodesSupported = 8;
    FormatDeviceLine(model, text, sizeof text);
    EXPECT_STREQ("Device 0x7F  Operational  Firmware: Quillon Manager 2.3  Hardware: Tessel  "
                 "Nodes supported: 8",
                 text);
    FormatSwitchesLine(model, text, sizeof text);
    EXPECT_STREQ("Manager switches: hb-mon tpdo rpdo cache", text);

    model.device.switches = 0;
    FormatSwitchesLine(model, text, sizeof text);
    EXPECT_STREQ("Manager switches: none", text);

    // Nothing is known here, so the question marks replace the values; known switches that are all
    // off read "none" instead.
    NetworkModel unknown;
    FormatDeviceLine(unknown, text, sizeof text);
    EXPECT_STREQ("Device ?", text);
    FormatSwitchesLine(unknown, text, sizeof text);
    EXPECT_STREQ("Manager switches: ?", text);
}

} // namespace
