#include "BenchInputs.h"

#include <zlib.h>

#include <cstring>
#include <random>

const char* BenchKindName(BenchKind iKind)
{
    switch (iKind) {
    case BenchKind::Random:
        return "random";
    case BenchKind::SerializedObjects:
        return "serialized";
    case BenchKind::MeshFloats:
        return "mesh";
    }
    return "?";
}

namespace {

template <typename T>
void Put(std::string& ioBytes, T iValue)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &iValue, sizeof(T));  // little-endian machines only, as the benchmark runs here
    ioBytes.append(raw, sizeof(T));
}

// Object records as a serializer writes them: small ints (class ids, counts,
// references), doubles, and short UTF-16 names. They hold a plausible chunk
// header every few dozen bytes.
void AppendSerialized(std::string& ioBytes, size_t iSize, std::mt19937_64& ioRandom)
{
    static const char16_t* const kNames[] = {u"Sketch1", u"Boss-Extrude1", u"Fillet3", u"Plane", u"Axis2", u"Body"};
    while (ioBytes.size() < iSize) {
        Put<uint16_t>(ioBytes, static_cast<uint16_t>(ioRandom() % 300));
        Put<int32_t>(ioBytes, static_cast<int32_t>(ioRandom() % 5000));
        Put<int32_t>(ioBytes, static_cast<int32_t>(ioRandom() % 64));
        for (int i = 0; i < 3; ++i) Put<double>(ioBytes, static_cast<double>(ioRandom() % 100000) / 1000.0);
        const char16_t* name = kNames[ioRandom() % 6];
        Put<uint8_t>(ioBytes, static_cast<uint8_t>(std::char_traits<char16_t>::length(name)));
        for (; *name; ++name) Put<char16_t>(ioBytes, *name);
        Put<int32_t>(ioBytes, -1);
    }
    ioBytes.resize(iSize);
}

void AppendMesh(std::string& ioBytes, size_t iSize, std::mt19937_64& ioRandom)
{
    std::uniform_real_distribution<float> coordinate(-250.0f, 250.0f);
    while (ioBytes.size() < iSize) Put<float>(ioBytes, coordinate(ioRandom));
    ioBytes.resize(iSize);
}

void AppendRandom(std::string& ioBytes, size_t iSize, std::mt19937_64& ioRandom)
{
    while (ioBytes.size() < iSize) Put<uint64_t>(ioBytes, ioRandom());
    ioBytes.resize(iSize);
}

void AppendFiller(BenchKind iKind, std::string& ioBytes, size_t iSize, std::mt19937_64& ioRandom)
{
    switch (iKind) {
    case BenchKind::Random:
        return AppendRandom(ioBytes, iSize, ioRandom);
    case BenchKind::SerializedObjects:
        return AppendSerialized(ioBytes, iSize, ioRandom);
    case BenchKind::MeshFloats:
        return AppendMesh(ioBytes, iSize, ioRandom);
    }
}

// A transmit payload of 1 MiB that compresses about 3 : 1, like B-rep data.
std::string TransmitPayload(std::mt19937_64& ioRandom)
{
    std::string payload;
    payload.append(8, '\x01');
    payload += "TRAN";
    payload.append(11, '\0');
    payload += "brep__";
    AppendSerialized(payload, 1048576, ioRandom);
    return payload;
}

std::string Compress(const std::string& iData)
{
    uLongf size = compressBound(static_cast<uLong>(iData.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(iData.data()),
              static_cast<uLong>(iData.size()), 6);
    out.resize(size);
    return out;
}

}  // namespace

BenchInput MakeBenchInput(BenchKind iKind, size_t iSize, int iSections, uint64_t iSeed)
{
    std::mt19937_64 random(iSeed);
    BenchInput input;
    input.bytes.reserve(iSize);
    std::string chunk;
    if (iSections > 0) {
        const std::string payload = TransmitPayload(random);
        const std::string compressed = Compress(payload);
        Put<uint32_t>(chunk, static_cast<uint32_t>(payload.size()));
        Put<uint32_t>(chunk, static_cast<uint32_t>(compressed.size()));
        chunk += compressed;
        // The next "header" of a 1 MiB section is read as a continuation; a
        // zero word ends it at once.
        Put<uint64_t>(chunk, 0);
    }
    const size_t sectionBytes = chunk.size() * static_cast<size_t>(iSections);
    const size_t fillerTotal = iSize > sectionBytes ? iSize - sectionBytes : 0;
    const size_t gap = fillerTotal / static_cast<size_t>(iSections + 1);
    for (int s = 0; s < iSections; ++s) {
        AppendFiller(iKind, input.bytes, input.bytes.size() + gap, random);
        input.sections.push_back({input.bytes.size(), 1048576u,
                                  static_cast<unsigned int>(chunk.size() - 16)});
        input.bytes += chunk;
    }
    AppendFiller(iKind, input.bytes, iSize, random);
    return input;
}
