// Builders of serialized test inputs that the extraction finds by key:
//
// - FeatureListBuilder: the bytes of a configuration's feature list (the
//   stream "Config-<n>" in "Contents"), which the hidden-body parser reads.
// - ImportedBodyTable: the prefix of a resolved-features stream up to and
//   including the number of imported bodies; append the sections behind it.
//
// Both place their key so that the library's 8-bit key search, which passes
// two bytes on behind a non-zero byte that does not start the key, is sure to
// reach it whatever bytes come before: the key is always preceded by at least
// two zero bytes, and the scan never skips more than one byte.
//
// All integers are written little-endian. Bytes the library does not
// interpret are filled with non-zero patterns, so a reader that loses its
// place reads garbage instead of plausible zeros.
#pragma once

#include <string>

// One record of a feature list. Defaults give a visible solid body with id 1.
struct FeatureRecordSpec {
    // 0 writes the two-value form: a 0, then `secondId` as the id.
    int idFeature = 1;
    int secondId = 0;
    // 0: the feature is a body; 1: it is not; anything else is malformed.
    int isNotABodyId = 0;
    // 0 or 1 in valid lists.
    int hidden = 0;
    // Non-zero: solid body; 0: surface body.
    int isSolid = 1;
    // Must be -1 in valid lists.
    int useless = -1;
    // Non-empty: the record starts with name flag 1, three uninterpreted
    // bytes, an 8-bit length and the UTF-16 units (at most 255). Empty: the
    // name flag is 0 and the record goes on at once.
    std::u16string name;

    static FeatureRecordSpec HiddenSolid(int iId);
    static FeatureRecordSpec HiddenSurface(int iId);
    static FeatureRecordSpec Visible(int iId, bool iSolid = true);
};

// How the feature count is written in the header in front of "moAtom_c".
enum class FeatureCountForm {
    // The signed 16-bit field at K-8 (K the offset of the key), with the 16
    // bits at K-10 zero. Only the low 16 bits of the count are written;
    // 0x8000 and above are negative and read back as 0xFFFF8000 and above.
    Short,
    // The unsigned 32-bit value at K-10, whose upper half is the 16-bit
    // field at K-8; it is read as a 32-bit count only when that upper half is
    // 0, i.e. for counts below 0x10000.
    Long,
};

class FeatureListBuilder {
public:
    // iRecordVersion decides the record layout: from 9226 on each record
    // carries 4 more bytes in front of its id. Parse it with the same file
    // version unless the test is about a mismatch.
    explicit FeatureListBuilder(unsigned int iRecordVersion);

    // Serialized bytes in front of the list header (default: none). They must
    // not contain "moAtom_c" themselves.
    FeatureListBuilder& Prefix(const std::string& iBytes);
    // Default: the number of records added, in the short form.
    FeatureListBuilder& Count(unsigned int iCount, FeatureCountForm iForm);
    // The 16-bit marker at K-6 (default -1).
    FeatureListBuilder& Marker(short iMarker);
    FeatureListBuilder& Add(const FeatureRecordSpec& iRecord);
    // Bytes behind the last record (default: none).
    FeatureListBuilder& Trailer(const std::string& iBytes);

    std::string Build() const;
    // Offset of the first byte of "moAtom_c" in Build()'s result, and of the
    // byte behind it (what the key search returns, and where the records start).
    long long AtomOffset() const;
    long long AtomEnd() const { return AtomOffset() + 8; }

    // The bytes of one record in the builder's layout.
    std::string Record(const FeatureRecordSpec& iRecord) const;

private:
    unsigned int _recordVersion;
    std::string _prefix;
    std::string _records;
    std::string _trailer;
    unsigned int _recordCount = 0;
    bool _countSet = false;
    unsigned int _count = 0;
    FeatureCountForm _countForm = FeatureCountForm::Short;
    short _marker = -1;
};

// The imported-body table of a resolved-features stream:
//   leading bytes, two zero bytes, "moMBimport_c", `beforeFirstKey`, the
//   import-type key as UTF-16, `betweenKeys`, the key again, the signed
//   32-bit number of bodies.
// The key is written whole: for "prt.1" all five units, so the number lies
// right behind the 10 bytes the library skips.
struct ImportedBodyTable {
    std::string leading;
    // "ipt", "igs", "stp" or "prt.1" (or anything else, to test a miss).
    std::u16string typeKey = u"ipt";
    std::string beforeFirstKey = std::string("\x03\x00\x00\x00", 4);
    // Empty: the two occurrences follow back to back, which counts.
    std::string betweenKeys = std::string("\x01\x00\x00\x00", 4);
    int numberOfBodies = 1;

    std::string Build() const;
    // What the 8-bit key search for "moMBimport_c" returns on Build()'s bytes.
    long long TableKeyEnd() const;
    // What the import-type search returns: the offset of the number of bodies.
    long long NumberOffset() const;
};

// Little-endian pieces for hand-built bytes.
std::string LittleEndian16(unsigned short iValue);
std::string LittleEndian32(unsigned int iValue);
// The UTF-16LE bytes of a text.
std::string Utf16Bytes(const std::u16string& iText);
