// The two whole-buffer inflaters must accept and refuse the same chunks with
// the same bytes: the Windows build inflates with zlib, the Linux build with
// libdeflate, and a chunk must not be a section on one and a failure on the other.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "SectionBuilder.h"
#include "ZELInflateBackends.h"

#if defined(ZEL_HAVE_LIBDEFLATE)
namespace {

namespace sb = section_builder;

struct Outcome {
    ZELInflateProbe result;
    std::string bytes;
};

template <typename Inflate>
Outcome Run(Inflate iInflate, const std::string& iSource, size_t iCapacity)
{
    std::vector<char> out(iCapacity + 1);
    size_t produced = 0;
    const ZELInflateProbe result =
        iInflate(iSource.data(), static_cast<unsigned int>(iSource.size()), out.data(), iCapacity, &produced);
    return {result, result == ZELInflateProbe::Ended ? std::string(out.data(), produced) : std::string()};
}

void ExpectSameOutcome(const std::string& iSource, size_t iCapacity, const std::string& iWhat)
{
    const Outcome zlib = Run(ZELInflateWithZlib, iSource, iCapacity);
    const Outcome libdeflate = Run(ZELInflateWithLibdeflate, iSource, iCapacity);
    // Only "ended" must agree exactly. Where the input runs out, libdeflate
    // reads zeros past its end and may find the stream going on where zlib
    // calls it failed; neither accepts it, and the streaming inflate a caller
    // falls back to refuses it as well.
    EXPECT_EQ(zlib.result == ZELInflateProbe::Ended, libdeflate.result == ZELInflateProbe::Ended) << iWhat;
    EXPECT_EQ(zlib.bytes, libdeflate.bytes) << iWhat;
}

TEST(InflateBackends, AgreeOnCapacitiesAroundTheExactSize)
{
    struct Input {
        const char* name;
        std::string bytes;
        int level;
    };
    const Input inputs[] = {
        {"empty", "", 6},
        {"one byte", "x", 6},
        {"stored blocks", sb::Pattern(70000, 3), 0},
        {"fixed and dynamic blocks", sb::Payload("TRAN", 200000, 5), 9},
        {"zeros", std::string(100000, '\0'), 1},
    };
    for (const Input& input : inputs) {
        const std::string compressed = sb::Compress(input.bytes, input.level);
        const size_t size = input.bytes.size();
        for (const size_t capacity : {size, size + 1, size + 100, size == 0 ? 0 : size - 1, size / 2, size_t{0}})
            ExpectSameOutcome(compressed, capacity, std::string(input.name) + " into " + std::to_string(capacity));
        ExpectSameOutcome(compressed + "trailing bytes", size, std::string(input.name) + " with trailing bytes");
        for (const size_t cut : {compressed.size() - 1, compressed.size() - 4, compressed.size() / 2, size_t{2}})
            ExpectSameOutcome(compressed.substr(0, cut), size, std::string(input.name) + " cut to " + std::to_string(cut));
    }
}

TEST(InflateBackends, AgreeOnDamagedStreams)
{
    const std::string original = sb::Payload("MESH", 20000, 7);
    const std::string compressed = sb::Compress(original);
    std::mt19937 random(1234);
    for (int trial = 0; trial < 2000; ++trial) {
        std::string damaged = compressed;
        const size_t at = random() % damaged.size();
        damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ (1u << (random() % 8)));
        ExpectSameOutcome(damaged, original.size(), "bit flip at " + std::to_string(at));
        if (HasFailure()) return;
    }
}

}  // namespace
#endif
