// SPDX-License-Identifier: Apache-2.0
// Allocation-failure injection for the option parser's tests. The test
// executable that links FailingAlloc.cpp has malloc, calloc and realloc
// wrapped at link time, so every allocation made by the parser passes here.
#ifndef VORA_TESTS_DROPT_FAILINGALLOC_H
#define VORA_TESTS_DROPT_FAILINGALLOC_H

#include <cstddef>

namespace failing_alloc
{

// Refuse every allocation from the k-th on.
const int kAllLater = -1;

// While alive, counts allocation calls and makes `count` of them fail,
// starting with the k-th (1 = the next). k = 0 only counts.
class Scope
{
public:
    explicit Scope(int k, int count = 1);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    int Calls() const;       // allocation calls made in the scope
    int Failed() const;      // of which refused
    size_t LastSize() const; // size asked for by the last call
};

} // namespace failing_alloc

#endif
