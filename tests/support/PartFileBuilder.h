// Assembles the storages and streams of a whole part or assembly file and
// writes them either as a compound file or as the folder form of the same
// tree (every storage a directory, every stream a file, same names).
//
//     PartFileBuilder part(13169);               // root storage _MO_VERSION_13169
//     part.Attachment("Body1", attachmentBytes)  // Attachments/Body1
//         .Partition(0, partitionStream)         // Contents/Config-0-Partition
//         .FeatureList(0, featureList)           // Contents/Config-0
//         .FeatureBodies(0, localBodies);        // Config-0-FeatureBodies/LocalBodies
//     ASSERT_TRUE(part.WriteCompound(dir + "/bracket.qtxprt"));
//     ASSERT_TRUE(part.WriteFolder(dir + "/bracket"));
//
// The builder only places bytes; the stream contents come from
// SectionBuilder.h and FeatureListBuilder.h. Entries keep the order in which
// they were first added (compound-file readers list them in their own order
// anyway); adding a path again replaces its bytes. Names are UTF-8 and are
// used exactly as given, so tests can also build hostile names; a name the
// chosen form cannot hold makes the write fail.
#pragma once

#include <string>
#include <vector>

#include "CompoundFileWriter.h"
#include "CompoundImageBuilder.h"

class PartFileBuilder {
public:
    // Names from the root down, e.g. {"Contents", "Config-0"}.
    using Path = std::vector<std::string>;

    // No version entry: readers then keep their default version.
    PartFileBuilder() = default;
    // A root storage named "_MO_VERSION_" + iVersion.
    explicit PartFileBuilder(unsigned int iVersion);

    // A root storage of exactly that name (a further or malformed version).
    PartFileBuilder& VersionEntry(const std::string& iName);
    // Attachments/iName; iName is not split at "/".
    PartFileBuilder& Attachment(const std::string& iName, const std::string& iBytes);
    // Contents/Config-n-Partition, Contents/Config-n and
    // Contents/Config-n-ResolvedFeatures.
    PartFileBuilder& Partition(int iConfig, const std::string& iBytes);
    PartFileBuilder& FeatureList(int iConfig, const std::string& iBytes);
    PartFileBuilder& ResolvedFeatures(int iConfig, const std::string& iBytes);
    // Config-n-FeatureBodies/LocalBodies.
    PartFileBuilder& FeatureBodies(int iConfig, const std::string& iLocalBodies);

    // Any other stream, or an empty storage, at iPath (storages on the way
    // are made as needed).
    PartFileBuilder& Stream(const Path& iPath, const std::string& iBytes);
    PartFileBuilder& Storage(const Path& iPath);
    // Removes the entry at iPath with everything below it, if it is there.
    PartFileBuilder& Remove(const Path& iPath);

    const CfbNode& Tree() const { return _root; }

    // A new compound file at iPath (replacing one that is there).
    bool WriteCompound(const std::string& iPath) const;
    // The same file's bytes, in the sector size and layout asked for.
    std::string CompoundImage(const CompoundImageOptions& iOptions = {}) const
    {
        return BuildCompoundImage(_root, iOptions);
    }
    // The folder form into iDirectory, which is created when missing. False
    // when a name cannot be a file name here ("", ".", "..", or one holding
    // "/" or a NUL) or a file cannot be written.
    bool WriteFolder(const std::string& iDirectory) const;

    // "Config-" + n + iSuffix, the way the files name their streams.
    static std::string ConfigName(int iConfig, const std::string& iSuffix = "");

private:
    CfbNode& Node(const Path& iPath, bool iStorage);

    CfbNode _root = CfbStorage("");
};
