#include "capi/VornCapiInput.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

#include "capi/VornCapiBoundary.h"
#include "service/drivers/VornDrivers.h"
#include "ZELTextCodec.h"
#include "ZELUnicodeString.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotAnInput = "not a .qtxprt or .qtxasm file, nor a folder";

VornInputClass Refused(const char* iKind, vorn_reason iReason, std::string iError)
{
    VornInputClass result;
    result.kind = iKind;
    result.reason = iReason;
    result.error = std::move(iError);
    return result;
}

VornInputClass Readable(const char* iKind, bool iIsFolder = false)
{
    VornInputClass result;
    result.kind = iKind;
    result.isFolder = iIsFolder;
    return result;
}

VornCompoundKind KindOfName(const std::string& iName)
{
    return VornCompoundKindOf(ZELUnicodeString(ZELUtf8ToUtf16(iName)));
}

const char* KindText(VornCompoundKind iKind)
{
    return iKind == VornCompoundKind::Part ? "part file" : iKind == VornCompoundKind::Assembly ? "assembly file"
                                                                                            : "unsupported";
}

// A file that exists but that this user may not read. Asked without opening
// it: the extraction opens each input once, and only there.
bool MayRead(const fs::path& iPath, int& oError)
{
#if defined(_WIN32)
    const int result = _waccess(iPath.c_str(), 4);
#else
    const int result = access(iPath.c_str(), R_OK);
#endif
    oError = result == 0 ? 0 : errno;
    return result == 0;
}

bool IsPermissionError(int iError) { return iError == EACCES || iError == EPERM; }

VornInputClass ClassifyFolder(const fs::path& iPath)
{
    std::error_code error;
    fs::directory_iterator probe(iPath, error);
    if (!error) return Readable("folder", true);
    return Refused("missing",
                   error == std::errc::permission_denied ? VORN_REASON_PERMISSION_DENIED : VORN_REASON_NOT_FOUND,
                   "folder cannot be read: " + error.message());
}

VornInputClass ClassifyScanned(const fs::path& iPath, const fs::file_status& iStatus)
{
    if (!fs::is_regular_file(iStatus))
        return Refused("missing", VORN_REASON_NOT_REGULAR_FILE, "not a file (the scan reads the bytes of one file)");
    int error = 0;
    if (!MayRead(iPath, error))
        return Refused("missing", IsPermissionError(error) ? VORN_REASON_PERMISSION_DENIED : VORN_REASON_NOT_FOUND,
                       std::string("cannot be read: ") + std::strerror(error ? error : EIO));
    return Readable(kVornScannedKind);
}

}  // namespace

VornInputClass VornClassifyName(const std::string& iName)
{
    const VornCompoundKind kind = KindOfName(iName);
    if (kind == VornCompoundKind::None) return Refused("unsupported", VORN_REASON_WRONG_EXTENSION, kNotAnInput);
    return Readable(KindText(kind));
}

VornInputClass VornClassifyPath(const std::string& iPath, VornPathForm iForm)
{
    const fs::path path = fs::u8path(iPath);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
        if (iForm == VornPathForm::Scan) return Refused("missing", VORN_REASON_NOT_FOUND, "no such file");
        return Refused("missing", VORN_REASON_NOT_FOUND, "no such file or folder");
    }
    if (iForm == VornPathForm::Scan) return ClassifyScanned(path, status);
    if (fs::is_directory(status)) {
        if (iForm == VornPathForm::File)
            return Refused("unsupported", VORN_REASON_NOT_REGULAR_FILE, "a folder, not a compound file");
        return ClassifyFolder(path);
    }
    if (iForm == VornPathForm::Folder) return Refused("unsupported", VORN_REASON_NOT_REGULAR_FILE, "not a folder");
    if (!fs::is_regular_file(status)) return Refused("unsupported", VORN_REASON_NOT_REGULAR_FILE, kNotAnInput);
    // A listing reads any compound file, whatever its extension.
    const VornCompoundKind kind = iForm == VornPathForm::List ? VornCompoundKind::Part : KindOfName(iPath);
    if (kind == VornCompoundKind::None) return Refused("unsupported", VORN_REASON_WRONG_EXTENSION, kNotAnInput);
    int openError = 0;
    if (!MayRead(path, openError) && IsPermissionError(openError))
        return Refused(KindText(kind), VORN_REASON_PERMISSION_DENIED, "permission denied");
    return Readable(KindText(kind));
}

namespace {

vorn_input_kind InputKindOf(const char* iPath)
{
    std::error_code error;
    if (fs::is_directory(fs::status(fs::u8path(iPath), error))) {
        ZELUnicodeString folder;
        VornPathFromUtf8(iPath, folder);
        return VornIsUnpackedFolder(folder) ? VORN_INPUT_UNPACKED_FOLDER : VORN_INPUT_NONE;
    }
    const VornCompoundKind kind = KindOfName(iPath);
    return kind == VornCompoundKind::Part       ? VORN_INPUT_PART_FILE
           : kind == VornCompoundKind::Assembly ? VORN_INPUT_ASSEMBLY_FILE
                                                : VORN_INPUT_NONE;
}

}  // namespace

extern "C" vorn_status vorn_classify_input(const char* iPath, vorn_input_kind* oKind)
{
    if (oKind) *oKind = VORN_INPUT_NONE;
    if (!iPath || !oKind) return VORN_E_INVALID_ARGUMENT;
    return VornGuarded([&] {
        *oKind = InputKindOf(iPath);
        return VORN_OK;
    });
}
