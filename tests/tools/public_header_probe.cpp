// Builds with the tool's settings: the public headers are all a host needs.
#include "VornExtractStreamsServices.h"
#include "vorn_extract.h"

int main() { return vorn_version() ? 0 : 1; }
