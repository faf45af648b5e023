#include "Scan.h"

InputResult ScanInput(const std::string& iPath)
{
    InputResult result;
    result.path = iPath;
    result.scanned = true;
    result.error = "the scan is not available in this build";
    return result;
}
