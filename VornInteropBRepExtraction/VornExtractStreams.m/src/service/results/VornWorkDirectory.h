// How the service objects of one process share the work directory: one
// extraction root, kept while any object lives, and per-file directories,
// each kept while any live object still names it. A removed per-file
// directory that held only files is emptied and kept under a spare name for
// the next one to be renamed from: on ext4 mounted with online discard,
// removing a directory waits for the device to discard its block, and does so
// holding the root's lock against every other thread's mkdir and rmdir.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "ZELUnicodeString.h"

struct VornExtractionRoot;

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
    // Creates the per-file directory iName (relative to the root, which
    // iRootText spells as the object does) only when nothing stands at its
    // name, and claims it for this share: ZEL_E_ALREADY_EXISTS when anything
    // does. A spare directory is renamed to it when there is one.
    long Create(const ZELUnicodeString& iRootText, const ZELUnicodeString& iName);
    // Creates a per-file directory named iBase plus "-" and an unpredictable
    // suffix, exclusively, and claims it; oName gets its name. For when every
    // numbered name nearby is taken, so that no number of names can make an
    // extraction fail.
    long CreateUnique(const ZELUnicodeString& iRootText, const ZELUnicodeString& iBase, ZELUnicodeString& oName);
    // The first number worth trying for a per-file directory named after
    // iBase (1 for iBase itself, n for iBase-n): the numbers below it were
    // taken when last tried and have not been given back since. Keeps a long
    // batch from probing every name it took before.
    long long FirstNumberToTry(const ZELUnicodeString& iBase) const;
    // The directory iName this share created is number iNumber of iBase.
    void NoteNumber(const ZELUnicodeString& iBase, long long iNumber, const ZELUnicodeString& iName);
    // Removes the per-file directory iName with everything in it, or, when it
    // held only files and fewer spares are kept than the cap, empties it and
    // keeps it as a spare. The caller has released it.
    long Remove(const ZELUnicodeString& iRootText, const ZELUnicodeString& iName);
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
    void Claim(const ZELUnicodeString& iName);
    // A spare's name taken out of the pool, or false when there is none.
    bool TakeSpare(std::u16string& oName);
    // A spare name for an emptied directory, or false when the pool is full.
    bool NameNewSpare(std::u16string& oName);
    void ReturnSpare(const std::u16string& iName);
    void StopRecycling();

    std::shared_ptr<VornExtractionRoot> _root;
    std::set<std::u16string> _names;
    bool _left = false;
};

// Makes an empty per-file directory of its own for an extraction of an
// input named iBase under ioRoot (which may take the long-path prefix); oName
// and oPath get its name and path. A name taken by another object, another
// thread or an earlier extraction of an input of the same name is passed
// over for the next of iBase-2, iBase-3, ..., from the first number not
// known to be taken; past a run of taken names a unique suffix is used, so
// that no number of names can make an extraction fail.
long VornMakePerFileDirectory(VornWorkDirectory& ioWork, ZELUnicodeString& ioRoot, const ZELUnicodeString& iBase,
                              ZELUnicodeString& oName, ZELUnicodeString& oPath);

// The work paths of one service object, by reference: its share of the
// root, the root's path, and the name and path of its per-file directory.
struct VornWorkPaths {
    VornWorkDirectory& directory;
    const ZELUnicodeString& processId;
    ZELUnicodeString& rootPath;
    ZELUnicodeString& extractPath;
    ZELUnicodeString& fileName;

    // Every later path built from the work directory then carries the
    // long-path prefix and passes the long-path check unchanged.
    void AddLongPathPrefix() const;
};
