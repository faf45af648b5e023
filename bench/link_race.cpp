// Extractions of an unpacked part while another thread keeps replacing its
// attachment by a symbolic link to a file outside the folder and back, as
// fast as it can:
//   vorn_link_race TRIES
// Counts the extractions that handed out the attachment from inside the
// folder, those that handed out the outside file's bytes (there must be
// none), and those that found no attachment (the link was refused).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "FeatureListBuilder.h"
#include "PartFileBuilder.h"
#include "SectionBuilder.h"
#include "VornTestEnvironment.h"
#include "vorn_extract.h"

namespace fs = std::filesystem;
namespace sb = section_builder;

int main(int argc, char** argv)
{
    const long tries = argc == 2 ? std::atol(argv[1]) : 0;
    if (tries < 1) {
        std::fprintf(stderr, "usage: %s TRIES\n", argv[0]);
        return 2;
    }
    const std::string directory = MakeScratchDirectory("vorn-link-race");
    setenv("ZELTemp", (directory + "/work").c_str(), 1);
    // What each attachment inflates to.
    const std::string inside = sb::Payload("TRAN", 5000, 1);
    const std::string outside = sb::Payload("TRAN", 5000, 2);
    const std::string folder = directory + "/part";
    PartFileBuilder part(13169);
    part.Attachment("Body1", sb::Attachment(25, sb::MakeSection(inside).bytes))
        .Partition(0, sb::MakeSection(sb::Payload("TRAN")).bytes)
        .FeatureList(0, FeatureListBuilder(13169).Build());
    const std::string outsideFile = directory + "/outside";
    const std::string insideCopy = directory + "/inside";
    if (!part.WriteFolder(folder) || !WriteWholeFile(outsideFile, sb::Attachment(25, sb::MakeSection(outside).bytes)) ||
        !WriteWholeFile(insideCopy, sb::Attachment(25, sb::MakeSection(inside).bytes))) {
        std::fprintf(stderr, "could not write the input\n");
        return 1;
    }
    const std::string entry = folder + "/Attachments/Body1";
    const std::string swap = folder + "/Attachments/.swap";

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (bool toLink = true; !stop; toLink = !toLink) {
            std::error_code ignored;
            fs::remove(swap, ignored);
            if (toLink)
                fs::create_symlink(outsideFile, swap, ignored);
            else
                fs::copy_file(insideCopy, swap, ignored);
            fs::rename(swap, entry, ignored);
        }
    });
    long fromInside = 0;
    long fromOutside = 0;
    long none = 0;
    long other = 0;
    vorn_extractor* extractor = nullptr;
    if (vorn_extractor_create(&extractor) != VORN_OK) return 1;
    for (long i = 0; i < tries; ++i) {
        unsigned char* data = nullptr;
        size_t size = 0;
        const bool ok = vorn_extract_folder(extractor, folder.c_str(), -1) == VORN_OK &&
                        vorn_attachment_data(extractor, 0, &data, &size) == VORN_OK;
        const std::string bytes = ok ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
        vorn_free(data);
        if (!ok)
            ++none;
        else if (bytes == inside)
            ++fromInside;
        else if (bytes == outside)
            ++fromOutside;
        else
            ++other;
    }
    vorn_extractor_destroy(extractor);
    stop = true;
    swapper.join();
    std::printf("%ld extractions: %ld gave the attachment inside the folder, %ld the file outside it, %ld no "
                "attachment, %ld other bytes\n",
                tries, fromInside, fromOutside, none, other);
    std::error_code error;
    fs::remove_all(directory, error);
    return fromOutside == 0 && other == 0 ? 0 : 1;
}
