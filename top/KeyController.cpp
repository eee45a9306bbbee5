// SPDX-License-Identifier: Apache-2.0
#include "top/KeyController.h"

#include <curses.h>

namespace
{

// Turns key presses into actions for the live view, in one of two modes. Normally HandleKey looks
// the key up in Bindings and, with the panel open, swaps the selection actions for scrolling ones.
// The filter key switches to editing, where keys change the text until Enter or Escape ends it.
// The editing flag and the text are the only state kept between calls.
const int KeyEscape = 27;
const int KeyDelete = 127;
const int KeyCtrlH = 8;
// Longest filter text: "0x" and four hex digits, with some room for blanks.
const size_t FilterTextMax = 16;

const KeyBinding Bindings[] = {
    {'q', ACTION_QUIT, "q", "quit"},
    {'s', ACTION_START_NODE, "s", "start"},
    {'p', ACTION_PREOPERATIONAL_NODE, "p", "pre-op"},
    {'r', ACTION_RESET_NODE, "r", "reset"},
    {'S', ACTION_START_ALL, "S", "start all"},
    {'P', ACTION_PREOPERATIONAL_ALL, "P", "pre-op all"},
    {'R', ACTION_RESCAN_NODE, "R", "rescan"},
    {KEY_UP, ACTION_SELECT_UP, "Up/Down", "select"},
    {KEY_DOWN, ACTION_SELECT_DOWN, nullptr, nullptr},
    {KEY_PPAGE, ACTION_SELECT_PAGE_UP, nullptr, nullptr},
    {KEY_NPAGE, ACTION_SELECT_PAGE_DOWN, nullptr, nullptr},
    {'\n', ACTION_SHOW_PDOS, "Enter", "PDOs"},
    {'\r', ACTION_SHOW_PDOS, nullptr, nullptr},
    {KEY_ENTER, ACTION_SHOW_PDOS, nullptr, nullptr},
    {'/', ACTION_EDIT_FILTER, "/", "filter"},
    {KEY_RESIZE, ACTION_RESIZE, nullptr, nullptr},
};

// While the panel is open, the selection keys scroll it.
struct PanelScroll
{
    TopAction selection;
    TopAction scroll;
};

const PanelScroll PanelScrolls[] = {
    {ACTION_SELECT_UP, ACTION_PANEL_UP},
    {ACTION_SELECT_DOWN, ACTION_PANEL_DOWN},
    {ACTION_SELECT_PAGE_UP, ACTION_PANEL_PAGE_UP},
    {ACTION_SELECT_PAGE_DOWN, ACTION_PANEL_PAGE_DOWN},
};

// Actions without a row pass through unchanged, so quit or rescan can still be asked for while the
// panel is open.
TopAction InPanel(TopAction action)
{
    for (const PanelScroll& scroll : PanelScrolls)
    {
        if (scroll.selection == action)
            return scroll.scroll;
    }
    return action;
}

bool IsEnter(int key)
{
    return key == '\n' || key == '\r' || key == KEY_ENTER;
}

} // namespace

KeyController::KeyController() : editing(false) {}

TopAction KeyController::HandleKey(int key, bool panelOpen)
{
    // Tested before the editing mode, which would otherwise swallow the resize.
    if (key == KEY_RESIZE)
        return ACTION_RESIZE;
    if (editing)
    {
        if (IsEnter(key))
        {
            editing = false;
            return ACTION_APPLY_FILTER;
        }
        if (key == KeyEscape)
        {
            editing = false;
            return ACTION_NONE;
        }
        if (key == KEY_BACKSPACE || key == KeyDelete || key == KeyCtrlH)
        {
            if (!text.empty())
                text.pop_back();
            return ACTION_NONE;
        }
        // Takes codes 32 to 126 only. Key codes such as KEY_UP lie above that range, so the cast
        // to char loses nothing. A 17th character is dropped.
        if (key >= ' ' && key < KeyDelete && text.size() < FilterTextMax)
            text.push_back(static_cast<char>(key));
        return ACTION_NONE;
    }
    // The panel closes with Enter or Escape; q still quits.
    if (panelOpen && (IsEnter(key) || key == KeyEscape))
        return ACTION_CLOSE_PANEL;
    // Enter gets here only with the panel closed; with it open, the test above has already
    // returned.
    for (const KeyBinding& binding : Bindings)
    {
        if (binding.key != key)
            continue;
        if (binding.action == ACTION_EDIT_FILTER)
        {
            editing = true;
            text.clear();
        }
        return panelOpen ? InPanel(binding.action) : binding.action;
    }
    return ACTION_NONE;
}

bool KeyController::EditingFilter() const
{
    return editing;
}

const std::string& KeyController::FilterText() const
{
    return text;
}

std::string KeyController::KeyList()
{
    std::string list;
    for (const KeyBinding& binding : Bindings)
    {
        // Skipped before the separator is added, so rows without a label, such as KEY_DOWN, leave
        // no gap in the list.
        if (binding.label == nullptr)
            continue;
        if (!list.empty())
            list += "  ";
        list += binding.label;
        list += ' ';
        list += binding.help;
    }
    return list;
}
