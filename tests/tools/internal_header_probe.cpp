// Must not build with the tool's settings: the catalogue is the library's
// own, and a host that reached it would hold a copy of the library's rules.
#include "service/events/VornCatalogue.h"

int main() { return 0; }
