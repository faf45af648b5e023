#include "Portable.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <shellapi.h>
#  include <fcntl.h>
#  include <io.h>
#else
#  include <unistd.h>
#endif

#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {
#if defined(_WIN32)
std::wstring Wide(const std::string& iUtf8)
{
    const int count = MultiByteToWideChar(CP_UTF8, 0, iUtf8.data(), static_cast<int>(iUtf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(count), L'\0');
    if (count > 0) MultiByteToWideChar(CP_UTF8, 0, iUtf8.data(), static_cast<int>(iUtf8.size()), wide.data(), count);
    return wide;
}

std::string Utf8(const std::wstring& iWide)
{
    const int count = WideCharToMultiByte(CP_UTF8, 0, iWide.data(), static_cast<int>(iWide.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string text(static_cast<size_t>(count), '\0');
    if (count > 0)
        WideCharToMultiByte(CP_UTF8, 0, iWide.data(), static_cast<int>(iWide.size()), text.data(), count, nullptr,
                            nullptr);
    return text;
}
#endif

std::string Variable(const char* iName)
{
#if defined(_WIN32)
    const wchar_t* value = _wgetenv(Wide(iName).c_str());
    return value ? Utf8(value) : std::string();
#else
    const char* value = std::getenv(iName);
    return value ? value : "";
#endif
}
}  // namespace

void SetVariable(const char* iName, const std::string& iValue)
{
#if defined(_WIN32)
    // _wputenv_s changes the C runtime's copy and the system's, which the
    // library reads.
    _wputenv_s(Wide(iName).c_str(), Wide(iValue).c_str());
#else
    // The 1 makes setenv replace a value that is already set.
    setenv(iName, iValue.c_str(), 1);
#endif
}

void UnsetVariable(const char* iName)
{
#if defined(_WIN32)
    _wputenv_s(Wide(iName).c_str(), L"");
#else
    unsetenv(iName);
#endif
}

bool StandardErrorIsTerminal()
{
#if defined(_WIN32)
    // _isatty promises only a nonzero value, not 1.
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

void UseBinaryStandardStreams()
{
#if defined(_WIN32)
    // Text mode would also take a Ctrl-Z byte in the input as its end.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

std::string TemporaryBase()
{
    const std::string chosen = Variable("ZELTemp");
    if (!chosen.empty()) return chosen;
    std::error_code error;
    const fs::path system = fs::temp_directory_path(error);
    return error ? std::string(".") : system.u8string();
}

bool MakePrivateDirectory(const std::string& iStem, std::string& oPath)
{
#if defined(_WIN32)
    // A name nobody holds yet, made exclusively; the user's profile keeps
    // the temporary folder private.
    std::random_device seed;
    std::mt19937_64 random(seed());
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = iStem + "-";
        for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
        if (CreateDirectoryW(Wide(path).c_str(), nullptr)) {
            oPath = path;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
#else
    std::string pattern = iStem + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;  // mode 0700
    oPath = pattern;
    return true;
#endif
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
#if defined(_WIN32)
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        std::vector<std::string> arguments;
        for (int i = 0; i < count; ++i) {
            arguments.push_back(Utf8(wide[i]));
        }
        LocalFree(wide);
        return arguments;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}
