// SPDX-License-Identifier: Apache-2.0
// Figures for the vendor lookup: the time of one lookup at the first entry,
// at the last and for an unknown ID (a scan of the whole table), as done once
// per identity line. Not a test: it only prints.
#include "common/VendorIds.h"

#include <chrono>
#include <cstdio>

namespace
{

double NanosecondsPerLookup(uint32_t vendorId)
{
    const int lookups = 200000;
    unsigned long sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < lookups; ++i)
    {
        // The volatile read keeps the compiler from hoisting the lookup.
        volatile uint32_t id = vendorId;
        sink += reinterpret_cast<unsigned long>(VendorIds::GetVendor(id));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sink == 0)
        std::printf("(no names)\n");
    return seconds * 1e9 / lookups;
}

} // namespace

int main()
{
    std::printf("vendor lookup, first entry (0x00000001): %8.1f ns\n",
                NanosecondsPerLookup(0x00000001));
    std::printf("vendor lookup, pinned row (0xAFFEAFFE):  %8.1f ns\n",
                NanosecondsPerLookup(0xAFFEAFFE));
    std::printf("vendor lookup, unknown ID (full scan):   %8.1f ns\n",
                NanosecondsPerLookup(0xFFFFFFFF));
    return 0;
}
