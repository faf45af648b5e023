#if defined(_WIN32)

#ifndef NOMINMAX
#  define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "ZELThreadLocal.h"
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <cwchar>
#include <memory>

#include "ZELWin32.h"

namespace zel_win32 {

namespace {

constexpr wchar_t kPrefix[] = L"\\\\?\\";
constexpr size_t kPrefixLength = 4;
// The longest component NTFS takes, in UTF-16 units.
constexpr size_t kLongestComponent = 255;
// The longest path the wide API takes, prefix included.
constexpr size_t kLongestPath = 32767;

bool StartsWith(const std::wstring& iText, const wchar_t* iStart)
{
    return iText.compare(0, std::wcslen(iStart), iStart) == 0;
}

bool IsSeparator(wchar_t iChar) { return iChar == L'\\' || iChar == L'/'; }

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE iHandle) : _handle(iHandle) {}
    ~OwnedHandle()
    {
        if (Valid()) CloseHandle(_handle);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool Valid() const { return _handle != INVALID_HANDLE_VALUE && _handle != nullptr; }
    HANDLE Get() const { return _handle; }
    HANDLE Release()
    {
        const HANDLE handle = _handle;
        _handle = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE _handle;
};

struct LocalMemoryRelease {
    void operator()(void* iMemory) const { LocalFree(iMemory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalMemoryRelease>;

// A stdio stream over an open handle; the stream owns the handle from then on.
long StreamOverHandle(OwnedHandle& ioHandle, int iFlags, const char* iMode, std::FILE** oFile)
{
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(ioHandle.Get()), iFlags);
    if (descriptor < 0) return ZEL_E_FAIL;
    ioHandle.Release();
    *oFile = _fdopen(descriptor, iMode);
    if (*oFile) return ZEL_S_OK;
    _close(descriptor);
    return ZEL_E_FAIL;
}

HANDLE StreamHandle(std::FILE* iFile) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(iFile))); }

bool IsRegular(HANDLE iHandle)
{
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileType(iHandle) == FILE_TYPE_DISK && GetFileInformationByHandle(iHandle, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Opens whatever is at the path (a directory too, links followed) without
// waiting: a pipe's open returns at once, busy or not.
HANDLE OpenAnything(const std::wstring& iPath, DWORD iAccess)
{
    return CreateFileW(iPath.c_str(), iAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool HasOverlongComponent(const std::wstring& iPath)
{
    size_t run = 0;
    for (const wchar_t unit : iPath) {
        run = IsSeparator(unit) ? 0 : run + 1;
        if (run > kLongestComponent) return true;
    }
    return false;
}

std::wstring Child(const std::wstring& iDirectory, const wchar_t* iName)
{
    std::wstring path = iDirectory;
    if (!path.empty() && !IsSeparator(path.back())) path += L'\\';
    return path + iName;
}

bool IsDotEntry(const wchar_t* iName)
{
    return std::wcscmp(iName, L".") == 0 || std::wcscmp(iName, L"..") == 0;
}

std::string Utf8(const wchar_t* iWide)
{
    const std::wstring wide(iWide);
    return ZELUnicodeString(std::u16string(wide.begin(), wide.end())).CastToCharPtr();
}

}  // namespace

std::wstring SystemPath(const std::u16string& iPath)
{
    const std::wstring path(iPath.begin(), iPath.end());
    if (!StartsWith(path, kPrefix)) return path;
    std::wstring rest = path.substr(kPrefixLength);
    std::replace(rest.begin(), rest.end(), L'/', L'\\');
    if (StartsWith(rest, L"UNC\\")) return kPrefix + rest;
    // GetFullPathNameW makes the path absolute and takes "." and ".." out,
    // which a prefixed path would otherwise keep as names.
    const DWORD needed = GetFullPathNameW(rest.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return kPrefix + rest;
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(rest.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return kPrefix + rest;
    full.resize(written);
    if (StartsWith(full, L"\\\\")) return std::wstring(kPrefix) + L"UNC\\" + full.substr(2);
    return kPrefix + full;
}

std::wstring SystemPath(const ZELUnicodeString& iPath) { return SystemPath(iPath.Units()); }

long ErrorToResult(unsigned long iError, const std::wstring& iPath)
{
    switch (iError) {
    case ERROR_FILENAME_EXCED_RANGE: return ZEL_E_PATH_TOO_LONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ZEL_E_DISK_FULL;
    case ERROR_INVALID_NAME:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        // A name NTFS cannot hold is reported as merely invalid or missing;
        // the caller's rule for a path too long must see it as one.
        return HasOverlongComponent(iPath) || iPath.size() >= kLongestPath ? ZEL_E_PATH_TOO_LONG : ZEL_E_FAIL;
    default: return ZEL_E_FAIL;
    }
}

long OpenRegularFile(const std::wstring& iPath, std::FILE** oFile)
{
    *oFile = nullptr;
    OwnedHandle handle(OpenAnything(iPath, GENERIC_READ));
    if (!handle.Valid()) return ErrorToResult(GetLastError(), iPath);
    if (!IsRegular(handle.Get())) return ZEL_E_NOT_REGULAR_FILE;
    return StreamOverHandle(handle, _O_RDONLY | _O_BINARY, "rb", oFile);
}

long CheckRegularFile(const std::wstring& iPath)
{
    const OwnedHandle handle(OpenAnything(iPath, 0));
    if (!handle.Valid()) return ZEL_E_FAIL;
    return IsRegular(handle.Get()) ? ZEL_S_OK : ZEL_E_NOT_REGULAR_FILE;
}

long CreateNewFile(const std::wstring& iPath, std::FILE** oFile)
{
    *oFile = nullptr;
    // CREATE_NEW fails on anything at the name; with the reparse-point flag
    // a link there counts too, even one to nothing, so nothing is written
    // through. The file takes the access list of its directory.
    OwnedHandle handle(CreateFileW(iPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.Valid()) {
        const DWORD error = GetLastError();
        const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return taken ? ZEL_E_ALREADY_EXISTS : ErrorToResult(error, iPath);
    }
    // A device name ("nul.txt", "COM1") opens the device whatever CREATE_NEW
    // says, and bytes written there vanish: only a new file on a disk counts.
    if (GetFileType(handle.Get()) != FILE_TYPE_DISK) return ZEL_E_NOT_REGULAR_FILE;
    return StreamOverHandle(handle, _O_RDWR | _O_BINARY, "w+b", oFile);
}

long OpenWithMode(const std::wstring& iPath, const char* iMode, std::FILE** oFile)
{
    *oFile = nullptr;
    const DWORD attributes = GetFileAttributesW(iPath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ZEL_E_FAIL;
    const std::string narrowMode(iMode);
    const std::wstring mode(narrowMode.begin(), narrowMode.end());
    *oFile = _wfopen(iPath.c_str(), mode.c_str());
    return *oFile ? ZEL_S_OK : ErrorToResult(GetLastError(), iPath);
}

bool IsDirectoryItself(const std::wstring& iPath)
{
    const DWORD attributes = GetFileAttributesW(iPath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

long DeleteFileOrLink(const std::wstring& iPath)
{
    const DWORD attributes = GetFileAttributesW(iPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ZEL_E_FAIL;
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (directory && !link) return ZEL_E_FAIL;
    if (directory) return RemoveDirectoryW(iPath.c_str()) ? ZEL_S_OK : ZEL_E_FAIL;
    // POSIX removes a file whatever its mode says; so does this.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(iPath.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return DeleteFileW(iPath.c_str()) ? ZEL_S_OK : ZEL_E_FAIL;
}

long FileSize(std::FILE* iFile, long long* oSize)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(StreamHandle(iFile), &size)) return ZEL_E_FAIL;
    *oSize = size.QuadPart;
    return ZEL_S_OK;
}

size_t ReadAt(std::FILE* iFile, long long iOffset, char* oBuffer, size_t iLength)
{
    const HANDLE handle = StreamHandle(iFile);
    // A read at an offset moves a synchronous handle's position; it is put
    // back, so that reads through the stream go on where they were.
    LARGE_INTEGER position{};
    const LARGE_INTEGER zero{};
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(iOffset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(iOffset) >> 32);
    DWORD count = 0;
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(iLength, 1u << 30));
    const bool read = ReadFile(handle, oBuffer, asked, &count, &at) != 0;
    SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    return read ? count : 0;
}

namespace {

// The resolved, final form of an existing path (links followed); empty with
// *oMissing true when nothing is there, empty alone when the system cannot
// name it.
std::wstring FinalPath(HANDLE iHandle)
{
    // One call with room for the longest path: asking for the size first
    // gives a size too small for a long path on some systems.
    std::wstring path(kLongestPath + 1, L'\0');
    const DWORD written = GetFinalPathNameByHandleW(iHandle, path.data(), static_cast<DWORD>(path.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (written == 0 || written >= path.size()) return {};
    path.resize(written);
    return path;
}

bool IsSameObject(HANDLE iFirst, HANDLE iSecond)
{
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    return GetFileInformationByHandle(iFirst, &first) && GetFileInformationByHandle(iSecond, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

std::wstring FullPath(const std::wstring& iPath)
{
    std::wstring full(kLongestPath + 1, L'\0');
    const DWORD written = GetFullPathNameW(iPath.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (written == 0 || written >= full.size()) return {};
    full.resize(written);
    return full;
}

// For a path the system cannot give a final name for (Wine cannot past 260
// units): inside when, walking up from the path, the root itself is met
// before any link. A link on the way counts as leading outside.
bool InsideWithoutLinks(HANDLE iRoot, const std::wstring& iPath)
{
    std::wstring path = FullPath(iPath);
    while (!path.empty()) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
        const OwnedHandle here(OpenAnything(path, 0));
        if (here.Valid() && IsSameObject(here.Get(), iRoot)) return true;
        const size_t separator = path.find_last_of(L'\\');
        if (separator == std::wstring::npos || separator == 0 || separator + 1 == path.size()) return false;
        path.erase(path[separator - 1] == L':' ? separator + 1 : separator);
    }
    return false;
}

bool IsWithin(const std::wstring& iRoot, const std::wstring& iPath)
{
    if (iPath.compare(0, iRoot.size(), iRoot) != 0) return false;
    return iPath.size() == iRoot.size() || iPath[iRoot.size()] == L'\\' || iRoot.back() == L'\\';
}

}  // namespace

namespace {

// Whether the object iHandle has open lies inside iRoot. The handle's final
// path is the name of what was opened, whatever the path's links did on the
// way, so nothing swapped in afterwards changes the answer.
bool HandleInside(const std::wstring& iRoot, HANDLE iHandle, const std::wstring& iPath)
{
    const OwnedHandle root(OpenAnything(iRoot, 0));
    if (!root.Valid()) return false;
    const std::wstring targetName = FinalPath(iHandle);
    const std::wstring rootName = FinalPath(root.Get());
    if (targetName.empty() || rootName.empty()) return InsideWithoutLinks(root.Get(), iPath);
    // Compared by components, so that C:\in\part-2 is not taken for a place
    // inside C:\in\part. Both names come from the system, spelled alike.
    return IsWithin(rootName, targetName);
}

}  // namespace

long OpenRegularFileInside(const std::wstring& iRoot, const std::wstring& iPath, std::FILE** oFile)
{
    *oFile = nullptr;
    OwnedHandle handle(OpenAnything(iPath, GENERIC_READ));
    if (!handle.Valid()) return ErrorToResult(GetLastError(), iPath);
    if (!HandleInside(iRoot, handle.Get(), iPath)) return ZEL_E_LEADS_OUTSIDE;
    if (!IsRegular(handle.Get())) return ZEL_E_NOT_REGULAR_FILE;
    return StreamOverHandle(handle, _O_RDONLY | _O_BINARY, "rb", oFile);
}

long ListNamesInside(const std::wstring& iRoot, const std::wstring& iPath, std::vector<std::string>& oNames)
{
    oNames.clear();
    // Without FILE_SHARE_DELETE nobody can rename the directory, or put a
    // link in its place, while the handle is held.
    const OwnedHandle directory(CreateFileW(iPath.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directory.Valid()) return ErrorToResult(GetLastError(), iPath);
    if (!HandleInside(iRoot, directory.Get(), iPath)) return ZEL_E_LEADS_OUTSIDE;
    return ListNames(iPath, oNames);
}

namespace {

// The SID of the user the process runs as.
struct TokenSids {
    std::vector<BYTE> user;
    std::vector<BYTE> owner;  // the token's default owner of new objects
};

bool QueryToken(HANDLE iToken, TOKEN_INFORMATION_CLASS iClass, std::vector<BYTE>& oBytes)
{
    DWORD needed = 0;
    GetTokenInformation(iToken, iClass, nullptr, 0, &needed);
    if (needed == 0) return false;
    oBytes.resize(needed);
    return GetTokenInformation(iToken, iClass, oBytes.data(), needed, &needed) != 0;
}

// Copies of the token's user and default owner SIDs, made once.
const TokenSids& CurrentSids()
{
    static const TokenSids sids = [] {
        TokenSids found;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return found;
        const OwnedHandle owned(token);
        std::vector<BYTE> bytes;
        const auto copy = [](PSID iSid, std::vector<BYTE>& oSid) {
            if (!iSid || !IsValidSid(iSid)) return;
            const auto* begin = static_cast<const BYTE*>(iSid);
            oSid.assign(begin, begin + GetLengthSid(iSid));
        };
        if (QueryToken(token, TokenUser, bytes)) copy(reinterpret_cast<TOKEN_USER*>(bytes.data())->User.Sid, found.user);
        if (QueryToken(token, TokenOwner, bytes)) copy(reinterpret_cast<TOKEN_OWNER*>(bytes.data())->Owner, found.owner);
        return found;
    }();
    return sids;
}

bool SameSid(const std::vector<BYTE>& iKnown, PSID iSid)
{
    return !iKnown.empty() && iSid && EqualSid(const_cast<BYTE*>(iKnown.data()), iSid);
}

bool IsWellKnown(PSID iSid, WELL_KNOWN_SID_TYPE iType)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    return CreateWellKnownSid(iType, nullptr, sid, &size) && EqualSid(sid, iSid);
}

// Who may change a directory without it counting as open to others: its user,
// and those who can change anything on the machine anyway.
bool IsTrustedWriter(PSID iSid)
{
    const TokenSids& current = CurrentSids();
    return SameSid(current.user, iSid) || SameSid(current.owner, iSid) || IsWellKnown(iSid, WinLocalSystemSid) ||
           IsWellKnown(iSid, WinBuiltinAdministratorsSid) || IsWellKnown(iSid, WinCreatorOwnerSid);
}

constexpr DWORD kChangingRights = GENERIC_ALL | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER | DELETE | FILE_WRITE_DATA |
                                  FILE_APPEND_DATA | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;

// True when an entry of the list lets someone else change the directory or
// what is in it. An allowing entry of a kind not understood counts as open.
bool OpenToOthers(const ACL* iList)
{
    if (!iList) return true;  // no list at all: everyone has every right
    for (DWORD i = 0; i < iList->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(const_cast<ACL*>(iList), i, &entry)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            if (header->AceType == SYSTEM_AUDIT_ACE_TYPE || header->AceType == SYSTEM_ALARM_ACE_TYPE) continue;
            return true;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & kChangingRights) != 0 && !IsTrustedWriter(sid)) return true;
    }
    return false;
}

// "Owner: the current user; access: the current user only, not inherited
// from the parent, passed on to everything created below."
std::wstring PrivateDescriptorText()
{
    const TokenSids& current = CurrentSids();
    if (current.user.empty()) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<BYTE*>(current.user.data()), &text)) return {};
    const LocalMemory<wchar_t> owned(text);
    const std::wstring sid(text);
    return L"O:" + sid + L"D:P(A;OICI;FA;;;" + sid + L")";
}

}  // namespace

long CreatePrivateDirectory(const std::wstring& iPath, bool iExistingIsOk)
{
    const std::wstring descriptorText = PrivateDescriptorText();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (descriptorText.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                      descriptorText.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return ZEL_E_FAIL;
    const LocalMemory<void> ownedDescriptor(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    if (CreateDirectoryW(iPath.c_str(), &attributes)) return ZEL_S_OK;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return ErrorToResult(error, iPath);
    if (!iExistingIsOk) return ZEL_E_ALREADY_EXISTS;
    const DWORD existing = GetFileAttributesW(iPath.c_str());
    return existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ZEL_S_OK : ZEL_E_FAIL;
}

ZELDirectoryState InspectDirectory(const std::wstring& iPath)
{
    const DWORD attributes = GetFileAttributesW(iPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ZELDirectoryState::Missing;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ZELDirectoryState::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ZELDirectoryState::NotDirectory;
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(iPath.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS)
        return ZELDirectoryState::OtherOwner;  // what cannot be read is not trusted
    const LocalMemory<void> ownedDescriptor(descriptor);
    const TokenSids& current = CurrentSids();
    if (!SameSid(current.user, owner) && !SameSid(current.owner, owner)) return ZELDirectoryState::OtherOwner;
    return OpenToOthers(list) ? ZELDirectoryState::OpenToOthers : ZELDirectoryState::Private;
}

namespace {

// Calls iVisit(name, attributes) for each entry but "." and "..", until a
// visit fails; the failure of the visit or of the listing, S_OK otherwise.
template <typename Visit>
long ForEachEntry(const std::wstring& iPath, Visit&& iVisit)
{
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileExW(Child(iPath, L"*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? ZEL_S_OK : ErrorToResult(error, iPath);
    }
    long result = ZEL_S_OK;
    do {
        if (!IsDotEntry(entry.cFileName)) result = iVisit(entry.cFileName, entry.dwFileAttributes);
    } while (ZELSucceeded(result) && FindNextFileW(search, &entry));
    const DWORD error = GetLastError();
    FindClose(search);
    if (ZELFailed(result)) return result;
    return error == ERROR_NO_MORE_FILES ? ZEL_S_OK : ErrorToResult(error, iPath);
}

bool Gone(DWORD iError) { return iError == ERROR_FILE_NOT_FOUND || iError == ERROR_PATH_NOT_FOUND; }

// Removes one entry met in a listing: a link is removed itself, a directory
// emptied first. Every directory is listed once and every failure ends the
// walk, so the removal cannot go round in circles.
long RemoveEntry(const std::wstring& iPath, DWORD iAttributes);

long EmptyDirectory(const std::wstring& iPath)
{
    return ForEachEntry(iPath, [&](const wchar_t* iName, DWORD iAttributes) {
        return RemoveEntry(Child(iPath, iName), iAttributes);
    });
}

void ClearReadOnly(const std::wstring& iPath, DWORD iAttributes)
{
    if ((iAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(iPath.c_str(), iAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

long RemoveEntry(const std::wstring& iPath, DWORD iAttributes)
{
    const bool directory = (iAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (iAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (directory && !link) {
        const long emptied = EmptyDirectory(iPath);
        if (ZELFailed(emptied)) return emptied;
    }
    ClearReadOnly(iPath, iAttributes);
    const bool removed = directory ? RemoveDirectoryW(iPath.c_str()) : DeleteFileW(iPath.c_str());
    if (removed) return ZEL_S_OK;
    const DWORD error = GetLastError();
    return Gone(error) ? ZEL_S_OK : ErrorToResult(error, iPath);
}

}  // namespace

long RemoveTree(const std::wstring& iPath)
{
    const DWORD attributes = GetFileAttributesW(iPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return Gone(error) ? ZEL_S_OK : ErrorToResult(error, iPath);
    }
    return RemoveEntry(iPath, attributes);
}

long EmptyFileDirectory(const std::wstring& iPath)
{
    const DWORD attributes = GetFileAttributesW(iPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ErrorToResult(GetLastError(), iPath);
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (link || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ZEL_E_FAIL;
    // Files and links to files go (a link itself, never its target); a
    // directory, or a link to one, stays for the full removal.
    bool allRemoved = true;
    const long listed = ForEachEntry(iPath, [&](const wchar_t* iName, DWORD iAttributes) {
        const std::wstring child = Child(iPath, iName);
        if ((iAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            allRemoved = false;
            return ZEL_S_OK;
        }
        ClearReadOnly(child, iAttributes);
        if (!DeleteFileW(child.c_str())) allRemoved = false;
        return ZEL_S_OK;
    });
    if (ZELFailed(listed)) return listed;
    return allRemoved ? ZEL_S_OK : ZEL_E_FAIL;
}

long RemoveFileDirectory(const std::wstring& iPath)
{
    const long emptied = EmptyFileDirectory(iPath);
    if (ZELFailed(emptied)) return emptied;
    return RemoveDirectoryW(iPath.c_str()) ? ZEL_S_OK : ErrorToResult(GetLastError(), iPath);
}

long RenameDirectoryExclusive(const std::wstring& iFrom, const std::wstring& iTo)
{
    if (MoveFileExW(iFrom.c_str(), iTo.c_str(), 0)) return ZEL_S_OK;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return ZEL_E_ALREADY_EXISTS;
    return ErrorToResult(error, iTo);
}

long ListNames(const std::wstring& iPath, std::vector<std::string>& oNames)
{
    oNames.clear();
    const DWORD attributes = GetFileAttributesW(iPath.c_str());
    if (iPath.empty() || attributes == INVALID_FILE_ATTRIBUTES) return ErrorToResult(GetLastError(), iPath);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ZEL_E_FAIL;
    return ForEachEntry(iPath, [&](const wchar_t* iName, DWORD) {
        oNames.push_back(Utf8(iName));
        return ZEL_S_OK;
    });
}

void WriteStandardError(const char* iText, size_t iLength)
{
    const intptr_t osHandle = _get_osfhandle(_fileno(stderr));
    const HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
    if (osHandle == -1 || osHandle == -2 || handle == nullptr) return;
    while (iLength > 0) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(iLength, 1u << 30));
        if (!WriteFile(handle, iText, piece, &written, nullptr) || written == 0) return;
        iText += written;
        iLength -= written;
    }
}

bool GetEnvironment(const char* iName, ZELUnicodeString& oValue)
{
    const std::u16string units = ZELUnicodeString(iName).Units();
    const std::wstring name(units.begin(), units.end());
    std::vector<wchar_t> value(256);
    // The variable may grow between two calls; a few rounds settle it.
    for (int round = 0; round < 8; ++round) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        if (length < value.size()) {
            oValue = ZELUnicodeString(std::u16string(value.begin(), value.begin() + length));
            return true;
        }
        value.resize(length);
    }
    return false;
}

ZELUnicodeString TempDirectory()
{
    std::vector<wchar_t> path(MAX_PATH + 1);
    DWORD length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length >= path.size()) {
        path.resize(length + 1);
        length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    }
    if (length == 0 || length >= path.size()) return ZELUnicodeString("C:\\Windows\\Temp");
    // "C:\Temp\" loses its last separator; a drive's root "C:\" keeps it.
    if (length > 3 && IsSeparator(path[length - 1])) --length;
    return ZELUnicodeString(std::u16string(path.begin(), path.begin() + length));
}

unsigned int ProcessId() { return static_cast<unsigned int>(GetCurrentProcessId()); }

}  // namespace zel_win32

namespace zel_thread_local {

unsigned long NewSlot(Destroy iDestroy) { return FlsAlloc(iDestroy); }

void* Get(unsigned long iSlot) { return FlsGetValue(iSlot); }

bool Set(unsigned long iSlot, void* iObject) { return FlsSetValue(iSlot, iObject) != FALSE; }

}  // namespace zel_thread_local

#endif
