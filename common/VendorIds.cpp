// SPDX-License-Identifier: Apache-2.0
#include "common/VendorIds.h"

namespace
{

struct Vendor
{
    uint32_t vendorId;
    const char* name;
};

// Ordered by the low 24 bits of the ID, then by the top 8 bits (CiA's order).
const Vendor Vendors[] = {
#include "VendorTable.inc"
};

const char UnknownVendor[] = "Unknown";

} // namespace

const char* VendorIds::GetVendor(uint32_t vendorId)
{
    for (const Vendor& vendor : Vendors)
    {
        if (vendor.vendorId == vendorId)
            return vendor.name;
    }
    return UnknownVendor;
}
