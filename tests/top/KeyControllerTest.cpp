// SPDX-License-Identifier: Apache-2.0
// Keys to actions, the filter's line editor, and the rescan followed step by
// step with its time limits.
#include "top/KeyController.h"
#include "top/RescanJob.h"

#include <curses.h>
#include <gtest/gtest.h>

namespace
{

// Feeds keys to KeyController and status codes to RescanJob, and checks the action or outcome each
// call returns. The controller takes the key together with a flag telling whether the panel is
// open, and remembers between calls whether a filter is being typed. The job is begun for one node
// at a given time and then driven by OnStatus and Poll. Each call is handed its time as an
// argument, so the limits are tested without waiting.
TEST(Keys, EachKeyHasItsAction)
{
    struct Case
    {
        int key;
        TopAction action;
    };
    const Case cases[] = {
        {'q', ACTION_QUIT},
        {'s', ACTION_START_NODE},
        {'p', ACTION_PREOPERATIONAL_NODE},
        {'r', ACTION_RESET_NODE},
        {'S', ACTION_START_ALL},
        {'P', ACTION_PREOPERATIONAL_ALL},
        {'R', ACTION_RESCAN_NODE},
        {KEY_UP, ACTION_SELECT_UP},
        {KEY_DOWN, ACTION_SELECT_DOWN},
        {KEY_NPAGE, ACTION_SELECT_PAGE_DOWN},
        {'\r', ACTION_SHOW_PDOS},
        {'\n', ACTION_SHOW_PDOS},
        {KEY_RESIZE, ACTION_RESIZE},
        {'x', ACTION_NONE},
        {'Q', ACTION_NONE},
    };
    for (const Case& c : cases)
    {
        // A fresh controller for each key keeps state left by one case from changing the next.
        KeyController keys;
        EXPECT_EQ(c.action, keys.HandleKey(c.key, false)) << c.key;
    }
}

TEST(Keys, TheOpenPanelClosesWithEnterOrEscapeAndQStillQuits)
{
    KeyController keys;
    // The same key opens the panel when the flag is false, so the flag alone decides between
    // showing and closing.
    EXPECT_EQ(ACTION_CLOSE_PANEL, keys.HandleKey('\r', true));
    // 27 is the code of the Escape key.
    EXPECT_EQ(ACTION_CLOSE_PANEL, keys.HandleKey(27, true));
    EXPECT_EQ(ACTION_QUIT, keys.HandleKey('q', true));
    // The selection keys scroll the panel instead.
    EXPECT_EQ(ACTION_PANEL_DOWN, keys.HandleKey(KEY_DOWN, true));
    EXPECT_EQ(ACTION_PANEL_UP, keys.HandleKey(KEY_UP, true));
    EXPECT_EQ(ACTION_PANEL_PAGE_DOWN, keys.HandleKey(KEY_NPAGE, true));
    EXPECT_EQ(ACTION_PANEL_PAGE_UP, keys.HandleKey(KEY_PPAGE, true));
    EXPECT_EQ(ACTION_START_NODE, keys.HandleKey('s', true));
}

TEST(Keys, TheFilterIsTypedEditedAndAppliedOrLeft)
{
    KeyController keys;
    EXPECT_EQ(ACTION_EDIT_FILTER, keys.HandleKey('/', false));
    EXPECT_TRUE(keys.EditingFilter());
    // While typing, the action keys are text.
    for (int key : {'0', 'x', '6', '0', '0', '1', 'q'})
        EXPECT_EQ(ACTION_NONE, keys.HandleKey(key, false));
    // The text is "0x6001q" at this point. KEY_BACKSPACE removes the q and 127, the other code
    // terminals send for that key, removes the 1. KEY_UP adds nothing, which leaves "0x600".
    EXPECT_EQ(ACTION_NONE, keys.HandleKey(KEY_BACKSPACE, false));
    EXPECT_EQ(ACTION_NONE, keys.HandleKey(127, false));
    EXPECT_EQ(ACTION_NONE, keys.HandleKey(KEY_UP, false));
    EXPECT_EQ("0x600", keys.FilterText());
    EXPECT_EQ(ACTION_NONE, keys.HandleKey('0', false));
    EXPECT_EQ(ACTION_APPLY_FILTER, keys.HandleKey('\r', false));
    EXPECT_FALSE(keys.EditingFilter());
    EXPECT_EQ("0x6000", keys.FilterText());

    // Opening the filter again starts with an empty text, not with the one applied before.
    EXPECT_EQ(ACTION_EDIT_FILTER, keys.HandleKey('/', false));
    EXPECT_EQ("", keys.FilterText());
    keys.HandleKey('3', false);
    // Escape leaves the editor without ACTION_APPLY_FILTER, so the caller is not told to apply the
    // "3".
    EXPECT_EQ(ACTION_NONE, keys.HandleKey(27, false));
    EXPECT_FALSE(keys.EditingFilter());
    // With editing over, q is a command again and no longer text.
    EXPECT_EQ(ACTION_QUIT, keys.HandleKey('q', false));
}

TEST(Keys, TheListShowsEveryLabelledKey)
{
    // The text is compared whole, including the two spaces between entries, so a new or renamed
    // label must be entered here too.
    EXPECT_EQ("q quit  s start  p pre-op  r reset  S start all  P pre-op all  R rescan  "
              "Up/Down select  Enter PDOs  / filter",
              KeyController::KeyList());
}

const uint8_t Started = 0x9F;
const uint8_t Completed = 0xA0;
const uint8_t Aborted = 0xA8;

TEST(Rescan, StartThenCompletion)
{
    RescanJob job;
    EXPECT_FALSE(job.Active());
    job.Begin(3, 1000);
    EXPECT_TRUE(job.Active());
    // Statuses that do not concern the job return RESCAN_RUNNING and leave it waiting for its
    // start.
    EXPECT_EQ(RESCAN_RUNNING, job.OnStatus(4, Started, 1010)); // another node
    EXPECT_EQ(RESCAN_RUNNING, job.OnStatus(3, 0x05, 1015));    // not a scan code
    EXPECT_EQ(RESCAN_STARTED, job.OnStatus(3, Started, 1020));
    // The limit runs from the start status at 1020, so only 18980 of the 20000 have passed.
    EXPECT_EQ(RESCAN_RUNNING, job.Poll(20000));
    EXPECT_EQ(RESCAN_COMPLETED, job.OnStatus(3, Completed, 1120));
    EXPECT_FALSE(job.Active());
    // RESCAN_RUNNING is also the answer once the job is over, so only Active() tells whether a
    // rescan is still in progress.
    EXPECT_EQ(RESCAN_RUNNING, job.OnStatus(3, Aborted, 1130)); // over
}

TEST(Rescan, AbortsAndTimeLimits)
{
    struct Case
    {
        const char* name;
        uint8_t first; // 0: none
        uint64_t firstAt;
        uint8_t second; // 0: none
        uint64_t secondAt;
        uint64_t pollAt;
        RescanOutcome outcome;
    };
    // Both limits are 20000 and take effect when exactly reached: 19999 is still running, 20000 is
    // not. The second limit counts from the start status, so a start at 30 times out at 20030. A
    // start status arriving at 20000 no longer counts as a start.
    const Case cases[] = {
        {"abort before the start", Aborted, 30, 0, 0, 40, RESCAN_FAILED_TO_START},
        {"abort after the start", Started, 30, Aborted, 50, 60, RESCAN_FAILED},
        {"no start", 0, 0, 0, 0, 20000, RESCAN_START_TIMED_OUT},
        {"just before the start limit", 0, 0, 0, 0, 19999, RESCAN_RUNNING},
        {"no end", Started, 30, 0, 0, 20030, RESCAN_END_TIMED_OUT},
        {"a start too late", Started, 20000, 0, 0, 20001, RESCAN_START_TIMED_OUT},
    };
    for (const Case& c : cases)
    {
        RescanJob job;
        job.Begin(5, 0);
        RescanOutcome outcome = RESCAN_RUNNING;
        if (c.first)
            outcome = job.OnStatus(5, c.first, c.firstAt);
        if (c.second && outcome != RESCAN_START_TIMED_OUT)
            outcome = job.OnStatus(5, c.second, c.secondAt);
        // Poll is asked only while no final outcome exists, so that it cannot overwrite an abort
        // already reported.
        if (outcome == RESCAN_RUNNING || outcome == RESCAN_STARTED)
            outcome = job.Poll(c.pollAt);
        EXPECT_EQ(c.outcome, outcome) << c.name;
        // Every final outcome, failure or time-out, must also end the job.
        EXPECT_EQ(c.outcome == RESCAN_RUNNING, job.Active()) << c.name;
    }
}

} // namespace
