// Version, status texts and the release of handed-out buffers.
#include "capi/VornCapiBoundary.h"

extern "C" {

// The texts are literals, so the host must not pass them to vorn_free; an unlisted value gets a
// text too, not null.
const char* vorn_strerror(vorn_status iStatus)
{
    switch (iStatus) {
    case VORN_OK: return "success";
    case VORN_E_INVALID_ARGUMENT: return "invalid argument";
    case VORN_E_EXTRACTION_FAILED: return "extraction failed";
    case VORN_E_NO_DATA: return "no data";
    case VORN_E_OUT_OF_MEMORY: return "out of memory";
    case VORN_E_INTERNAL: return "internal error";
    }
    return "unknown status";
}

const char* vorn_version(void) { return VORN_EXTRACT_STREAMS_VERSION_STRING; }

int vorn_version_number(void) { return VORN_EXTRACT_STREAMS_VERSION_NUMBER; }

// Must stay delete[] of char to match the new[] of char behind the buffers, int lists included;
// null is a no-op.
void vorn_free(void* iBuffer) { delete[] static_cast<char*>(iBuffer); }

}  // extern "C"
