// SPDX-License-Identifier: Apache-2.0
// The default scenario built into VORAsim: the text of
// sim/scenarios/default.scn as it was when the program was built (the source
// is generated from that file, which stays the one to copy and edit).
#ifndef VORA_SIM_SIMDEFAULTSCENARIO_H
#define VORA_SIM_SIMDEFAULTSCENARIO_H

// The file's name, for the place in an error message.
extern const char kSimDefaultScenarioName[];
extern const char kSimDefaultScenario[];

#endif
