// Stream read speed of the storage layer's own reader beside libgsf's reader
// on a mapped file, on the same files in the same run: a stream whose sectors
// lie in order; one of two streams that grew in turns, sector by sector; and
// one whose sectors are shuffled over the whole file (the worst case).
// Compare the bytes_per_second of each pair; the ratio holds on any machine.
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

void ReadWithStorageLayer(benchmark::State& ioState, const std::string& iPath)
{
    MORLFilePath working;
    MORLStoragePtr root(OpenStorage(MORLFilePath(iPath.c_str()), working));
    MORLStoragePtr contents(OpenStorage(root.get(), "Contents"));
    MORLStreamPtr stream(OpenStream(contents.get(), "Body"));
    unsigned long size = 0;
    GetStreamSize(stream.get(), size);
    if (size != kStreamSize) return ioState.SkipWithError("stream not found");
    std::vector<char> buffer(size);
    for (auto _ : ioState) {
        if (!ReadStream(stream.get(), buffer.data(), size)) return ioState.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(size));
}

struct GsfUnref {
    void operator()(void* iObject) const { g_object_unref(iObject); }
};
using GsfPtr = std::unique_ptr<void, GsfUnref>;

void ReadWithMappedLibgsf(benchmark::State& ioState, const std::string& iPath)
{
    gsf_init();
    GsfPtr input(gsf_input_mmap_new(iPath.c_str(), nullptr));
    if (!input) return ioState.SkipWithError("no map");
    GsfPtr infile(gsf_infile_msole_new(GSF_INPUT(input.get()), nullptr));
    if (!infile) return ioState.SkipWithError("libgsf refused the file");
    GsfPtr contents(gsf_infile_child_by_name(GSF_INFILE(infile.get()), "Contents"));
    GsfPtr body(contents ? gsf_infile_child_by_name(GSF_INFILE(contents.get()), "Body") : nullptr);
    if (!body) return ioState.SkipWithError("stream not found");
    GsfInput* stream = GSF_INPUT(body.get());
    const size_t size = static_cast<size_t>(gsf_input_size(stream));
    std::vector<guint8> buffer(size);
    for (auto _ : ioState) {
        gsf_input_seek(stream, 0, G_SEEK_SET);
        if (!gsf_input_read(stream, size, buffer.data())) return ioState.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    ioState.SetBytesProcessed(int64_t(ioState.iterations()) * int64_t(size));
}

void BM_ReaderContiguous(benchmark::State& ioState) { ReadWithStorageLayer(ioState, TheFiles().contiguous); }
void BM_LibgsfMappedContiguous(benchmark::State& ioState) { ReadWithMappedLibgsf(ioState, TheFiles().contiguous); }
void BM_ReaderInterleaved(benchmark::State& ioState) { ReadWithStorageLayer(ioState, TheFiles().interleaved); }
void BM_LibgsfMappedInterleaved(benchmark::State& ioState) { ReadWithMappedLibgsf(ioState, TheFiles().interleaved); }
void BM_ReaderScattered(benchmark::State& ioState) { ReadWithStorageLayer(ioState, TheFiles().scattered); }
void BM_LibgsfMappedScattered(benchmark::State& ioState) { ReadWithMappedLibgsf(ioState, TheFiles().scattered); }

BENCHMARK(BM_ReaderContiguous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibgsfMappedContiguous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderInterleaved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibgsfMappedInterleaved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderScattered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibgsfMappedScattered)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
