// A host whose heap runs out: every allocation above a limit fails while the
// limit is set. The library's allocations come through this program's
// operator new, so an exhausted heap inside the library must come back as
// VORN_E_OUT_OF_MEMORY, never as an exception or an abort.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "vorn_extract.h"

namespace {

size_t gLimit = 0;  // 0: no limit

void* Allocate(size_t iSize)
{
    if (gLimit != 0 && iSize > gLimit) throw std::bad_alloc();
    if (void* memory = std::malloc(iSize ? iSize : 1)) return memory;
    throw std::bad_alloc();
}

int failures = 0;

void Expect(vorn_status iActual, vorn_status iExpected, const char* iWhat)
{
    if (iActual == iExpected) return;
    std::fprintf(stderr, "%s: %s, expected %s\n", iWhat, vorn_strerror(iActual), vorn_strerror(iExpected));
    ++failures;
}

}  // namespace

// Every form the library or the standard library may use goes through the
// same heap, so that each release meets an allocation of its own kind.
void* operator new(size_t iSize) { return Allocate(iSize); }
void* operator new[](size_t iSize) { return Allocate(iSize); }
void* operator new(size_t iSize, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(iSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t iSize, const std::nothrow_t& iTag) noexcept { return operator new(iSize, iTag); }
void operator delete(void* iMemory, const std::nothrow_t&) noexcept { std::free(iMemory); }
void operator delete[](void* iMemory, const std::nothrow_t&) noexcept { std::free(iMemory); }
void operator delete(void* iMemory) noexcept { std::free(iMemory); }
void operator delete[](void* iMemory) noexcept { std::free(iMemory); }
void operator delete(void* iMemory, size_t) noexcept { std::free(iMemory); }
void operator delete[](void* iMemory, size_t) noexcept { std::free(iMemory); }

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: out_of_memory_host PART\n");
        return 2;
    }
    vorn_extractor* extractor = nullptr;
    Expect(vorn_extractor_create(&extractor), VORN_OK, "create");
    // The part's sections inflate to several KiB each.
    gLimit = 2048;
    Expect(vorn_extract_file(extractor, argv[1], -1), VORN_E_OUT_OF_MEMORY, "extract with an exhausted heap");
    gLimit = 0;
    vorn_outcome outcome = VORN_OUTCOME_EXTRACTED;
    vorn_reason reason = VORN_REASON_NONE;
    Expect(vorn_last_outcome(extractor, &outcome, &reason, nullptr), VORN_OK, "outcome");
    if (outcome != VORN_OUTCOME_FAILED || reason != VORN_REASON_OUT_OF_MEMORY) {
        std::fprintf(stderr, "outcome %d, reason %d after an exhausted heap\n", outcome, reason);
        ++failures;
    }
    Expect(vorn_extract_file(extractor, argv[1], -1), VORN_OK, "extract again");
    unsigned char* part = reinterpret_cast<unsigned char*>(1);
    size_t size = 7;
    gLimit = 2048;
    Expect(vorn_part_data(extractor, 0, &part, &size), VORN_E_OUT_OF_MEMORY, "read with an exhausted heap");
    gLimit = 0;
    if (part != nullptr || size != 0) {
        std::fprintf(stderr, "outputs not cleared\n");
        ++failures;
    }
    vorn_extractor_destroy(extractor);
    std::printf("out-of-memory host: %d failure(s)\n", failures);
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
