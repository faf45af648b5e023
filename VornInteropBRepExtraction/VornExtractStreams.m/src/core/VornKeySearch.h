// Key searches that skip the serialized object data in front of the part of a
// stream the extraction wants. Both only move the reader; the stepping rules
// are those the stored files were written against and must not be "improved":
// a search that looked at every byte would find markers these ones pass over.
#pragma once

#include "core/VornEvents.h"

class ZELWOmxBinaryStream;

// Moves ioStream forward from its position until the 8-bit key is found.
// Returns the position just behind the key (reader left there), or 0 when
// the key is not found. The stride passes two bytes on behind a non-zero byte
// that does not start the key, so some occurrences are never examined; stored
// files are read that way and must keep giving the same answers.
long long SearchSpecificKey(ZELWOmxBinaryStream& ioStream, unsigned int iSize, const char* iKey,
                            unsigned int iKeyLength);
// Finds one of the UTF-16 import-type keys ("ipt", "igs", "stp", "prt.1")
// and its second occurrence; returns the position behind the second one plus
// the key's skip (reader left there), or 0. Reports ImportKeyFirstFound and
// ImportKeySecondFound.
long long VornSearchImportTypeKey(ZELWOmxBinaryStream& ioStream, long long iEnd, VornEventSink& ioSink);
