// SPDX-License-Identifier: Apache-2.0
#include "FailingAlloc.h"

#include <cstdlib>

// With the GNU linker's wrap option, calls to malloc arrive at __wrap_malloc, and __real_malloc
// names the allocator's own function. C linkage keeps these names unmangled so that the linker can
// match them.
extern "C"
{
    void* __real_malloc(size_t size);
    void* __real_calloc(size_t count, size_t size);
    void* __real_realloc(void* p, size_t size);
}

namespace
{

// There is one set of counters for the whole program, so scopes must not nest: an inner one would
// reset the counts and disarm the outer one when it ends.
bool armed = false;
int failCount = 0;
int failAt = 0;
int calls = 0;
int failed = 0;
size_t lastSize = 0;

bool Refuse(size_t size)
{
    if (!armed)
    {
        return false;
    }
    calls++;
    lastSize = size;
    // With failAt 2 and failCount 1, only call 2 meets both 2 >= 2 and 2 < 3.
    bool refuse = failAt > 0 && calls >= failAt &&
                  (failCount == failing_alloc::kAllLater || calls < failAt + failCount);
    if (refuse)
    {
        failed++;
    }
    return refuse;
}

} // namespace

extern "C"
{
    void* __wrap_malloc(size_t size)
    {
        return Refuse(size) ? NULL : __real_malloc(size);
    }

    void* __wrap_calloc(size_t count, size_t size)
    {
        return Refuse(count * size) ? NULL : __real_calloc(count, size);
    }

    void* __wrap_realloc(void* p, size_t size)
    {
        return Refuse(size) ? NULL : __real_realloc(p, size);
    }
}

namespace failing_alloc
{

Scope::Scope(int k, int count)
{
    failAt = k;
    failCount = count;
    calls = 0;
    failed = 0;
    lastSize = 0;
    armed = true;
}

Scope::~Scope()
{
    armed = false;
}

int Scope::Calls() const
{
    return calls;
}

int Scope::Failed() const
{
    return failed;
}

size_t Scope::LastSize() const
{
    return lastSize;
}

} // namespace failing_alloc
