// Upper-casing of single UTF-16 units, as the compound-file order needs it.
#pragma once

// The simple (one unit to one unit) Unicode upper-case mapping of iUnit;
// iUnit itself when it has none within the Basic Multilingual Plane, and for
// every surrogate.
char16_t CfbUpperUnit(char16_t iUnit);
