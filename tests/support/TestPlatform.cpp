/*
 * Gives tests one set of calls for paths, environment variables, permissions and symbolic links on
 * Windows and POSIX. Text comes in as UTF-8 and is widened for the Windows calls. Permissions
 * there are judged by walking the access list against the process's own user and reduced to two
 * POSIX-like values, while POSIX reports the real mode bits.
 */
#include "TestPlatform.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  include <windows.h>
#  include <aclapi.h>
#else
#  include <sys/stat.h>
#endif

namespace fs = std::filesystem;

std::string JoinPath(const std::string& iDirectory, const std::string& iName)
{
    // An empty directory gives the bare name, not a path from the root, and a separator already
    // there is not doubled.
    if (iDirectory.empty() || iDirectory.back() == kPathSeparator) return iDirectory + iName;
    return iDirectory + kPathSeparator + iName;
}

std::string NativePath(std::string iRelative)
{
    std::replace(iRelative.begin(), iRelative.end(), '/', kPathSeparator);
    return iRelative;
}

#if defined(_WIN32)
namespace {

std::wstring Wide(const char* iText)
{
    return fs::u8path(iText).wstring();
}

}  // namespace

void SetTestEnvironmentVariable(const char* iName, const char* iValue)
{
    // _putenv_s removes a variable given an empty text, so the second call is what leaves an empty
    // value in the process block.
    _putenv_s(iName, iValue);
    SetEnvironmentVariableW(Wide(iName).c_str(), Wide(iValue).c_str());
}

void UnsetTestEnvironmentVariable(const char* iName)
{
    _putenv_s(iName, "");
    SetEnvironmentVariableW(Wide(iName).c_str(), nullptr);
}

namespace {

// The user the process runs as, as a token's user record.
std::string CurrentUserRecord()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // The first call only asks for the size and is expected to fail. The record's SID lies in the
    // same buffer, so the string must outlive any pointer to it.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string record(size, '\0');
    const bool ok = size != 0 && GetTokenInformation(token, TokenUser, record.data(), size, &size);
    CloseHandle(token);
    return ok ? record : std::string();
}

// A list with no entries passes, since it lets nobody in, unlike a missing list.
bool OnlyTheCurrentUserIsAllowed(const ACL* iAcl)
{
    const std::string record = CurrentUserRecord();
    if (!iAcl || record.empty()) return false;  // no list at all lets everybody in
    PSID const user = reinterpret_cast<const TOKEN_USER*>(record.data())->User.Sid;
    for (DWORD i = 0; i < iAcl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(const_cast<ACL*>(iAcl), i, &entry)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Denials, for instance, are passed over, as they widen nobody's access.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* const allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID const sid = &allowed->SidStart;
        // The system and the administrators stand where root does on POSIX,
        // whom no mode keeps out either.
        if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) continue;
        if (!EqualSid(user, sid)) return false;
    }
    return true;
}

}  // namespace

int PermissionBits(const std::string& iPath)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(fs::u8path(iPath), error))) return -1;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring path = Wide(iPath.c_str());
    // If the list cannot be read the answer is the open value, so a test for private access does
    // not pass by accident.
    if (GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return 0777;
    // acl points into descriptor, so it must be judged before the descriptor is freed.
    const bool onlyUser = OnlyTheCurrentUserIsAllowed(acl);
    LocalFree(descriptor);
    return onlyUser ? 0700 : 0777;
}
#else
void SetTestEnvironmentVariable(const char* iName, const char* iValue) { setenv(iName, iValue, 1); }

void UnsetTestEnvironmentVariable(const char* iName) { unsetenv(iName); }

int PermissionBits(const std::string& iPath)
{
    struct stat status;
    if (lstat(iPath.c_str(), &status) != 0) return -1;
    // Drops the file type but keeps the setuid, setgid and sticky bits: 0100600 gives 0600.
    return static_cast<int>(status.st_mode & 07777);
}
#endif

std::string MakeSymbolicLink(const std::string& iTarget, const std::string& iLink)
{
    const fs::path link = fs::u8path(iLink);
    fs::path target = fs::u8path(iTarget);
    std::error_code error;
    // Windows makes file and directory links apart; what the target is
    // decides which (a missing target gets a file link).
    const fs::path resolved = target.is_absolute() ? target : link.parent_path() / target;
    // A relative target counts from the link's directory: for link "a/l" and target "b", "a/b" is
    // looked at, yet the link stores "b". An error from this look-up does not last, as the create
    // call sets or clears the same variable.
    if (fs::is_directory(resolved, error))
        fs::create_directory_symlink(target, link, error);
    else
        fs::create_symlink(target, link, error);
    return error ? error.message() : std::string();
}
