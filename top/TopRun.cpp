// SPDX-License-Identifier: Apache-2.0
#include "top/TopRun.h"

#include "common/MonotonicClock.h"
#include "common/SerialProtocol.h"
#include "common/SignalExit.h"
#include "top/KeyController.h"
#include "top/NetworkModel.h"
#include "top/TopSession.h"
#include "top/TopView.h"

#include <poll.h>

#include <algorithm>
#include <stdio.h>

namespace
{

// At most ten pictures a second, whatever the notification rate.
const uint64_t FrameMs = 100;
// Once the port has something, the loop gives it this long to gather more,
// so that a flood of notifications is taken in large batches (one wake-up
// per batch, not one per byte); keys still end the wait at once.
const int GatherMs = 5;

uint64_t Now()
{
    uint64_t now = 0;
    MonotonicMilliseconds(&now);
    return now;
}

bool WaitForKey(int input, int milliseconds)
{
    pollfd terminal = {input, POLLIN, 0};
    return poll(&terminal, 1, milliseconds) > 0;
}

class TopLoop
{
public:
    TopLoop(const char* portName, unsigned long rate)
        : port(portName), baud(rate), model(new NetworkModel()), session(*model), view(), keys(),
          redraw(true), quit(false)
    {
    }
    ~TopLoop() { delete model; }

    int Run();

private:
    void HandleKey(int key, uint64_t now);
    void ApplyFilter();
    void Draw(uint64_t now);

    const char* port;
    unsigned long baud;
    NetworkModel* model;
    TopSession session;
    TopView view;
    KeyController keys;
    bool redraw; // a key changed what is shown beyond the model
    bool quit;

    TopLoop(const TopLoop&);
    TopLoop& operator=(const TopLoop&);
};

void TopLoop::Draw(uint64_t now)
{
    const StatusFacts facts = {port, baud, &session.ErrorCounts(), keys.EditingFilter(),
                               &keys.FilterText()};
    view.Draw(*model, facts, now);
    redraw = false;
}

void TopLoop::ApplyFilter()
{
    ChangeFilter filter;
    if (!ParseChangeFilter(keys.FilterText().c_str(), filter))
    {
        model->SetMessage("ERROR: Not a node (1-255) or an index (0xINDEX): %s",
                          keys.FilterText().c_str());
        return;
    }
    model->filter = filter;
    if (filter.kind == FILTER_NODE)
        model->SetMessage("Showing the changes of node %u", filter.value);
    else if (filter.kind == FILTER_INDEX)
        model->SetMessage("Showing the changes of index 0x%4.4X", filter.value);
    else
        model->SetMessage("Showing all changes");
}

void TopLoop::HandleKey(int key, uint64_t now)
{
    const TopAction action = keys.HandleKey(key, model->PanelOpen());
    redraw = true;
    const int page = view.TableRows() > 1 ? view.TableRows() : 1;
    const unsigned panel = view.PanelRows() > 1 ? static_cast<unsigned>(view.PanelRows()) : 1;
    switch (action)
    {
        case ACTION_NONE: break;
        case ACTION_QUIT: quit = true; break;
        case ACTION_SELECT_UP: model->MoveSelection(-1); break;
        case ACTION_SELECT_DOWN: model->MoveSelection(1); break;
        case ACTION_SELECT_PAGE_UP: model->MoveSelection(-page); break;
        case ACTION_SELECT_PAGE_DOWN: model->MoveSelection(page); break;
        case ACTION_CLOSE_PANEL: model->ClosePanel(); break;
        case ACTION_PANEL_UP: model->ScrollPanel(-1, panel); break;
        case ACTION_PANEL_DOWN: model->ScrollPanel(1, panel); break;
        case ACTION_PANEL_PAGE_UP: model->ScrollPanel(-static_cast<int>(panel), panel); break;
        case ACTION_PANEL_PAGE_DOWN: model->ScrollPanel(static_cast<int>(panel), panel); break;
        case ACTION_EDIT_FILTER: break;
        case ACTION_APPLY_FILTER: ApplyFilter(); break;
        case ACTION_RESIZE: view.Resize(); break;
        default: session.Perform(action, now); break;
    }
}

int TopLoop::Run()
{
    // From the open port on, a signal ends the view through the loop, which
    // gives the terminal and the port back.
    SignalExit_Install();
    if (!session.Connect(port, baud))
    {
        fprintf(stderr, "ERROR: Failed to connect to %s\n", port);
        return 1;
    }
    if (!view.Open())
        return 1;

    uint64_t now = Now();
    model->Start(now);
    model->SetMessage("Reading the network...");
    Draw(now);
    if (session.ReadNetwork(now))
        model->SetMessage("Ready");

    uint64_t lastDraw = 0;
    while (!quit && SignalExit_Caught() == 0)
    {
        now = Now();
        // A change is drawn with the next frame; frames are FrameMs apart.
        if (model->TakeDirty())
            redraw = true;
        if (redraw && now - lastDraw >= FrameMs)
        {
            Draw(now);
            lastDraw = now;
        }
        // With nothing to draw the loop sleeps until the rates' next window
        // (or the next frame while a rescan's time limits run), unless a
        // key or the port wakes it.
        uint64_t wake = model->NextTickMs();
        if (redraw || session.RescanRunning())
            wake = std::min(wake, (redraw ? lastDraw : now) + FrameMs);
        int timeout = static_cast<int>(wake > now ? wake - now : 0);
        if (session.HasImmediateWork(now))
            timeout = 0;

        pollfd waits[2] = {{view.InputDescriptor(), POLLIN, 0},
                           {session.PortDescriptor(), POLLIN, 0}};
        poll(waits, 2, timeout);
        // A terminal that went away without a hang-up signal ends the view
        // too, instead of waking the loop for ever.
        if ((waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            break;
        if (waits[1].revents != 0)
            WaitForKey(view.InputDescriptor(), GatherMs);
        session.ReceiveWaiting(Now());
        for (int key = view.ReadKey(); key >= 0 && !quit; key = view.ReadKey())
            HandleKey(key, Now());
        now = Now();
        session.DoBackgroundWork(now);
        session.ReceiveWaiting(now);
        model->Tick(now);
    }
    view.Close();
    return SignalExit_Status();
}

} // namespace

int RunTop(const char* port, unsigned long baud)
{
    TopLoop loop(port, baud);
    return loop.Run();
}
