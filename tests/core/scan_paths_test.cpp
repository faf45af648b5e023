// The vector prefilters of the scan may only skip positions that cannot be
// candidates: every path must give the scalar path's candidate sequence, on
// generated noise, the benchmark inputs, hostile streams and streams of real
// sections, over the whole data and over windows of it as the scan sees them.
// The scan takes nothing else from the prefilter, so the same sequence means
// the same sections, numbers, files and traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HostileStreamBuilder.h"
#include "SectionBuilder.h"
#include "core/VornScan.h"
#include "BenchInputs.h"

namespace {

std::vector<long long> Candidates(const std::string& iData, bool iZlibHeaderFilter, VornScanPath iPath)
{
    const auto* data = reinterpret_cast<const unsigned char*>(iData.data());
    const long long size = static_cast<long long>(iData.size());
    std::vector<long long> found;
    VornCandidate candidate{};
    for (long long p = 0;; ++p) {
        p = VornNextCandidate(data, size, p, size - 4, iZlibHeaderFilter, iPath, candidate);
        if (p >= size - 4) break;
        found.push_back(p);
    }
    return found;
}

// The candidates of a scan that holds iWindow bytes at a time of a stream
// that goes on behind them: it leaves the last positions whose test reads
// beyond the window to the next one, as the scan over a window does.
std::vector<long long> WindowedCandidates(const std::string& iData, size_t iWindow, bool iZlibHeaderFilter,
                                          VornScanPath iPath)
{
    constexpr long long kTestedBytes = 10;
    const auto* data = reinterpret_cast<const unsigned char*>(iData.data());
    const long long size = static_cast<long long>(iData.size());
    std::vector<long long> found;
    VornCandidate candidate{};
    for (long long from = 0; from < size - 4;) {
        const long long left = size - from;
        const long long held = std::min<long long>(left, static_cast<long long>(iWindow));
        const bool last = held == left;
        const long long end = last ? left - 4 : held - kTestedBytes;
        const long long at = VornNextCandidateHeld(data + from, held, left, 0, end, iZlibHeaderFilter, iPath, candidate);
        if (at < end) {
            found.push_back(from + at);
            from += at + 1;
        } else if (last) {
            break;
        } else {
            from += end;
        }
    }
    return found;
}

void PutU32(std::string& ioBytes, size_t iAt, unsigned int iValue)
{
    for (size_t i = 0; i < 4; ++i) ioBytes[iAt + i] = static_cast<char>(iValue >> (8 * i));
}

std::string RandomBytes(size_t iSize, std::mt19937& ioRandom)
{
    std::string bytes(iSize, '\0');
    for (char& byte : bytes) byte = static_cast<char>(ioRandom());
    return bytes;
}

// Little-endian small ints, doubles and UTF-16 names: a candidate every few
// dozen bytes, as in real serialized object data.
std::string SerializedLike(size_t iSize, std::mt19937& ioRandom)
{
    std::string bytes;
    while (bytes.size() < iSize) {
        const auto small = static_cast<unsigned int>(ioRandom() % 4000);
        bytes.append(reinterpret_cast<const char*>(&small), 4);
        const double value = static_cast<double>(ioRandom() % 100000) / 7.0;
        bytes.append(reinterpret_cast<const char*>(&value), 8);
        bytes += std::string("N\0a\0m\0e\0", 8);
    }
    bytes.resize(iSize);
    return bytes;
}

std::string MeshLike(size_t iSize, std::mt19937& ioRandom)
{
    std::string bytes;
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    while (bytes.size() < iSize) {
        const float value = coordinate(ioRandom);
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    }
    bytes.resize(iSize);
    return bytes;
}

// Candidates packed at every offset, with zlib-like (every window size, so
// that the header check sees every CMF) and other first bytes, and headers
// that straddle the end of the data.
std::string Adversarial(size_t iSize, std::mt19937& ioRandom)
{
    std::string bytes(iSize, '\0');
    for (size_t at = 0; at + 9 < iSize; at += 1 + ioRandom() % 9) {
        PutU32(bytes, at, static_cast<unsigned int>(2 + ioRandom() % 1048575));
        PutU32(bytes, at + 4, static_cast<unsigned int>(2 + ioRandom() % 5000));
        bytes[at + 8] = static_cast<char>((ioRandom() % 2) ? 0x08 + 16 * (ioRandom() % 8) : ioRandom());
        if (at + 9 < iSize) bytes[at + 9] = static_cast<char>(ioRandom());
    }
    for (size_t back = 1; back <= 12 && back <= iSize; ++back) bytes[iSize - back] = static_cast<char>(ioRandom() % 3);
    if (iSize >= 7) PutU32(bytes, iSize - 7, 0x100);  // a header reaching past the end
    return bytes;
}

TEST(ScanPaths, VectorPathsFindExactlyTheScalarCandidates)
{
    std::mt19937 random(20261222);
    std::vector<std::pair<const char*, std::string>> inputs = {
        {"random", RandomBytes(1 << 20, random)},
        {"serialized", SerializedLike(1 << 20, random)},
        {"mesh", MeshLike(1 << 20, random)},
        {"adversarial", Adversarial(1 << 18, random)},
        {"all zero", std::string(5000, '\0')},
        {"tiny", std::string("\x10\0\0\0\x02\0\0\0\x78", 9)},
    };
    for (const BenchKind kind : {BenchKind::Random, BenchKind::SerializedObjects, BenchKind::MeshFloats})
        inputs.emplace_back(BenchKindName(kind), MakeBenchInput(kind, 2u << 20, 3).bytes);
    for (const hostile_stream::Kind kind : {hostile_stream::Kind::ZeroBombs, hostile_stream::Kind::EarlyFailures,
                                            hostile_stream::Kind::ChecksumFailures})
        inputs.emplace_back(hostile_stream::KindName(kind), hostile_stream::Make(kind, 1u << 20).bytes);
    section_builder::StreamBuilder sections;
    for (unsigned int seed = 1; seed <= 6; ++seed)
        sections.AddSection(
            section_builder::MakeSection(section_builder::Payload(seed % 2 ? "TRAN" : "MESH", 3000 * seed, seed)).bytes);
    inputs.emplace_back("real sections", sections.Bytes());
    std::vector<std::string> withShortTails;
    for (size_t tail = 0; tail < 48; ++tail) withShortTails.push_back(Adversarial(64 + tail, random));

    const VornScanPath paths[] = {VornScanPath::Sse2, VornScanPath::Avx2};
    for (const VornScanPath path : paths) {
        if (!VornScanPathSupported(path)) continue;
        for (const bool filter : {false, true}) {
            for (const auto& [name, data] : inputs) {
                const std::vector<long long> scalar = Candidates(data, filter, VornScanPath::Scalar);
                EXPECT_EQ(Candidates(data, filter, path), scalar)
                    << name << " path " << static_cast<int>(path) << " filter " << filter;
                // Windows that cut the vector blocks anywhere, and the scan's own size.
                for (const size_t window : {size_t{4099}, size_t{65536 + 17}, size_t{512} << 10})
                    EXPECT_EQ(WindowedCandidates(data, window, filter, path), scalar)
                        << name << " path " << static_cast<int>(path) << " filter " << filter << " window " << window;
            }
            for (const std::string& data : withShortTails)
                EXPECT_EQ(Candidates(data, filter, path), Candidates(data, filter, VornScanPath::Scalar))
                    << "size " << data.size();
        }
    }
}

TEST(ScanPaths, TheStrideOfTheScanNeverPassesOverACandidate)
{
    // The walk moves two bytes on behind a group whose compressed size is 0.
    // Following that walk must meet every candidate that the search finds.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        const std::string data = round % 2 ? Adversarial(1 << 14, random) : SerializedLike(1 << 14, random);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        const long long size = static_cast<long long>(data.size());
        std::vector<long long> walked;
        for (long long p = 0; p < size - 4;) {
            VornCandidate candidate{};
            if (VornIsCandidate(bytes, size, p, candidate)) {
                walked.push_back(p);
                ++p;
            } else {
                p += candidate.compressed != 0 ? 1 : 2;
            }
        }
        EXPECT_EQ(walked, Candidates(data, false, VornScanPath::Scalar)) << "round " << round;
    }
}

}  // namespace
