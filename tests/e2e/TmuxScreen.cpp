// SPDX-License-Identifier: Apache-2.0
#include "tests/e2e/TmuxScreen.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{

std::string Quote(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string RunShell(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

const int PollMs = 50;
const int QuitWaitMs = 5000;

} // namespace

TmuxScreen::TmuxScreen() : started(false), panePid(0)
{
    static int count = 0;
    socket = "vora-tmux-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    statusFile = "/tmp/" + socket + ".status";
    // No status line from the first picture on: the pane has every row.
    configFile = "/tmp/" + socket + ".conf";
    std::ofstream(configFile) << "set -g status off\n";
}

TmuxScreen::~TmuxScreen()
{
    // A program still running is asked to end before its terminal goes: a
    // hang-up that comes while a sanitizer build's leak check stops the
    // process at its exit can leave that check waiting for ever.
    if (started && WaitForExit(0) == -1)
    {
        Keys({"Escape", "q"});
        WaitForExit(QuitWaitMs);
    }
    // What is left of the pane's process group (a program that did not end
    // even then, and the shell that keeps the pane) goes before the hang-up,
    // so that no test leaves a program behind.
    if (panePid > 0)
        kill(-panePid, SIGKILL);
    if (started)
        Tmux({"kill-server"});
    unlink(statusFile.c_str());
    unlink(configFile.c_str());
}

const char* const TmuxScreen::kMissing =
    "tmux is missing or does not run (\"tmux -V\" failed): the screen tests need it; "
    "scripts/ensure-deps installs it";

bool TmuxScreen::Available()
{
    return system("tmux -V >/dev/null 2>&1") == 0;
}

std::string TmuxScreen::Tmux(const std::vector<std::string>& args) const
{
    std::string command = "tmux -L " + Quote(socket) + " -f " + Quote(configFile);
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    return RunShell(command + " 2>/dev/null");
}

bool TmuxScreen::Start(const std::vector<std::string>& command, int width, int height)
{
    std::string line;
    for (const std::string& word : command)
        line += Quote(word) + " ";
    // The status file appears only when the program has ended; the pane
    // stays, showing the program's last screen.
    line = line + "; echo $? > " + Quote(statusFile + ".part") + " && mv " +
           Quote(statusFile + ".part") + " " + Quote(statusFile) + "; exec sleep 600";
    unlink(statusFile.c_str());
    // A test run from inside tmux starts its own server all the same.
    unsetenv("TMUX");
    Tmux({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), "-e",
          "TERM=screen", "sh", "-c", line});
    started = true;
    panePid = atoi(Tmux({"list-panes", "-F", "#{pane_pid}"}).c_str());
    return !Tmux({"list-sessions"}).empty();
}

std::vector<std::string> TmuxScreen::Capture() const
{
    std::vector<std::string> lines;
    std::istringstream text(Tmux({"capture-pane", "-p"}));
    std::string line;
    while (std::getline(text, line))
    {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string TmuxScreen::CaptureText() const
{
    std::string text;
    for (const std::string& line : Capture())
        text += line + "\n";
    return text;
}

void TmuxScreen::Keys(const std::vector<std::string>& keys) const
{
    for (const std::string& key : keys)
    {
        Tmux({"send-keys", key});
        // One key at a time, as a person types: each is read on its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
}

void TmuxScreen::Resize(int width, int height) const
{
    Tmux({"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)});
}

bool TmuxScreen::WaitFor(const std::function<bool(const std::vector<std::string>&)>& test,
                         int timeoutMs, std::vector<std::string>* last) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        std::vector<std::string> lines = Capture();
        const bool held = test(lines);
        if (last != nullptr)
            *last = lines;
        if (held)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
}

bool TmuxScreen::WaitForText(const std::string& text, int timeoutMs) const
{
    return WaitFor(
        [&](const std::vector<std::string>& lines)
        {
            for (const std::string& line : lines)
            {
                if (line.find(text) != std::string::npos)
                    return true;
            }
            return false;
        },
        timeoutMs);
}

int TmuxScreen::WaitForExit(int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        std::ifstream file(statusFile);
        int status = -1;
        if (file >> status)
            return status;
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
}

bool TmuxScreen::Signal(int signalNumber) const
{
    if (panePid <= 0)
        return false;
    // The shell runs the program as its one child.
    std::ifstream children("/proc/" + std::to_string(panePid) + "/task/" + std::to_string(panePid) +
                           "/children");
    int child = 0;
    if (!(children >> child) || child <= 0)
        return false;
    return kill(child, signalNumber) == 0;
}
