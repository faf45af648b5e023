// A host that knows only the public header and the shared library: it
// constructs the object, prepares nothing it cannot see, and destroys it.
#include <cstdio>
#include <cstdlib>

#include "VornExtractStreamsServices.h"

int main()
{
    if (QUENTARO_PLX2_INTERNAL_VornExtractStreams() != 1) return 1;
    int failures = 0;
    {
        VornExtractStreamsServices services;
        VornExtractStreamsServices copy(services);
        copy = services;
        int size = -7;
        char* data = services.GetPartData(0, size);
        if (data != nullptr || size != -7) ++failures;
        delete[] data;
        if (services.GetNumOfAssemblyBodies() != 0) ++failures;
        const ZELOmxArray<int> hidden = services.GetHiddenBodies(0);
        if (hidden.Size() != 0) ++failures;
        // A missing file is an orderly failure, not a crash.
        if (services.ExtractStreams(ZELUnicodeString("/nonexistent/part.qtxprt"), -1) == 0) ++failures;
        services.Cleanup();
    }
    std::printf("host smoke test: %d failure(s)\n", failures);
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
