// SPDX-License-Identifier: Apache-2.0
// A program on a terminal of its own: a detached tmux session on a private
// tmux server, its screen read with capture-pane and its keys sent with
// send-keys. The exit status of the program lands in a file, and the pane
// stays after the program has ended, so that its last screen can be read.
#ifndef VORA_TESTS_E2E_TMUXSCREEN_H
#define VORA_TESTS_E2E_TMUXSCREEN_H

#include <functional>
#include <string>
#include <vector>

class TmuxScreen
{
public:
    TmuxScreen();
    ~TmuxScreen();
    TmuxScreen(const TmuxScreen&) = delete;
    TmuxScreen& operator=(const TmuxScreen&) = delete;

    // Whether "tmux -V" runs; kMissing tells a failed test what to do.
    static bool Available();
    static const char* const kMissing;

    // Starts the program with its arguments on a terminal of that size.
    bool Start(const std::vector<std::string>& command, int width, int height);
    // The screen as lines, trailing blanks cut.
    std::vector<std::string> Capture() const;
    std::string CaptureText() const;
    // tmux key names ("Down", "Enter", "q").
    void Keys(const std::vector<std::string>& keys) const;
    void Resize(int width, int height) const;
    // Captures until the test holds or the time is over; the last capture.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& test, int timeoutMs,
                 std::vector<std::string>* last = nullptr) const;
    bool WaitForText(const std::string& text, int timeoutMs) const;
    // The program's exit status once it has ended, waiting up to timeoutMs;
    // -1 while it runs.
    int WaitForExit(int timeoutMs) const;
    // Sends the signal to the program alone: the pane's shell, which notes
    // the exit status, is left alone. False when the program has ended.
    bool Signal(int signalNumber) const;

private:
    std::string Tmux(const std::vector<std::string>& args) const;
    std::string socket;
    std::string statusFile;
    std::string configFile;
    bool started;
    int panePid; // the pane's shell, leader of the program's process group
};

#endif
