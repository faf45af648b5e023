// Makes an allocation larger than a limit fail the test that is running.
//
// Used where a size field read from input must not size a buffer before it
// has been checked: a 4 GiB request that the system merely reserves would
// otherwise pass unnoticed. Under AddressSanitizer a malloc hook records the
// largest allocation made while the ceiling is up (LargestAboveLimit reports it);
// elsewhere the process's address space is capped, so the allocation throws
// std::bad_alloc and the test fails on the exception. On Windows nothing is
// capped (the test says so once): the tests still run, unguarded.
#pragma once

#include <cstddef>

class ScopedAllocationCeiling {
public:
    explicit ScopedAllocationCeiling(size_t iLimitBytes);
    ~ScopedAllocationCeiling();
    ScopedAllocationCeiling(const ScopedAllocationCeiling&) = delete;
    ScopedAllocationCeiling& operator=(const ScopedAllocationCeiling&) = delete;

    // The size of the largest allocation above the limit seen so far, or 0.
    // Always 0 where the address-space cap does the work.
    size_t LargestAboveLimit() const;
};
