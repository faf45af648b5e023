// The compound-file reader against libgsf's reader on the same damaged file.
// Where libgsf reads the file without a complaint, the reader must agree with
// it (DisagreementWithOracle says how). Where libgsf complains (it then may
// hand out bytes of the wrong sectors as sound) or does not read the file,
// the reader must still end in order (the sanitizers and the fuzzer watch
// that).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CompoundFileWriter.h"
#include "CompoundImageBuilder.h"
#include "StorageListing.h"
#include "VornTestEnvironment.h"
#include "fuzz_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORN_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_HAVE_LSAN 1
#endif
#endif
#ifdef VORN_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

uint32_t Le32(const std::string& iBytes, size_t iOffset)
{
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(iBytes[iOffset + i]);
    return value;
}

// libgsf puts a bitmap of the whole allocation table on its stack; a header
// that claims a table far larger than the file would overflow it. Such files
// are left to the reader alone.
bool SafeForLibgsf(const std::string& iBytes)
{
    if (iBytes.size() < 512) return true;
    const unsigned shift = static_cast<unsigned char>(iBytes[30]);
    if (shift < 7 || shift > 16) return true;
    const uint64_t tableSectors = Le32(iBytes, 44);
    return tableSectors * (uint64_t(1) << shift) <= 2 * uint64_t(iBytes.size()) + 4096;
}

[[noreturn]] void Disagree(const std::string& iWhat)
{
    // The input stays behind for replay: abort runs no clean-up.
    std::fprintf(stderr, "reader and libgsf disagree: %s (input: %s/input.cfb)\n", iWhat.c_str(),
                 FuzzScratchDirectory().c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string bytes(reinterpret_cast<const char*>(iData), iSize);
    const std::string path = FuzzScratchDirectory() + "/input.cfb";
    WriteWholeFile(path, bytes);
    StorageListing ours, oracle;
    const bool weOpened = ListWithStorageLayer(path, ours);
    if (!SafeForLibgsf(bytes)) return 0;
    // libgsf leaks a little on some malformed files; that is not the reader's.
#ifdef VORN_HAVE_LSAN
    __lsan_disable();
#endif
    bool complained = false;
    const bool libgsfOpened = ListWithGsf(path, oracle, &complained);
#ifdef VORN_HAVE_LSAN
    __lsan_enable();
#endif
    if (!libgsfOpened || complained) return 0;
    if (!weOpened) {
        if (!oracle.empty()) Disagree("the reader refused a file libgsf lists");
        return 0;
    }
    const std::string disagreement = DisagreementWithOracle(oracle, ours);
    if (!disagreement.empty()) Disagree(disagreement);
    return 0;
}

std::vector<std::string> FuzzSeeds()
{
    std::string pattern(9000, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 131 + i / 251);
    const CfbNode root = CfbStorage(
        "", {CfbStorage("Contents", {CfbStream("Config-0", pattern.substr(0, 300)),
                                     CfbStream("Config-0-Partition", pattern.substr(0, 5000)),
                                     CfbStream("Empty", "")}),
             CfbStorage("Attachments", {CfbStream("Body-1", pattern.substr(0, 4096)), CfbStream("Body-2", pattern),
                                        CfbStorage("Nested", {CfbStream("x", pattern.substr(0, 64))})}),
             CfbStream("Top", pattern.substr(0, 100))});
    std::vector<std::string> seeds;
    const std::string path = FuzzScratchDirectory() + "/seed.cfb";
    if (WriteCompoundFile(path, root)) seeds.push_back(ReadWholeFile(path));
    seeds.push_back(BuildCompoundImage(root, {9, SiblingShape::Balanced, StreamLayout::Interleaved}));
    seeds.push_back(BuildCompoundImage(root, {12, SiblingShape::LeftChain, StreamLayout::Scattered}));
    return seeds;
}
