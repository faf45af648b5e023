/*
 * Wraps the few process services that differ between POSIX and Windows: environment, standard
 * streams, temporary folders and arguments. Callers pass and get UTF-8 strings; on Windows the
 * text goes through ZELUnicodeString to reach the wide functions.
 */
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

#include "ZELSystem.h"

namespace {
#if defined(_WIN32)
std::wstring Wide(const std::string& iUtf8)
{
    const std::u16string units = ZELUnicodeString(iUtf8.c_str()).Units();
    // wchar_t is 16 bits on Windows, so UTF-16 units copy one to one and surrogate pairs stay
    // whole.
    return std::wstring(units.begin(), units.end());
}
#endif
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
    ZELUnicodeString chosen;
    if (ZELGetEnv("ZELTemp", chosen) && !chosen.IsEmpty()) return chosen.CastToCharPtr();
    return ZELGetSystemTempDirectory().CastToCharPtr();
}

bool MakePrivateDirectory(const std::string& iStem, std::string& oPath)
{
    ZELUnicodeString path;
    // On failure oPath is left as it was.
    if (ZELFailed(ZELCreateUniqueDirectory(ZELUnicodeString(iStem.c_str()), path))) return false;
    oPath = path.CastToCharPtr();
    return true;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
#if defined(_WIN32)
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        std::vector<std::string> arguments;
        for (int i = 0; i < count; ++i) {
            const std::wstring argument(wide[i]);
            arguments.emplace_back(ZELUnicodeString(std::u16string(argument.begin(), argument.end())).CastToCharPtr());
        }
        // CommandLineToArgvW returns one block for the array and its strings, which the caller
        // frees with LocalFree.
        LocalFree(wide);
        return arguments;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}
