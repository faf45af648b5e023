/*
 * Compiles the int array's members here, which the header's extern declaration suppresses
 * elsewhere.
 */
#include "ZELOmxArray.h"

template class ZELOmxArray<int>;
