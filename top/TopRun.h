// SPDX-License-Identifier: Apache-2.0
// The live view's one loop: it waits on the terminal and the port together,
// takes in what the device sent, turns keys into actions, does a piece of
// background work, and redraws at most ten times a second.
#ifndef VORA_TOP_TOPRUN_H
#define VORA_TOP_TOPRUN_H

// Connects, shows the view until q (or a signal that ends it) and returns
// the exit status: 1 when the port or the terminal could not be opened,
// 128 + the signal number when a signal ended the view, else 0.
int RunTop(const char* port, unsigned long baud);

#endif
