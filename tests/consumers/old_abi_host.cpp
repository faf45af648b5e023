// A C++ host built with the old standard-library string ABI
// (-D_GLIBCXX_USE_CXX11_ABI=0). Strings and vectors of the class's interface
// would be laid out differently on its side; through the C interface only C
// types cross, so it works.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "vorn_extract.h"

// The macro comes from the standard library's own headers, so this check has to stand after the
// includes. With a value of 1 the build stops here instead of giving a host that tests nothing.
static_assert(!_GLIBCXX_USE_CXX11_ABI, "this host must be built with the old string ABI");

namespace {

int failures = 0;

// Reports and counts a failure but lets the run go on, so one run can show several. main turns the
// count into the exit status.
void Check(bool iCondition, const std::string& iWhat)
{
    if (iCondition) return;
    std::fprintf(stderr, "old-ABI host: %s\n", iWhat.c_str());
    ++failures;
}

// Copies the numbers into a vector built on the host's side, then gives the array back to the
// library through vorn_free.
std::vector<int> Configurations(vorn_extractor* iExtractor)
{
    int* numbers = nullptr;
    size_t count = 0;
    Check(vorn_configurations(iExtractor, &numbers, &count) == VORN_OK, "configurations");
    std::vector<int> result(numbers, numbers + count);
    vorn_free(numbers);
    return result;
}

// A set makes the comparison in main independent of the order in which the library lists the
// attachments.
std::set<std::string> AttachmentNames(vorn_extractor* iExtractor)
{
    size_t count = 0;
    vorn_attachment_count(iExtractor, &count);
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        Check(vorn_attachment_name(iExtractor, i, &name) == VORN_OK, "attachment name");
        names.insert(std::string(name ? name : ""));
        vorn_free(name);
    }
    return names;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: old_abi_host PART ASSEMBLY\n");
        return 2;
    }
    vorn_extractor* extractor = nullptr;
    Check(vorn_extractor_create(&extractor) == VORN_OK, "create");
    Check(vorn_extract_file(extractor, argv[1], -1) == VORN_OK, "extract the part");
    Check(Configurations(extractor) == std::vector<int>{0, 1}, "configurations 0 and 1");
    unsigned char* part = nullptr;
    size_t size = 0;
    // && evaluates the call first, so size is compared only after the call has set it.
    Check(vorn_part_data(extractor, 0, &part, &size) == VORN_OK && size == 9000, "9000 bytes of transmit data");
    vorn_free(part);
    // The same handle is used again, so the names checked next must be those of the assembly.
    Check(vorn_extract_file(extractor, argv[2], -1) == VORN_OK, "extract the assembly");
    Check(AttachmentNames(extractor) == std::set<std::string>{"Gear-Body", "Shaft-Body", "Cover-Body"},
          "attachment names");
    vorn_extractor_destroy(extractor);
    std::printf("old-ABI host: %d failure(s)\n", failures);
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
