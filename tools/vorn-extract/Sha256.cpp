// The SHA-256 the library asks of its host for the record (vorn_digest_fn).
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

int Sha256Digest(void*, const void* iData, size_t iSize, char* oHex)
{
    InitialiseGcryptOnce();
    unsigned char digest[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, iData, iSize);
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof digest; ++i) {
        oHex[2 * i] = kHex[digest[i] >> 4];
        oHex[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    oHex[64] = '\0';
    return 0;
}

std::string Sha256Hex(const char* iBytes, size_t iSize)
{
    char hex[65];
    Sha256Digest(nullptr, iBytes, iSize, hex);
    return std::string(hex, 64);
}
