// The file names of attachments. An attachment's name comes from the input
// and names its file in the per-file directory (and in the tool's output
// folder). One mapping serves both drivers and every platform, so that a work
// directory reads the same wherever it was made:
//
// - A name that every supported file system holds as it is (NTFS, ext4, the
//   FAT family of USB media, network shares), that has not the form of a
//   section file name and that no other entry of the same listing shares but
//   for letter case keeps its exact name. Stored layouts and hosts rely on it.
// - Every other name is escaped: "%" followed by the name with each UTF-16
//   unit outside a-z, 0-9, "-" and "_" (and "." but as the last unit) written
//   as %XX when it is ASCII and as %uXXXX otherwise, hexadecimal in upper case.
//   No kept name begins with "%", and an escaped name holds no letter in
//   upper case outside its escapes, so no two file names of one listing are
//   the same file even where the file system ignores letter case.
// - An escaped name too long for a file name (255 units), or one that an
//   exact duplicate of an earlier entry has already taken, is cut at an
//   escape and ends in "~" and the entry's position in the listing (from 1).
//   Such a name is no longer reversible, but stays unique: "~" is escaped
//   everywhere else.
#pragma once

#include <vector>

#include "ZELUnicodeString.h"

// The longest file name, in UTF-16 units and in UTF-8 bytes, that every
// supported file system takes.
constexpr size_t kVornLongestFileName = 255;

// True when every supported file system holds iName as one file name, as it
// is: not empty, at most kVornLongestFileName units and UTF-8 bytes, no
// control character, none of < > : " / \ | ? *, no unpaired surrogate but
// those that carry a POSIX name's byte that is not UTF-8 (ZELTextCodec.h), no
// last "." or space, not a Windows device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9 with "¹²³" too, CONIN$, CONOUT$, with or without an extension), not
// of the form of a generated short (8.3) name such as GEARBO~1.TXT, which may
// name another file there, and not beginning with the escape mark "%".
bool VornIsPortableFileName(const ZELUnicodeString& iName);

// The escaped form of iName described above, before any cut.
ZELUnicodeString VornEscapedFileName(const ZELUnicodeString& iName);
// The name an escaped file name stands for; false when iFileName is not one
// that VornEscapedFileName makes.
bool VornUnescapeFileName(const ZELUnicodeString& iFileName, ZELUnicodeString& oName);

// The file name of each entry of one listing of attachment names, in order.
std::vector<ZELUnicodeString> VornAttachmentFileNames(const std::vector<ZELUnicodeString>& iNames);

// iFirst and iSecond are one file name where the file system ignores letter
// case (the simple upper-case mapping of each UTF-16 unit, as NTFS uses).
bool VornSameFileNameIgnoringCase(const ZELUnicodeString& iFirst, const ZELUnicodeString& iSecond);

// True when the platform the library runs on cannot open iName as the entry
// of that name in a listed folder: on Windows a device name, a name with a
// last "." or space (the system strips those, so "..." is the folder itself)
// or with a character the system takes for something else. Never on POSIX,
// whose listings hold no name it cannot open.
bool VornPlatformReservesName(const ZELUnicodeString& iName);
