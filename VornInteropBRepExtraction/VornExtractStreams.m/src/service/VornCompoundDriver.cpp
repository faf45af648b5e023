// Extraction of a compound file: the version, the attachments, the
// configurations named in "Contents" and their feature bodies. Also the
// configuration numbers read from stream names, which the folder driver shares.
#include <climits>
#include <cstdlib>
#include <vector>

#include "MORLStorage.h"
#include "VornInternal.h"
#include "ZELSystem.h"

namespace {

// A stream read whole into one buffer of exactly its size; empty when the
// stream is missing or holds nothing.
std::vector<char> ReadWholeStream(IStorage* iParent, const MORLString& iName)
{
    std::vector<char> bytes;
    const MORLStreamPtr stream(OpenStream(iParent, iName));
    if (!stream) return bytes;
    unsigned long size = 0;
    GetStreamSize(stream.get(), size);
    if (size != 0) {
        bytes.resize(size);
        ReadStream(stream.get(), bytes.data(), size);
    }
    return bytes;
}

MORLString ToStorageName(const ZELUnicodeString& iName) { return MORLString(std::u16string(iName.Units())); }

// Reads the version from the first child storage named "_MO_VERSION_…": the
// text after its last "_", as atoi reads it (leading digits, 0 when none).
int ReadFileVersion(IStorage* iRoot)
{
    MORLDynamicArray<MORLString> names;
    GetStorageNames(iRoot, names);
    const MORLString prefix(kVornVersionPrefix.CastToCharPtr());
    for (const MORLString& name : names) {
        if (!name.startsWith(prefix)) continue;
        // At most 15 bytes of the number text are read.
        char text[16] = {};
        name.substring(name.lastIndexOf(u'_') + 1).convertToUTF8(text, sizeof text);
        const long value = std::strtol(text, nullptr, 10);
        return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    }
    return 0;
}

}  // namespace

int VornExtractStreamsServices::ExtractConfNumberFromFileName(const ZELUnicodeString& iFileName,
                                                              const int& iRequestedConfig)
{
    int number = 0;
    // The suffix stands at the end of a partition stream name; the last
    // occurrence is the one that counts.
    const int suffixAt = iFileName.SearchSubString(kVornPartitionSuffix, 0, 2);
    if (suffixAt <= 0) return 0;
    const int dashAt = iFileName.SearchSubString("-", 0, 1);
    // A name without a "-" before the suffix ("Config5-Partition") carries no
    // number and must not add configuration 0.
    if (dashAt <= 0 || dashAt >= suffixAt) return 0;
    const ZELUnicodeString numberText = iFileName.SubString(dashAt + 1, suffixAt - dashAt - 1);
    Trace(("Config for current file " + numberText + "\n"), 1);
    numberText.ConvertToNum(&number, "%d");
    if (iRequestedConfig == -1 || iRequestedConfig == number) {
        Trace("Add Config \n", 1);
        _configList.Append(number);
    }
    return number;
}

long VornExtractStreamsServices::ExtractStreams(const ZELUnicodeString& iPath, const int& iRequestedConfig)
{
    Trace(("\n\nEntering VornExtractStreamsServices::ExtractStreams for " + iPath + "\n"), 0);
    if (ZELFailed(Init(iPath))) return ZEL_E_FAIL;

    const ZELOmxUTF8String extension(ZELOmxFilePath(iPath.CastToCharPtr()).GetExtension());
    if (!extension.iCompare("qtxprt") && !extension.iCompare("qtxasm")) {
        Trace("Wrong extension\n", 1);
        return ZEL_E_FAIL;
    }

    MORLFilePath workingPath;
    MORLStoragePtr root(OpenStorage(MORLFilePath(iPath.CastToCharPtr(), false), workingPath));
    const auto deleteWorkingFile = [&workingPath]() {
        const ZELUnicodeString working = workingPath.GetPath().toUnicodeString();
        if (working.GetLengthInChar() > 0) _ZELDeleteFile(working);
    };
    if (!root) {
        Trace("Open Storage Fail\n", 1);
        deleteWorkingFile();
        return ZEL_E_FAIL;
    }

    _fileVer = static_cast<unsigned int>(ReadFileVersion(root.get()));
    Trace(("File Version : " + VornNumber(_fileVer) + " \n"), 1);

    {
        const MORLStoragePtr attachments(OpenStorage(root.get(), ToStorageName(kVornAttachments)));
        if (!attachments) {
            Trace("Attachments Storage Failed  or Missing\n", 2);
        } else {
            MORLDynamicArray<MORLStStorageElement> elements;
            GetChildElements(attachments.get(), elements);
            for (const MORLStStorageElement& element : elements) {
                std::vector<char> bytes = ReadWholeStream(attachments.get(), element.name);
                if (bytes.empty()) continue;
                const ZELUnicodeString name = element.name.toUnicodeString();
                _assemblyBodies.Append(name);
                // The name comes from the file: it may only ever name a file
                // inside the per-file directory.
                if (!VornIsSafeEntryName(name)) {
                    Trace(("Attachment name cannot be a file name, not extracted : " + name + "\n"), 1);
                    continue;
                }
                Inflate(AttachmentStream, bytes.data(), static_cast<unsigned int>(bytes.size()), 0,
                        VornJoinPath(_extractPath, name), false);
            }
        }
    }

    {
        const MORLStoragePtr contents(OpenStorage(root.get(), ToStorageName(kVornContents)));
        if (!contents) {
            Trace("Contents Storage Failed\n", 1);
        } else {
            MORLDynamicArray<MORLString> names;
            GetStreamNames(contents.get(), names);
            if (iRequestedConfig != -1)
                Trace(("Specific Config requested " + VornNumber(iRequestedConfig) + "\n"), 0);
            for (const MORLString& name : names) ExtractConfNumberFromFileName(name.toUnicodeString(), iRequestedConfig);

            for (int i = 1; i <= _configList.Size(); ++i) {
                const int n = _configList.GetR(i);
                const ZELUnicodeString partitionName = kVornConfigPrefix + VornNumber(n) + kVornPartitionSuffix;
                Trace(("streamName for BruteForceExtraction : " + partitionName + "\n"), 2);
                std::vector<char> partition = ReadWholeStream(contents.get(), ToStorageName(partitionName));
                if (!partition.empty()) {
                    const auto lists = BruteForceExtraction(partitionName, partition.data(),
                                                            static_cast<unsigned int>(partition.size()), 0, n,
                                                            false, nullptr, 0);
                    Trace(("nbConf : " + VornNumber(n) + VornSectionCountsText(lists)), 0);
                }
                partition = std::vector<char>();

                const ZELUnicodeString featureListName = kVornConfigPrefix + VornNumber(n);
                std::vector<char> featureList = ReadWholeStream(contents.get(), ToStorageName(featureListName));
                Trace(("streamName2 for ExtractBodiesInformationFromConfig : " + featureListName + "\n"), 2);
                if (!featureList.empty())
                    ExtractBodiesInformationFromConfig(featureList.data(), static_cast<unsigned int>(featureList.size()),
                                                       0, n);
                else
                    Trace("Failed to retrieve Stream for Bodies information extraction\n", 2);
            }
        }
    }

    for (int i = 1; i <= _configList.Size(); ++i) {
        const int n = _configList.GetR(i);
        const ZELUnicodeString featureBodiesName = kVornConfigPrefix + VornNumber(n) + kVornFeatureBodies;
        const MORLStoragePtr featureBodies(OpenStorage(root.get(), ToStorageName(featureBodiesName)));
        if (!featureBodies) {
            Trace((featureBodiesName + " Storage Failed or Missing\n"), 2);
            continue;
        }
        std::vector<char> localBodies = ReadWholeStream(featureBodies.get(), ToStorageName(kVornLocalBodies));
        if (localBodies.empty()) {
            Trace("Fail to open stream\n", 1);
            return ZEL_E_FAIL;
        }
        const auto lists = BruteForceExtraction(featureBodiesName, localBodies.data(),
                                                static_cast<unsigned int>(localBodies.size()), 0, n, false, nullptr, 0);
        Trace((VornNumber(n) + "-FeatureBodies extraction :" + VornSectionCountsText(lists)), 0);
        _importedBodies.Append(lists.GetR(1));
    }

    root.reset();
    _cleanupPaths.Append(_fileName);
    deleteWorkingFile();
    return ZEL_S_OK;
}
