// Extraction of a part or assembly unpacked into folders: every storage is a
// directory and every stream a file, under the same names.
#include "service/results/VornAttachmentNames.h"
#include "service/drivers/VornDrivers.h"
#include "service/results/VornFileAccess.h"
#include "core/VornFormat.h"
#include "service/results/VornSectionFileNames.h"
#include "service/recovery/VornFeatureBodies.h"
#include "service/recovery/VornScanAdapter.h"
#include "service/events/VornServiceEvents.h"
#include "service/base/VornNumbers.h"
#include "service/base/VornPaths.h"
#include "service/events/VornTrace.h"
#include "ZELResult.h"
#include "ZELSystem.h"

namespace {

// A folder below the input folder iRoot, reached through it only: one that
// leads outside it is treated as missing, so that a link cannot hand the
// bytes of somebody else's files out as bodies.
bool ListInside(const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath, ZELDirectoryHandle& oDirectory,
                ZELListValZELUnicodeString& oNames)
{
    const long opened = ZELOpenDirectoryInside(iRoot, iPath, oDirectory.Out());
    VornTraceOutside(opened, iPath);
    if (ZELFailed(opened)) return false;
    ZELListDirectory(oDirectory.Get(), oNames);
    return true;
}

// Every stored file carries its version in the name of an entry of its top
// level.
bool IsVersionEntry(const ZELUnicodeString& iName) { return iName.SearchSubString(kVornVersionPrefix, 0, 1) != -1; }

// The names of the top level of a folder; false when it cannot be listed.
bool ListFolder(const ZELUnicodeString& iDirectory, ZELListValZELUnicodeString& oNames)
{
    ZELDirectoryHandle top;
    if (ZELFailed(ZELOpenDirectory(iDirectory, top.Out()))) return false;
    ZELListDirectory(top.Get(), oNames);
    return true;
}

// The version from the first entry holding "_MO_VERSION_": the rest of its
// name read as a number; unchanged when there is none. False when there is
// none or its number does not convert.
bool ReadFolderVersion(const ZELUnicodeString& iDirectory, unsigned int& ioVersion)
{
    ZELListValZELUnicodeString names;
    if (!ListFolder(iDirectory, names)) return false;
    for (const ZELUnicodeString& name : names) {
        if (!IsVersionEntry(name)) continue;
        ZELUnicodeString number = name;
        number.ReplaceSubString(kVornVersionPrefix, "");
        int version = -1;
        const bool converted = number.ConvertToNum(&version, "%d") == 1;
        ioVersion = static_cast<unsigned int>(version);
        return converted;
    }
    return false;
}

}  // namespace

bool VornIsUnpackedFolder(const ZELUnicodeString& iDirectory)
{
    ZELListValZELUnicodeString names;
    if (!ListFolder(iDirectory, names)) return false;
    for (const ZELUnicodeString& name : names)
        if (IsVersionEntry(name)) return true;
    // Any "Contents" folder, also one reached through a link: one that the
    // extraction refuses to follow is then reported by it, not passed over
    // without a word by a walk.
    ZELDirectoryHandle contents;
    return !ZELFailed(ZELOpenDirectory(VornJoinPath(iDirectory, kVornContents), contents.Out()));
}

namespace {

struct DirectoryDriver {

    // Opens a file of the input folder iRoot as OpenFilePath does, reached
    // through the folder only: ZEL_E_LEADS_OUTSIDE when it leads out of it.
    static long OpenInputFile(const VornExtraction& iState, const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath,
                              ZELFileHandle& oFile)
    {
        bool longPath = false;
        const long result = VornOpenInputFile(iRoot, iPath, oFile.Out(), longPath);
        if (longPath) iState.paths.AddLongPathPrefix();
        return result;
    }

    // Opens iPath for reading and scans it as the stream iStreamName; false
    // when the file cannot be opened, which ends the extraction.
    static bool ScanFile(const VornExtraction& iState, const ZELUnicodeString& iRoot, const ZELUnicodeString& iPath,
                         const ZELUnicodeString& iStreamName, int iConfig, bool iResolved,
                         ZELOmxArray<ZELOmxArray<ZELUnicodeString>>& oLists)
    {
        ZELFileHandle file;
        if (ZELFailed(OpenInputFile(iState, iRoot, iPath, file))) return false;
        oLists = iResolved ? VornScanStream(iState, iStreamName, nullptr, 0, file.Get(), iConfig, true, kVornImportKey,
                                            kVornImportKeyLength)
                           : VornScanStream(iState, iStreamName, nullptr, 0, file.Get(), iConfig, false, nullptr, 0);
        return true;
    }

    // An entry that cannot be read as the attachment it names is passed over
    // like one that is missing: a name the platform takes for something else
    // (a device, or the folder itself for "..." on Windows), a link leading
    // outside, or something that is not a regular file. Only a file that
    // fails to open (permission, I/O) ends the extraction.
    static bool ExtractAttachments(const VornExtraction& iState, const ZELUnicodeString& iDirectory)
    {
        const ZELUnicodeString attachmentsPath = VornJoinPath(iDirectory, kVornAttachments);
        ZELDirectoryHandle attachments;
        ZELListValZELUnicodeString listing;
        if (!ListInside(iDirectory, attachmentsPath, attachments, listing)) return true;
        const std::vector<ZELUnicodeString> names(listing.begin(), listing.end());
        const std::vector<ZELUnicodeString> files = VornAttachmentFileNames(names);
        for (size_t i = 0; i < names.size(); ++i) {
            const ZELUnicodeString& name = names[i];
            if (VornPlatformReservesName(name)) {
                SkipAttachment(iState, name, "Attachment name reserved by the platform, not read : ",
                               "name reserved by the platform; not read");
                continue;
            }
            const bool longHeader = name.SearchSubString("BodyPartition", 0, 1) == -1;
            ZELFileHandle file;
            const long opened = OpenInputFile(iState, iDirectory, VornJoinPath(attachmentsPath, name), file);
            if (opened == ZEL_E_LEADS_OUTSIDE) continue;
            if (opened == ZEL_E_NOT_REGULAR_FILE) {
                SkipAttachment(iState, name, "Attachment is not a regular file, not read : ",
                               "not a regular file; not read");
                continue;
            }
            if (ZELFailed(opened)) return false;
            iState.ListAttachment(name, files[i]);
            VornInflateAttachment(iState, nullptr, 0, file.Get(), VornJoinPath(iState.paths.extractPath, files[i]),
                                  longHeader);
        }
        return true;
    }

    static void SkipAttachment(const VornExtraction& iState, const ZELUnicodeString& iName, const char* iTrace,
                               const char* iWhy)
    {
        Trace((iTrace + iName + "\n"), 1);
        VornReportStream(iState.record, VornStep::StreamSkipped, iName, -1, iWhy);
    }

    static bool ExtractConfiguration(const VornExtraction& iState, const ZELUnicodeString& iDirectory,
                                     const ZELUnicodeString& iContentsPath, int iConfig)
    {
        const ZELUnicodeString partitionName = VornPartitionStreamName(iConfig);
        ZELOmxArray<ZELOmxArray<ZELUnicodeString>> lists;
        if (!ScanFile(iState, iDirectory, VornJoinPath(iContentsPath, partitionName), partitionName, iConfig, false,
                      lists))
            return false;
        Trace(("nbConf : " + VornNumber(iConfig) + VornSectionCountsText(lists)), 0);
        const ZELUnicodeString featureListPath = VornJoinPath(iContentsPath, VornFeatureListStreamName(iConfig));
        ZELFileHandle featureList;
        const long opened = ZELFOpenInside(iDirectory, featureListPath, featureList.Out());
        VornTraceOutside(opened, featureListPath);
        if (ZELFailed(opened)) {
            VornTraceRefusedOpen(opened, featureListPath);
            Trace(("File not found : " + featureListPath + "\n"), 1);
            return false;
        }
        VornReadFeatureList(iState, nullptr, 0, featureList.Get(), iConfig);
        return true;
    }

    static bool ExtractContents(const VornExtraction& iState, const ZELUnicodeString& iDirectory, int iRequestedConfig)
    {
        const ZELUnicodeString contentsPath = VornJoinPath(iDirectory, kVornContents);
        ZELDirectoryHandle contents;
        ZELListValZELUnicodeString names;
        if (!ListInside(iDirectory, contentsPath, contents, names)) return true;
        if (iRequestedConfig != -1) Trace(("Specific Config requested " + VornNumber(iRequestedConfig) + "\n"), 0);
        for (const ZELUnicodeString& name : names)
            VornTakeConfigurationNumber(iState.lists.configurations, name, iRequestedConfig);
        for (int i = 1; i <= iState.lists.configurations.Size(); ++i) {
            if (!ExtractConfiguration(iState, iDirectory, contentsPath, iState.lists.configurations.GetR(i)))
                return false;
        }
        return true;
    }

    // The imported bodies of one configuration: its feature-bodies folder,
    // or for older versions its resolved features. False ends the extraction.
    static bool ExtractImportedBodies(const VornExtraction& iState, const ZELUnicodeString& iDirectory, int iConfig,
                                      bool iResolvedFeaturesFallback)
    {
        const ZELUnicodeString featureBodiesName = VornFeatureBodiesName(iConfig);
        const ZELUnicodeString featureBodiesPath = VornJoinPath(iDirectory, featureBodiesName);
        ZELOmxArray<ZELOmxArray<ZELUnicodeString>> lists;
        ZELDirectoryHandle featureBodies;
        ZELListValZELUnicodeString entries;
        if (ListInside(iDirectory, featureBodiesPath, featureBodies, entries)) {
            if (entries.Size() == 0) return false;
            if (!ScanFile(iState, iDirectory, VornJoinPath(featureBodiesPath, kVornLocalBodies), featureBodiesName,
                          iConfig, false, lists))
                return false;
            Trace((VornNumber(iConfig) + "-FeatureBodies extraction :" + VornSectionCountsText(lists)), 0);
            iState.lists.importedBodies.Append(lists.GetR(1));
            return true;
        }
        if (!iResolvedFeaturesFallback) return true;
        const ZELUnicodeString contentsPath = VornJoinPath(iDirectory, kVornContents);
        ZELDirectoryHandle contents;
        if (ZELFailed(ZELOpenDirectoryInside(iDirectory, contentsPath, contents.Out()))) return true;
        // The resolved features hold the imported bodies of older files; they
        // are named as feature-body sections so that the accessors find them.
        if (!ScanFile(iState, iDirectory, VornJoinPath(contentsPath, VornResolvedFeaturesName(iConfig)),
                      featureBodiesName, iConfig, true, lists))
            return false;
        Trace((VornNumber(iConfig) + "-ResolvedFeatures extraction :" + VornSectionCountsText(lists)), 0);
        iState.lists.importedBodies.Append(lists.GetR(1));
        return true;
    }
};

}  // namespace

long VornExtractFolder(const VornExtraction& iState, const ZELUnicodeString& iDirectory, int iRequestedConfig)
{
    using Driver = DirectoryDriver;
    unsigned int& fileVersion = iState.lists.fileVersion;
    // Header lengths and chunk rules depend on the version: a host or the
    // tool must be able to tell why such a folder yields little or nothing.
    if (!ReadFolderVersion(iDirectory, fileVersion))
        VornReportStream(iState.record, VornStep::StreamSkipped, kVornVersionPrefix, -1,
                         ("unknown file version (no _MO_VERSION_ entry with a number); read as version " +
                          VornNumber(fileVersion)).CastToCharPtr());
    const bool resolvedFeaturesFallback =
        fileVersion >= kVornFirstResolvedFeaturesVersion && fileVersion <= kVornLastResolvedFeaturesVersion;
    if (resolvedFeaturesFallback) Trace("\nConsider imported bodies in ResolvedFeature partition\n", 0);

    if (!Driver::ExtractAttachments(iState, iDirectory)) return ZEL_E_FAIL;
    if (!Driver::ExtractContents(iState, iDirectory, iRequestedConfig)) return ZEL_E_FAIL;
    const ZELOmxArray<int>& configurations = iState.lists.configurations;
    for (int i = 1; i <= configurations.Size(); ++i) {
        if (!Driver::ExtractImportedBodies(iState, iDirectory, configurations.GetR(i), resolvedFeaturesFallback))
            return ZEL_E_FAIL;
    }
    iState.lists.cleanupPaths.Append(iState.paths.fileName);
    Trace(("Exiting VornExtractStreamsServices::ExtractStreamsFromDirectory for " + iDirectory + "\n\n"), 1);
    return VornDriverResult(iState.record, ZEL_S_OK);
}
