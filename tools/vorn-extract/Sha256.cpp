// The report's SHA-256 of each buffer (declared in Extraction.h).
#include <gcrypt.h>

#include <mutex>

#include "Extraction.h"

namespace {
void InitialiseGcryptOnce()
{
    // libgcrypt must be told its version is acceptable before any other
    // call; only digests are used, so no secure memory is set up.
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}
}  // namespace

std::string Sha256Hex(const char* iBytes, int iSize)
{
    InitialiseGcryptOnce();
    static const char kEmpty = 0;
    unsigned char digest[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, iBytes ? iBytes : &kEmpty, iSize > 0 ? static_cast<size_t>(iSize) : 0);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (const unsigned char byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0xF]);
    }
    return text;
}
