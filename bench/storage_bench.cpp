// Stream read speed of the storage layer's own reader beside libgsf's reader
// on a mapped file, on the same files in the same run: a stream whose sectors
// lie in order; one of two streams that grew in turns, sector by sector; and
// one whose sectors are shuffled over the whole file (the worst case).
// Compare the bytes_per_second of each pair; the ratio holds on any machine.
//
// Two patterns: the same stream read again and again from one open file (the
// map's pages stay in place, the best case of a mapped read), and a file
// opened, its stream read once and closed, as an extraction does it (the map
// is set up, faulted in and torn down each time).
#include <benchmark/benchmark.h>
#include <gsf/gsf.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CompoundImageBuilder.h"
#include "MORLStorage.h"
#include "VornTestEnvironment.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kStreamSize = 32 * 1024 * 1024;

struct Files {
    std::string directory = MakeScratchDirectory("vorn-storage-bench");
    std::string contiguous;
    std::string interleaved;
    std::string scattered;

    Files()
    {
        std::string bytes(kStreamSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
        const CfbNode root =
            CfbStorage("", {CfbStorage("Contents", {CfbStream("Body", bytes), CfbStream("Other", bytes)})});
        contiguous = Write("contiguous.cfb", root, StreamLayout::Contiguous);
        interleaved = Write("interleaved.cfb", root, StreamLayout::Interleaved);
        scattered = Write("scattered.cfb", root, StreamLayout::Scattered);
    }
    std::string Write(const std::string& iName, const CfbNode& iRoot, StreamLayout iLayout) const
    {
        const std::string path = directory + "/" + iName;
        WriteWholeFile(path, BuildCompoundImage(iRoot, {9, SiblingShape::Balanced, iLayout}));
        return path;
    }
    ~Files()
    {
        std::error_code error;
        fs::remove_all(directory, error);
    }
};

const Files& TheFiles()
{
    static const Files files;
    return files;
}

// The stream "Contents/Body" of an open file; its size is 0 when it is missing.
struct StorageLayerStream {
    MORLStoragePtr root;
    MORLStoragePtr contents;
    MORLStreamPtr stream;
    unsigned long size = 0;

    explicit StorageLayerStream(const std::string& iPath)
    {
        MORLFilePath working;
        root.reset(OpenStorage(MORLFilePath(iPath.c_str()), working));
        contents.reset(OpenStorage(root.get(), "Contents"));
        stream.reset(OpenStream(contents.get(), "Body"));
        GetStreamSize(stream.get(), size);
    }
};

void ReadWithStorageLayer(benchmark::State& ioState, const std::string& iPath)
{
    const StorageLayerStream body(iPath);
    if (body.size != kStreamSize) return ioState.SkipWithError("stream not found");
    std::vector<char> buffer(kStreamSize);
    for (auto _ : ioState) {
        if (!ReadStream(body.stream.get(), buffer.data(), kStreamSize)) return ioState.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(kStreamSize));
}

void OpenAndReadWithStorageLayer(benchmark::State& ioState, const std::string& iPath)
{
    std::vector<char> buffer(kStreamSize);
    for (auto _ : ioState) {
        const StorageLayerStream body(iPath);
        if (body.size != kStreamSize || !ReadStream(body.stream.get(), buffer.data(), kStreamSize))
            return ioState.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(kStreamSize));
}

struct GsfUnref {
    void operator()(void* iObject) const { g_object_unref(iObject); }
};
using GsfPtr = std::unique_ptr<void, GsfUnref>;

// The same stream through libgsf's reader on a map of the file.
struct MappedLibgsfStream {
    GsfPtr input;
    GsfPtr infile;
    GsfPtr contents;
    GsfPtr body;
    size_t size = 0;

    explicit MappedLibgsfStream(const std::string& iPath)
    {
        gsf_init();
        input.reset(gsf_input_mmap_new(iPath.c_str(), nullptr));
        if (input) infile.reset(gsf_infile_msole_new(GSF_INPUT(input.get()), nullptr));
        if (infile) contents.reset(gsf_infile_child_by_name(GSF_INFILE(infile.get()), "Contents"));
        if (contents) body.reset(gsf_infile_child_by_name(GSF_INFILE(contents.get()), "Body"));
        if (body) size = static_cast<size_t>(gsf_input_size(GSF_INPUT(body.get())));
    }
    bool Read(guint8* oBytes) const
    {
        GsfInput* stream = GSF_INPUT(body.get());
        gsf_input_seek(stream, 0, G_SEEK_SET);
        return gsf_input_read(stream, size, oBytes) != nullptr;
    }
};

void ReadWithMappedLibgsf(benchmark::State& ioState, const std::string& iPath)
{
    const MappedLibgsfStream body(iPath);
    if (body.size != kStreamSize) return ioState.SkipWithError("stream not found");
    std::vector<guint8> buffer(kStreamSize);
    for (auto _ : ioState) {
        if (!body.Read(buffer.data())) return ioState.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(kStreamSize));
}

void OpenAndReadWithMappedLibgsf(benchmark::State& ioState, const std::string& iPath)
{
    std::vector<guint8> buffer(kStreamSize);
    for (auto _ : ioState) {
        const MappedLibgsfStream body(iPath);
        if (body.size != kStreamSize || !body.Read(buffer.data())) return ioState.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(kStreamSize));
}

// Each layout's reader and libgsf benchmarks next to each other, read again
// and again, then opened and read once.
void RegisterPairs()
{
    const std::pair<const char*, std::string Files::*> layouts[] = {
        {"Contiguous", &Files::contiguous}, {"Interleaved", &Files::interleaved}, {"Scattered", &Files::scattered}};
    using Measure = void (*)(benchmark::State&, const std::string&);
    const std::pair<const char*, Measure> variants[] = {{"BM_Reader", ReadWithStorageLayer},
                                                       {"BM_LibgsfMapped", ReadWithMappedLibgsf},
                                                       {"BM_OpenAndReadReader", OpenAndReadWithStorageLayer},
                                                       {"BM_OpenAndReadLibgsfMapped", OpenAndReadWithMappedLibgsf}};
    for (size_t pair = 0; pair < 2; ++pair)
        for (const auto& [layout, file] : layouts)
            for (size_t v = 2 * pair; v < 2 * pair + 2; ++v) {
                const Measure measure = variants[v].second;
                benchmark::RegisterBenchmark((std::string(variants[v].first) + layout).c_str(),
                                             [measure, file = file](benchmark::State& ioState) {
                                                 measure(ioState, TheFiles().*file);
                                             })
                    ->Unit(benchmark::kMillisecond);
            }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RegisterPairs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
