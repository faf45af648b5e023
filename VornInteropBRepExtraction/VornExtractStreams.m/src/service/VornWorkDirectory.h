// How the service objects of one process share the work directory: one
// extraction root, kept while any object lives, and per-file directories,
// each kept while any live object still names it.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "ZELUnicodeString.h"

struct VornExtractionRoot;

// Removes a per-file directory with everything in it: the cheap way for the
// section files it normally holds, the general one for whatever else is there.
long VornRemovePerFileDirectory(const ZELUnicodeString& iPath);

// One service object's share of the extraction root and the names of the
// per-file directories that object holds. Copying an object copies its share.
class VornWorkDirectory {
public:
    // A share of the live root made under iTemporaryDirectory, or of a root
    // made now at ioRootPath. That path is used only when this call creates it;
    // anything already there (left by another process, a link, a directory of
    // somebody else) is refused and a fresh root with a unique suffix is made
    // instead. ioRootPath gets the path of the root in use. The share is
    // unusable when no root could be made.
    static std::unique_ptr<VornWorkDirectory> Join(const ZELUnicodeString& iTemporaryDirectory,
                                                   ZELUnicodeString& ioRootPath);

    // The copy names every per-file directory the original names.
    VornWorkDirectory(const VornWorkDirectory& iOther);
    VornWorkDirectory& operator=(const VornWorkDirectory&) = delete;
    // Leaves, tracing with the root's own path, unless Leave was called.
    ~VornWorkDirectory();

    bool Usable() const;
    // This share now names iName, a per-file directory (relative to the root)
    // that its object has just created.
    void Claim(const ZELUnicodeString& iName);
    // True when this share names iName.
    bool Holds(const ZELUnicodeString& iName) const;
    // Drops this share's claim on iName. True when no other live share names
    // it, so that its caller may remove the directory.
    bool Release(const ZELUnicodeString& iName);
    // Gives the share up. The last share of a root removes the root with
    // everything below it; any other removes only the per-file directories
    // that no remaining share names. iRootText is the root as the object
    // spells it (it may carry the long-path prefix) for paths and traces.
    void Leave(const ZELUnicodeString& iRootText);

private:
    explicit VornWorkDirectory(std::shared_ptr<VornExtractionRoot> iRoot);

    std::shared_ptr<VornExtractionRoot> _root;
    std::set<std::u16string> _names;
    bool _left = false;
};
