// SPDX-License-Identifier: Apache-2.0
// Where the gateway listens: its Unix socket (by default in a runtime folder
// named after the port) and, on request, a TCP port. The descriptors are
// non-blocking and closed on exec; the server accepts from them in its poll.
//
// The Unix socket is made for exactly the users who may use the port: mode
// 0660, group of the port's device. A socket that a live gateway answers on
// is left alone (this one does not start); one that nobody answers on is
// stale and replaced; a path that is no socket is never removed.
#ifndef VORA_GATE_GATELISTENER_H
#define VORA_GATE_GATELISTENER_H

#include <stddef.h>

// Runtime folder of the service (the unit's RuntimeDirectory) and the name
// of the folder under $XDG_RUNTIME_DIR otherwise.
#define GATE_RUNTIME_FOLDER "/run/vora-gate"
#define GATE_USER_FOLDER    "vora-gate"

// The default socket path for the port into path: the first writable of
// GATE_RUNTIME_FOLDER and $XDG_RUNTIME_DIR/GATE_USER_FOLDER (made when
// missing), with the port's file name and ".sock". False, with an error
// line, when neither can be used.
bool GateDefaultSocketPath(const char* portName, char* path, size_t size);

// A listening Unix socket at path; -1 with an error line when it cannot be.
int GateListenUnix(const char* path, const char* portName);
// Removes the socket this gateway made.
void GateRemoveSocket(const char* path);

// A listening TCP socket for "[ADDRESS:]PORT" (IPv4, 127.0.0.1 unless an
// address is given); -1 with an error line when it cannot be.
int GateListenTcp(const char* endpoint);

// Accepts one connection, non-blocking and closed on exec; -1 when none.
int GateAccept(int listener);

#endif
