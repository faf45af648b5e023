// Attachment names that broke one platform or another, each with the file
// name the library's one mapping gives it everywhere (VornAttachmentNames.h),
// and a payload of its own. The name tests and the tool's check under Wine
// both use it. Compound-file names hold at most 31 units.
#pragma once

#include <string>
#include <vector>

namespace attachment_names {

struct NameCase {
    std::string name;
    std::string file;  // its file in the per-file directory and below assembly/
};

inline const std::vector<NameCase>& Table()
{
    static const std::vector<NameCase> kNames = {
        {"Gear-Body", "Gear-Body"},
        {"K\xC3\xB6rper", "K\xC3\xB6rper"},                                                // Körper: kept as it is
        {"\xE4\xBD\x93\xE4\xBD\x93\xE4\xBD\x93", "\xE4\xBD\x93\xE4\xBD\x93\xE4\xBD\x93"},  // 体体体
        {"Body", "%%42ody"},  // equal but for case: both escaped, never one file
        {"BODY", "%%42%4F%44%59"},
        {"a.txt", "%a.txt"},
        {"A.TXT", "%%41.%54%58%54"},
        {"trail ", "%trail%20"},  // Windows drops a last space or dot
        {"trail.", "%trail%2E"},
        {"...", "%..%2E"},
        {"CON", "%%43%4F%4E"},  // devices, with or without an extension
        {"aux", "%aux"},
        {"COM1", "%%43%4F%4D1"},
        {"LPT1.dat", "%%4C%50%541.dat"},
        {"nul.txt", "%nul.txt"},
        {"CONIN$", "%%43%4F%4E%49%4E%24"},
        {"com\xC2\xB9", "%com%u00B9"},  // com¹
        {"a:b", "%a%3Ab"},
        {"a\\b", "%a%5Cb"},
        {"<in>", "%%3Cin%3E"},
        {"what?", "%what%3F"},
        {"a*b", "%a%2Ab"},
        {"a|b", "%a%7Cb"},
        {"\"q\"", "%%22q%22"},
        {"tab\there", "%tab%09here"},
        {"%lead", "%%25lead"},                                  // the escape mark itself
        {"GEARBO~1.TXT", "%%47%45%41%52%42%4F%7E1.%54%58%54"},  // a short name of another file there
        {"Config-0-Partition-Data-1", "%%43onfig-0-%50artition-%44ata-1"},  // a section file's name
        {"config-0-featurebodies-mesh-1", "%config-0-featurebodies-mesh-1"},  // the same where case is ignored
    };
    return kNames;
}

// The seed of row iRow's payload.
inline unsigned int Seed(size_t iRow) { return 100 + static_cast<unsigned int>(iRow); }

}  // namespace attachment_names
