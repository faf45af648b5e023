// Extraction of a part or assembly unpacked into folders: every storage is a
// directory and every stream a file, under the same names.
#include "VornInternal.h"
#include "ZELSystem.h"

namespace {

// An entry whose target resolves outside the input folder is treated as
// missing: a link must not hand the bytes of somebody else's file out as a body.
bool LeadsOutside(const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath)
{
    if (!ZELLeadsOutside(iRoot, iPath)) return false;
    Trace(("Entry leads outside the input folder, not read : " + iPath + "\n"), 1);
    return true;
}

bool ListDirectory(const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath, ZELDirectoryHandle& oDirectory,
                   ZELListValZELUnicodeString& oNames)
{
    if (LeadsOutside(iRoot, iPath) || ZELFailed(ZELOpenDirectory(iPath, oDirectory.Out()))) return false;
    ZELListDirectory(oDirectory.Get(), oNames);
    return true;
}

constexpr char kImportKey[] = "moMBimport_c";
constexpr unsigned int kImportKeyLength = 12;

}  // namespace

long VornExtractStreamsServices::ExtractStreamsFromDirectory(const ZELUnicodeString& iDirectory,
                                                             const int& iRequestedConfig)
{
    Trace(("\nEntering VornExtractStreamsServices::ExtractStreamsFromDirectory for " + iDirectory + "\n"), 0);
    if (ZELFailed(Init(iDirectory))) return ZEL_E_FAIL;

    {
        ZELDirectoryHandle top;
        ZELListValZELUnicodeString names;
        if (ListDirectory(iDirectory, iDirectory, top, names)) {
            for (const ZELUnicodeString& name : names) {
                if (name.SearchSubString(kVornVersionPrefix, 0, 1) == -1) continue;
                ZELUnicodeString number = name;
                number.ReplaceSubString(kVornVersionPrefix, "");
                int version = -1;
                number.ConvertToNum(&version, "%d");
                _fileVer = static_cast<unsigned int>(version);
                break;
            }
        }
    }
    const bool resolvedFeaturesFallback = _fileVer >= 10000 && _fileVer <= 12999;
    if (resolvedFeaturesFallback) Trace("\nConsider imported bodies in ResolvedFeature partition\n", 0);

    {
        const ZELUnicodeString attachmentsPath = VornJoinPath(iDirectory, kVornAttachments);
        ZELDirectoryHandle attachments;
        ZELListValZELUnicodeString names;
        if (ListDirectory(iDirectory, attachmentsPath, attachments, names)) {
            for (const ZELUnicodeString& name : names) {
                // The folder's names are outside input like stream names: one
                // that could lead out of the per-file directory is listed but
                // never used as a file name.
                if (!VornIsSafeEntryName(name)) {
                    _assemblyBodies.Append(name);
                    Trace(("Attachment name cannot be a file name, not extracted : " + name + "\n"), 1);
                    continue;
                }
                const bool longHeader = name.SearchSubString("BodyPartition", 0, 1) == -1;
                ZELUnicodeString inputPath = VornJoinPath(attachmentsPath, name);
                if (LeadsOutside(iDirectory, inputPath)) continue;
                ZELFileHandle file;
                if (ZELFailed(OpenFilePath(&inputPath, "rb", file.Out()))) return ZEL_E_FAIL;
                _assemblyBodies.Append(name);
                Inflate(AttachmentStream, nullptr, 0, file.Get(), VornJoinPath(_extractPath, name), longHeader);
            }
        }
    }

    {
        const ZELUnicodeString contentsPath = VornJoinPath(iDirectory, kVornContents);
        ZELDirectoryHandle contents;
        ZELListValZELUnicodeString names;
        if (ListDirectory(iDirectory, contentsPath, contents, names)) {
            if (iRequestedConfig != -1)
                Trace(("Specific Config requested " + VornNumber(iRequestedConfig) + "\n"), 0);
            for (const ZELUnicodeString& name : names) ExtractConfNumberFromFileName(name, iRequestedConfig);

            for (int i = 1; i <= _configList.Size(); ++i) {
                const int n = _configList.GetR(i);
                const ZELUnicodeString s = VornNumber(n);
                const ZELUnicodeString partitionName = kVornConfigPrefix + s + kVornPartitionSuffix;
                {
                    ZELUnicodeString partitionPath = VornJoinPath(contentsPath, partitionName);
                    ZELFileHandle partition;
                    if (LeadsOutside(iDirectory, partitionPath) ||
                        ZELFailed(OpenFilePath(&partitionPath, "rb", partition.Out())))
                        return ZEL_E_FAIL;
                    const auto lists =
                        BruteForceExtraction(partitionName, nullptr, 0, partition.Get(), n, false, nullptr, 0);
                    Trace(("nbConf : " + s + VornSectionCountsText(lists)), 0);
                }
                const ZELUnicodeString featureListPath = VornJoinPath(contentsPath, kVornConfigPrefix + s);
                ZELFileHandle featureList;
                const long opened = LeadsOutside(iDirectory, featureListPath)
                                        ? ZEL_E_FAIL
                                        : ZELFOpen(featureListPath, "rb", featureList.Out());
                if (ZELFailed(opened)) {
                    VornTraceRefusedOpen(opened, featureListPath);
                    Trace(("File not found : " + featureListPath + "\n"), 1);
                    _cleanupPaths.Append(_fileName);
                    return ZEL_E_FAIL;
                }
                ExtractBodiesInformationFromConfig(nullptr, 0, featureList.Get(), n);
            }
        }
    }

    for (int i = 1; i <= _configList.Size(); ++i) {
        const int n = _configList.GetR(i);
        const ZELUnicodeString s = VornNumber(n);
        const ZELUnicodeString featureBodiesName = kVornConfigPrefix + s + kVornFeatureBodies;
        const ZELUnicodeString featureBodiesPath = VornJoinPath(iDirectory, featureBodiesName);
        ZELDirectoryHandle featureBodies;
        ZELListValZELUnicodeString entries;
        if (ListDirectory(iDirectory, featureBodiesPath, featureBodies, entries)) {
            if (entries.Size() == 0) return ZEL_E_FAIL;
            ZELUnicodeString localBodiesPath = VornJoinPath(featureBodiesPath, kVornLocalBodies);
            ZELFileHandle localBodies;
            if (LeadsOutside(iDirectory, localBodiesPath) ||
                ZELFailed(OpenFilePath(&localBodiesPath, "rb", localBodies.Out())))
                return ZEL_E_FAIL;
            const auto lists =
                BruteForceExtraction(featureBodiesName, nullptr, 0, localBodies.Get(), n, false, nullptr, 0);
            Trace((s + "-FeatureBodies extraction :" + VornSectionCountsText(lists)), 0);
            _importedBodies.Append(lists.GetR(1));
            continue;
        }
        if (!resolvedFeaturesFallback) continue;

        const ZELUnicodeString contentsPath = VornJoinPath(iDirectory, kVornContents);
        ZELDirectoryHandle contents;
        if (ZELFailed(ZELOpenDirectory(contentsPath, contents.Out()))) continue;
        ZELUnicodeString resolvedPath = VornJoinPath(contentsPath, kVornConfigPrefix + s + kVornResolvedFeatures);
        ZELFileHandle resolved;
        if (LeadsOutside(iDirectory, resolvedPath) || ZELFailed(OpenFilePath(&resolvedPath, "rb", resolved.Out())))
            return ZEL_E_FAIL;
        // The resolved features hold the imported bodies of older files; they
        // are named as feature-body sections so that the accessors find them.
        const auto lists = BruteForceExtraction(featureBodiesName, nullptr, 0, resolved.Get(), n, true, kImportKey,
                                                kImportKeyLength);
        Trace((s + "-ResolvedFeatures extraction :" + VornSectionCountsText(lists)), 0);
        _importedBodies.Append(lists.GetR(1));
    }

    _cleanupPaths.Append(_fileName);
    Trace(("Exiting VornExtractStreamsServices::ExtractStreamsFromDirectory for " + iDirectory + "\n\n"), 1);
    return ZEL_S_OK;
}
