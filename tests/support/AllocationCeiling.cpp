#include "AllocationCeiling.h"

#if defined(_WIN32)
#  include <cstdio>

// Windows has no address-space cap a process can set on itself, and the
// sanitizers do not run there: the tests run without the ceiling and say so.
ScopedAllocationCeiling::ScopedAllocationCeiling(size_t)
{
    static const int noted = std::printf("not enforced on Windows: the allocation ceiling (no address-space cap there)\n");
    (void)noted;
}

ScopedAllocationCeiling::~ScopedAllocationCeiling() = default;

size_t ScopedAllocationCeiling::LargestAboveLimit() const { return 0; }
#else
#include <sys/resource.h>
#include <unistd.h>
#if defined(__GLIBC__)
#  include <malloc.h>
#endif

#include <atomic>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#  define VORN_CEILING_WITH_HOOK 1
// From the sanitizer runtime's allocator interface (its header is not
// always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*iMallocHook)(const volatile void*, size_t),
                                                         void (*iFreeHook)(const volatile void*));
#else
#  define VORN_CEILING_WITH_HOOK 0
#endif

namespace {

std::atomic<size_t> gLimit{0};
std::atomic<size_t> gLargestAbove{0};

#if VORN_CEILING_WITH_HOOK
void OnMalloc(const volatile void*, size_t iSize)
{
    const size_t limit = gLimit.load(std::memory_order_relaxed);
    if (limit == 0 || iSize <= limit) return;
    size_t seen = gLargestAbove.load(std::memory_order_relaxed);
    while (iSize > seen && !gLargestAbove.compare_exchange_weak(seen, iSize)) {
    }
}
void OnFree(const volatile void*) {}
#else
rlimit gSaved{};

#  if defined(__GLIBC__)
// Large blocks are mapped and unmapped one by one from the program's start,
// so each counts against the cap when it is made. Left to adjust its
// threshold, the allocator keeps freed large blocks in its heap, already
// counted, and serves a tested allocation from them: the cap would not bite.
const int gLargeBlocksMapped = mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#  endif

// Bytes of address space the process uses now.
size_t CurrentAddressSpace()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
#endif

}  // namespace

ScopedAllocationCeiling::ScopedAllocationCeiling(size_t iLimitBytes)
{
    gLargestAbove = 0;
    gLimit = iLimitBytes;
#if VORN_CEILING_WITH_HOOK
    static const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    (void)installed;
#else
    getrlimit(RLIMIT_AS, &gSaved);
    rlimit capped = gSaved;
    const rlim_t wanted = static_cast<rlim_t>(CurrentAddressSpace() + iLimitBytes);
    if (capped.rlim_cur == RLIM_INFINITY || capped.rlim_cur > wanted) capped.rlim_cur = wanted;
    setrlimit(RLIMIT_AS, &capped);
#endif
}

ScopedAllocationCeiling::~ScopedAllocationCeiling()
{
    gLimit = 0;
#if !VORN_CEILING_WITH_HOOK
    setrlimit(RLIMIT_AS, &gSaved);
#endif
}

size_t ScopedAllocationCeiling::LargestAboveLimit() const { return gLargestAbove.load(); }
#endif
