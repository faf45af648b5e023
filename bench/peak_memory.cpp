// Peak memory of one extraction, run in a process of its own so that nothing
// else counts:
//   vorn_peak_memory bruteforce SIZE_MB   BruteForceExtraction(path) on a raw file
//   vorn_peak_memory bruteforce-sparse SIZE_MB
//                                         the same on a raw file of 64 MiB of
//                                         sections, a hole, and 64 MiB more
//   vorn_peak_memory extract SIZE_MB      ExtractStreams on a part file whose
//                                         partition stream is SIZE_MB
//   vorn_peak_memory attachment SIZE_MB   ExtractStreams on an assembly file whose
//                                         one attachment chunk inflates to SIZE_MB
//   vorn_peak_memory sparse SIZE_MB       ExtractStreams on a part file of SIZE_MB
//                                         (4096-byte sectors, written sparse) whose
//                                         partition streams of at most 1 GiB each
//                                         start with 32 MiB of sections and filler
//   vorn_peak_memory in-memory SIZE_MB[,SIZE_MB...]
//                                         vorn_extract_file with results kept in
//                                         memory (the default budget) on an assembly
//                                         file of one attachment chunk per size
//                                         (zeros, each at most 4095 MiB); then every
//                                         attachment is read through the C
//                                         interface and its size and bytes checked,
//                                         and the record of the extraction printed
// The input is written by a child process first; the parent then reports its
// maximum resident size before and after the call.
#include <sys/resource.h>
#include <zlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CompoundFileWriter.h"
#include "CompoundImageBuilder.h"
#include "VornExtractStreamsServices.h"
#include "BenchInputs.h"
#include "vorn_extract.h"

namespace fs = std::filesystem;

namespace {

long MaxResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A 20-byte header and one chunk of iSize zero bytes, compressed piece by
// piece so that the writer does not hold the body either.
std::string ZeroAttachment(size_t iSize)
{
    z_stream zlib{};
    deflateInit(&zlib, 9);
    const std::string zeros(1 << 20, '\0');
    std::string compressed;
    char out[1 << 16];
    for (size_t done = 0; done < iSize;) {
        const size_t piece = std::min(zeros.size(), iSize - done);
        done += piece;
        zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zlib.avail_in = static_cast<uInt>(piece);
        do {
            zlib.next_out = reinterpret_cast<Bytef*>(out);
            zlib.avail_out = sizeof out;
            deflate(&zlib, done == iSize ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out, sizeof out - zlib.avail_out);
        } while (zlib.avail_out == 0);
    }
    deflateEnd(&zlib);
    std::string attachment(20, '\xFF');
    for (const uint32_t field : {static_cast<uint32_t>(iSize), static_cast<uint32_t>(compressed.size())})
        for (int i = 0; i < 4; ++i) attachment += static_cast<char>(field >> (8 * i));
    return attachment + compressed;
}

// Sizes in MiB separated by commas, as bytes.
std::vector<size_t> SizeList(const char* iText)
{
    std::vector<size_t> sizes;
    for (const char* at = iText; *at != '\0';) {
        char* end = nullptr;
        sizes.push_back(static_cast<size_t>(std::strtoull(at, &end, 10)) << 20);
        at = *end == ',' ? end + 1 : end + std::strlen(end);
    }
    return sizes;
}

bool WriteAttachments(const std::vector<size_t>& iSizes, const std::string& iPath)
{
    std::vector<CfbNode> bodies;
    for (size_t i = 0; i < iSizes.size(); ++i)
        bodies.push_back(CfbStream("Body" + std::to_string(i + 1), ZeroAttachment(iSizes[i])));
    return WriteCompoundFile(iPath, CfbStorage("", {CfbStorage("_MO_VERSION_13169"), CfbStorage("Attachments", bodies)}));
}

struct Diagnostics {
    size_t tooLarge = 0;
    size_t other = 0;
};

void CountDiagnostic(void* ioContext, const vorn_diagnostic* iDiagnostic)
{
    Diagnostics& counts = *static_cast<Diagnostics*>(ioContext);
    ++(iDiagnostic->kind == VORN_EVENT_SECTION_TOO_LARGE ? counts.tooLarge : counts.other);
    std::printf("diagnostic: %s: %s\n", iDiagnostic->kind_name, iDiagnostic->text);
}

bool AllZero(const unsigned char* iData, size_t iSize)
{
    static const unsigned char zeros[1 << 16] = {};
    for (size_t done = 0; done < iSize; done += sizeof zeros)
        if (std::memcmp(iData + done, zeros, std::min(sizeof zeros, iSize - done)) != 0) return false;
    return true;
}

size_t FilesBelow(const fs::path& iDirectory)
{
    size_t files = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(iDirectory, error))
        if (entry.is_regular_file()) ++files;
    return files;
}

// The in-memory mode: the extraction's peak, then what the host gets.
int ExtractInMemory(const std::vector<size_t>& iSizes, const std::string& iPath, const fs::path& iWork)
{
    const long before = MaxResidentKiB();
    vorn_extractor* extractor = nullptr;
    if (vorn_extractor_create(&extractor) != VORN_OK) return 1;
    Diagnostics diagnostics;
    vorn_set_diagnostic_callback(extractor, CountDiagnostic, &diagnostics, -1);
    vorn_set_results_in_memory(extractor, 1);
    const vorn_status status = vorn_extract_file(extractor, iPath.c_str(), -1);
    const long after = MaxResidentKiB();
    std::error_code sizeError;
    std::printf("in-memory on %zu attachments (input file %.2f MiB): %s, peak resident %.1f MiB (before the call "
                "%.1f MiB, growth %.1f MiB)\n",
                iSizes.size(), static_cast<double>(fs::file_size(iPath, sizeError)) / (1024.0 * 1024.0),
                vorn_strerror(status), static_cast<double>(after) / 1024.0, static_cast<double>(before) / 1024.0,
                static_cast<double>(after - before) / 1024.0);
    std::printf("%zu files in the work directory, %zu section-too-large diagnostics, %zu others\n",
                FilesBelow(iWork), diagnostics.tooLarge, diagnostics.other);
    int failures = status == VORN_OK ? 0 : 1;
    for (size_t i = 0; i < iSizes.size(); ++i) {
        unsigned char* data = nullptr;
        size_t size = 0;
        const vorn_status read = vorn_attachment_data(extractor, i, &data, &size);
        const bool whole = read == VORN_OK && size == iSizes[i] && AllZero(data, size);
        std::printf("attachment %zu: %s, %zu bytes of %zu%s\n", i + 1, vorn_strerror(read), size, iSizes[i],
                    whole ? ", all as written" : ", NOT as written");
        failures += whole ? 0 : 1;
        vorn_free(data);
    }
    // The record names every buffer with its whole size.
    char* record = nullptr;
    const vorn_status recorded = vorn_record_json(extractor, 0, nullptr, nullptr, nullptr, &record);
    std::printf("record: %s\n", recorded == VORN_OK ? record : vorn_strerror(recorded));
    failures += recorded == VORN_OK ? 0 : 1;
    vorn_free(record);
    vorn_extractor_destroy(extractor);
    return failures == 0 ? 0 : 1;
}

bool WriteInput(const std::string& iMode, size_t iSize, const std::string& iPath)
{
    if (iMode == "attachment") {
        const CfbNode root = CfbStorage("", {CfbStorage("_MO_VERSION_13169"),
                                             CfbStorage("Attachments", {CfbStream("Body1", ZeroAttachment(iSize))})});
        return WriteCompoundFile(iPath, root);
    }
    if (iMode == "bruteforce-sparse") {
        const size_t part = std::min<size_t>(iSize / 2, 64u << 20);
        const BenchInput input = MakeBenchInput(BenchKind::SerializedObjects, part, 10);
        std::ofstream file(iPath, std::ios::binary);
        file.write(input.bytes.data(), static_cast<std::streamsize>(part));
        file.seekp(static_cast<std::streamoff>(iSize - part));
        file.write(input.bytes.data(), static_cast<std::streamsize>(part));
        return static_cast<bool>(file);
    }
    if (iMode == "sparse") {
        const BenchInput start = MakeBenchInput(BenchKind::SerializedObjects, 32 << 20, 6);
        std::vector<SparseStream> streams;
        for (uint64_t left = iSize; left > 0; left -= streams.back().size)
            streams.push_back({"Contents", "Config-" + std::to_string(streams.size()) + "-Partition",
                               std::min<uint64_t>(left, uint64_t(1) << 30), {{0, start.bytes}}});
        return WriteSparseCompoundFile(iPath, {"_MO_VERSION_13169", "Contents"}, streams);
    }
    const BenchInput input = MakeBenchInput(BenchKind::SerializedObjects, iSize, 20);
    if (iMode == "bruteforce") {
        std::ofstream(iPath, std::ios::binary).write(input.bytes.data(), static_cast<std::streamsize>(input.bytes.size()));
        return true;
    }
    const CfbNode root = CfbStorage("", {CfbStorage("_MO_VERSION_13169"),
                                         CfbStorage("Contents", {CfbStream("Config-0-Partition", input.bytes)})});
    return WriteCompoundFile(iPath, root);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool scan = argc == 3 && (std::strcmp(argv[1], "bruteforce") == 0 || std::strcmp(argv[1], "bruteforce-sparse") == 0);
    const bool inMemory = argc == 3 && std::strcmp(argv[1], "in-memory") == 0;
    if (argc != 3 || (!scan && !inMemory && std::strcmp(argv[1], "extract") != 0 &&
                      std::strcmp(argv[1], "attachment") != 0 && std::strcmp(argv[1], "sparse") != 0)) {
        std::fprintf(stderr,
                     "usage: %s bruteforce|bruteforce-sparse|extract|attachment|sparse SIZE_MB\n"
                     "       %s in-memory SIZE_MB[,SIZE_MB...]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const size_t size = static_cast<size_t>(std::atol(argv[2])) * 1024 * 1024;
    const fs::path directory = fs::temp_directory_path() / ("vorn-peak-" + std::to_string(getpid()));
    fs::create_directories(directory);
    const char* const name = mode == "extract" || mode == "sparse"   ? "big.qtxprt"
                             : mode == "attachment" || inMemory      ? "big.qtxasm"
                                                                      : "big.bin";
    const std::string path = (directory / name).string();
    setenv("ZELTemp", (directory / "work").c_str(), 1);

    const std::vector<size_t> sizes = inMemory ? SizeList(argv[2]) : std::vector<size_t>();
    const pid_t child = fork();
    if (child == 0) _exit((inMemory ? WriteAttachments(sizes, path) : WriteInput(mode, size, path)) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "could not write the input\n");
        return 1;
    }

    if (inMemory) {
        const int result = ExtractInMemory(sizes, path, directory / "work");
        std::error_code error;
        fs::remove_all(directory, error);
        return result;
    }

    const long before = MaxResidentKiB();
    size_t filesWritten = 0;
    {
        VornExtractStreamsServices services;
        const ZELUnicodeString input(path.c_str());
        if (scan)
            services.BruteForceExtraction(input);
        else
            services.ExtractStreams(input, -1);
        // Counted before the service object removes its work directory.
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(directory / "work", error))
            if (entry.is_regular_file()) ++filesWritten;
    }
    const long after = MaxResidentKiB();
    const double mib = 1024.0;
    std::error_code sizeError;
    const double inputMiB = static_cast<double>(fs::file_size(path, sizeError)) / (1024.0 * 1024.0);
    std::printf("%s on %zu MiB (input file %.2f MiB): peak resident %.1f MiB (before the call %.1f MiB, "
                "growth %.1f MiB)\n",
                mode.c_str(), size >> 20, inputMiB, static_cast<double>(after) / mib, static_cast<double>(before) / mib,
                static_cast<double>(after - before) / mib);
    std::printf("%zu files written\n", filesWritten);
    std::error_code error;
    fs::remove_all(directory, error);
    return 0;
}
