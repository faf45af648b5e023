// The key searches that place the readers of serialized streams: the 8-bit
// key search with its two-byte stride, then the UTF-16 import-type search
// from where it stopped, as the resolved-features reader chains them. The
// first byte picks the key, where the searches start and how far short of the
// data's end the import-type search must stop.
#include <memory>

#include "FeatureListBuilder.h"
#include "core/VornKeySearch.h"
#include "service/events/VornServiceEvents.h"
#include "ZELBinaryStream.h"
#include "fuzz_support.h"

namespace {
constexpr char kAtomKey[] = "moAtom_c";
constexpr char kImportKey[] = "moMBimport_c";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize < 1) return 0;
    const uint8_t flags = iData[0];
    const long long size = static_cast<long long>(iSize - 1);
    const std::unique_ptr<char[]> bytes = FuzzExactCopy(iData + 1, iSize - 1);
    const std::unique_ptr<ZELIOmxBinaryStream, ZELBinaryStreamReleaser> stream(
        ZELWOmxBinaryStream::CreateMemoryStream(bytes.get(), size));
    ZELWOmxBinaryStream reader(stream.get());

    const bool atom = (flags & 1) != 0;
    const long long start = (flags >> 4) % (size + 1);
    reader.AbsoluteSeek(start);
    const long long keyEnd = SearchSpecificKey(reader, static_cast<unsigned int>(size), atom ? kAtomKey : kImportKey,
                                               atom ? sizeof kAtomKey - 1 : sizeof kImportKey - 1);
    if (keyEnd == 0) reader.AbsoluteSeek(start);
    const long long end = size - ((flags >> 1) & 7);
    SearchImportTypeKey(reader, end);
    return 0;
}

std::vector<std::string> FuzzSeeds()
{
    ImportedBodyTable table;
    ImportedBodyTable prt;
    prt.typeKey = u"prt.1";
    prt.betweenKeys.clear();
    FeatureListBuilder list(9226);
    list.Add(FeatureRecordSpec::HiddenSolid(2));
    return {std::string(1, '\x00') + table.Build(), std::string(1, '\x02') + prt.Build() + std::string(8, '\x07'),
            std::string(1, '\x01') + list.Build()};
}
