// Writes part files of chosen sizes for the batch benchmarks: each holds two
// configurations whose partition streams carry a transmit and a mesh section
// of real compressed data, with serialized filler around them, so that the
// file's size is mostly compressed payload as in parts from the CAD system.
//     vorn_bench_parts DIR MB...    writes DIR/part-<MB>mb.qtxprt for each size
// and, for the whole-file scan (vorn-extract --scan), files of serialized
// filler with twenty sections of 1 MiB spread over them:
//     vorn_bench_parts --raw DIR MB...  writes DIR/raw-<MB>mb.bin
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FeatureListBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "BenchInputs.h"

namespace sb = section_builder;

namespace {

constexpr unsigned int kVersion = 13169;

std::string Section(const std::string& iTag, size_t iSize, unsigned int iSeed)
{
    return sb::MakeSection(sb::Payload(iTag, iSize, iSeed)).bytes;
}

std::string PartitionStream(unsigned int iSeed, size_t iTransmitSize, size_t iMeshSize)
{
    sb::StreamBuilder stream;
    stream.Fill(64).AddSection(Section("TRAN", iTransmitSize, iSeed)).AddSection(Section("MESH", iMeshSize, iSeed + 1)).Fill(64);
    return stream.Bytes();
}

std::string FeatureList()
{
    FeatureListBuilder list(kVersion);
    list.Prefix(std::string("serialized feature tree\x01\x02\x03", 26));
    list.Add(FeatureRecordSpec::Visible(1));
    return list.Trailer(std::string(16, '\x77')).Build();
}

// Payload bytes per byte of the finished file, measured on the pattern the
// builders write; the sizes come out within a few per cent.
constexpr double kPayloadPerFileByte = 1.75;

bool WritePart(const std::string& iPath, double iMegabytes, unsigned int iSeed)
{
    const size_t payload = static_cast<size_t>(iMegabytes * 1e6 * kPayloadPerFileByte / 2);
    PartFileBuilder part(kVersion);
    part.Partition(0, PartitionStream(iSeed, payload * 6 / 10, payload * 4 / 10))
        .FeatureList(0, FeatureList())
        .Partition(1, PartitionStream(iSeed + 10, payload * 6 / 10, payload * 4 / 10))
        .FeatureList(1, FeatureList());
    return part.WriteCompound(iPath);
}

bool WriteRaw(const std::string& iPath, double iMegabytes)
{
    const BenchInput input =
        MakeBenchInput(BenchKind::SerializedObjects, static_cast<size_t>(iMegabytes * (1 << 20)), 20);
    std::ofstream file(iPath, std::ios::binary | std::ios::trunc);
    file.write(input.bytes.data(), static_cast<std::streamsize>(input.bytes.size()));
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool raw = argc > 1 && std::strcmp(argv[1], "--raw") == 0;
    if (raw) {
        ++argv;
        --argc;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: vorn_bench_parts [--raw] DIR MB...\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    for (int i = 2; i < argc; ++i) {
        const double megabytes = std::atof(argv[i]);
        const std::string path = dir + (raw ? "/raw-" : "/part-") + argv[i] + (raw ? "mb.bin" : "mb.qtxprt");
        const bool written =
            megabytes > 0 && (raw ? WriteRaw(path, megabytes) : WritePart(path, megabytes, static_cast<unsigned int>(i)));
        if (!written) {
            std::fprintf(stderr, "vorn_bench_parts: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
