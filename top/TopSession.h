// SPDX-License-Identifier: Apache-2.0
// The live view's side of the link: it connects, reads what the tool's
// reports read, feeds every notification into the model, reads identities
// in the background, carries out the actions of the keys and follows a
// rescan, all from the one poll loop. Results and errors go to the model's
// message line; nothing here ends the view.
#ifndef VORA_TOP_TOPSESSION_H
#define VORA_TOP_TOPSESSION_H

#include <stdint.h>

#include "top/KeyController.h"
#include "top/RescanJob.h"

class NetworkModel;
class SerialProtocol;
struct LinkErrorCounts;

class TopSession
{
public:
    explicit TopSession(NetworkModel& model);
    ~TopSession();

    // Opens the port (the link prints why it cannot).
    bool Connect(const char* port, unsigned long baud);

    // The device's head fields and every node's status. False (with the
    // error in the message line) when the device did not answer.
    bool ReadNetwork(uint64_t nowMs);

    // The port to wait on, -1 once the device is lost.
    int PortDescriptor() const;
    // Takes in every byte waiting on the port; notices a port that hung up.
    void ReceiveWaiting(uint64_t nowMs);
    // One piece of background work (an identity, a rescan's time limit).
    void DoBackgroundWork(uint64_t nowMs);
    // True when DoBackgroundWork has a read to make now (the rescan's time
    // limits need only the loop's frame rate).
    bool HasImmediateWork(uint64_t nowMs) const;
    // A rescan runs: its time limits want the clock looked at each frame.
    bool RescanRunning() const;

    // An action of a key on the selected node, or on all nodes.
    void Perform(TopAction action, uint64_t nowMs);

    const LinkErrorCounts& ErrorCounts() const;

private:
    static void DataChanged(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                            uint8_t* data, void* context);
    void OnData(uint8_t node, int index, uint8_t subIndex, unsigned long length,
                const uint8_t* data);
    void ReportRescan(RescanOutcome outcome);
    void SendNmt(uint8_t command, uint8_t node, const char* name);
    void StartRescan(uint8_t node, uint64_t nowMs);
    void ShowPdos(uint8_t node);
    void ReadIdentity(uint8_t node);
    // A failure that says the device is not there any more.
    void NoteResult(unsigned long result);
    void CheckLost();

    NetworkModel& model;
    SerialProtocol* link;
    RescanJob rescan;
    uint64_t now;          // time of the current poll, for notifications
    bool answers;          // false after a request found no device
    uint64_t quietUntilMs; // no background reads before then

    TopSession(const TopSession&);
    TopSession& operator=(const TopSession&);
};

#endif
