// SPDX-License-Identifier: Apache-2.0
// The keys of the live view and what each one asks for. The table gives the
// bindings and the key list shown on the screen; a line editor takes the
// text of the data filter while it is being typed.
#ifndef VORA_TOP_KEYCONTROLLER_H
#define VORA_TOP_KEYCONTROLLER_H

#include <string>

enum TopAction
{
    ACTION_NONE,
    ACTION_QUIT,
    ACTION_START_NODE,
    ACTION_PREOPERATIONAL_NODE,
    ACTION_RESET_NODE,
    ACTION_START_ALL,
    ACTION_PREOPERATIONAL_ALL,
    ACTION_RESCAN_NODE,
    ACTION_SELECT_UP,
    ACTION_SELECT_DOWN,
    ACTION_SELECT_PAGE_UP,
    ACTION_SELECT_PAGE_DOWN,
    ACTION_SHOW_PDOS,
    ACTION_CLOSE_PANEL,
    ACTION_PANEL_UP, // the selection keys scroll an open panel
    ACTION_PANEL_DOWN,
    ACTION_PANEL_PAGE_UP,
    ACTION_PANEL_PAGE_DOWN,
    ACTION_EDIT_FILTER,
    ACTION_APPLY_FILTER, // the typed text is in FilterText()
    ACTION_RESIZE
};

// A key and its action; keys with a label are listed on the screen.
struct KeyBinding
{
    int key;
    TopAction action;
    const char* label; // null: shares the entry before it in the key list
    const char* help;
};

class KeyController
{
public:
    KeyController();

    // The action of a key (an ncurses key code). While the filter is being
    // edited, printable keys go into its text, Backspace takes one back,
    // Enter applies it and Escape leaves it unchanged.
    TopAction HandleKey(int key, bool panelOpen);

    bool EditingFilter() const;
    const std::string& FilterText() const;

    // The key list: "q quit  s start ..." with the labels of the table.
    static std::string KeyList();

private:
    bool editing;
    std::string text;
};

#endif
