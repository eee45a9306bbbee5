// SPDX-License-Identifier: Apache-2.0
// The option a mistyped long option was most likely meant to be, for the
// hint under "Invalid option": the listed long name fewest edits away.
#ifndef VORA_COMMON_CLOSESTOPTION_H
#define VORA_COMMON_CLOSESTOPTION_H

#include "dropt/dropt.h"

class ClosestOption
{
public:
    // The long name in the table (hidden entries left out) nearest to the
    // typed one ("--node-stauts" or "node-stauts", a value after '=' is not
    // looked at); null when none is near enough or the typed name is one.
    static const char* Find(const dropt_option* table, const char* typed);
};

#endif
