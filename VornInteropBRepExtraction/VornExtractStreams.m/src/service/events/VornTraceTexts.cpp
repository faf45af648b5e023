// The trace texts of the readers' steps. They are read by people and by
// scripts that parse them, so every text and level stays exactly as it is.
#include "core/VornKeySearch.h"
#include "service/events/VornServiceEvents.h"
#include "service/base/VornNumbers.h"
#include "service/events/VornTrace.h"

namespace {

ZELUnicodeString ChunkText(const char* iLabel, const VornEvent& iEvent, const char* iEnd)
{
    return iLabel + VornNumber(iEvent.at) + " size Uncompressed : " + VornNumber(iEvent.uncompressed) +
           " size Compressed : " + VornNumber(iEvent.compressed) + iEnd;
}

// The tag bytes as the trace has always shown them: each byte one character.
ZELUnicodeString TagText(std::string_view iTag)
{
    ZELUnicodeString text;
    for (const char byte : iTag) text += static_cast<ZELUnicodeChar>(static_cast<unsigned char>(byte));
    return text;
}

ZELUnicodeString Utf8Text(std::string_view iText) { return ZELUnicodeString(std::string(iText).c_str()); }

// Level of a step's text; -1 for steps without one.
int TraceLevel(VornStep iStep)
{
    switch (iStep) {
    case VornStep::CandidateFound:
    case VornStep::TransmitClassified:
    case VornStep::DeltaConsumedOverOne:
    case VornStep::DeltaIgnored:
    case VornStep::MeshListed:
    case VornStep::UnknownClassified:
    case VornStep::ConsumedTotals:
    case VornStep::WasteBudgetSpent:
    case VornStep::WasteLimitReached:
    case VornStep::AtomNotFound:
    case VornStep::MarkerUnexpected: return 1;
    case VornStep::ChunkFound: return 3;
    case VornStep::WriteFailed: return 1;
    case VornStep::CandidateAccepted:
    case VornStep::ChunkAppended:
    case VornStep::SectionEnded:
    case VornStep::SectionTooLarge:
    case VornStep::StreamDamaged:
    case VornStep::StreamSkipped: return -1;
    default: return 2;
    }
}

// Texts of the key searches and the scan.
ZELUnicodeString ScanText(const VornEvent& iEvent)
{
    switch (iEvent.step) {
    case VornStep::KeySearchStarted: return "Search specific Key\n";
    case VornStep::KeyNotFound: return "Key not found, ignore the whole file\n";
    case VornStep::KeyFound: return "Key found at " + VornNumber(iEvent.at) + " search for import type key \n";
    case VornStep::ImportKeyFirstFound:
        return "First key " + Utf8Text(iEvent.text) + " found at " + VornNumber(iEvent.at) + "\n";
    case VornStep::ImportKeySecondFound: return "Second key found at " + VornNumber(iEvent.at) + " \n";
    case VornStep::ImportKeyNotFound: return "Import type key not found, ignore the whole file\n";
    case VornStep::BodyCountAt: return "Number of bodies to read at " + VornNumber(iEvent.at) + "\n";
    case VornStep::BodyCount: return "Number of bodies : " + VornNumber(static_cast<int>(iEvent.number)) + "\n";
    case VornStep::CandidateFound:
        return "\nZipped file BF possible at position " + VornNumber(iEvent.at + 8) + " size Uncompressed : " +
               VornNumber(iEvent.uncompressed) + " size Compressed : " + VornNumber(iEvent.compressed) + "!\n";
    case VornStep::CandidateRejected: return "   UncompressCall failed, not a valid stream !\n";
    case VornStep::IsConsumedIgnored: return "ignore isConsumed information\n";
    case VornStep::IsConsumedFalse: return "isConsumed false\n";
    case VornStep::IsConsumedTrue: return "isConsumed true\n";
    case VornStep::IsConsumedOther:
        return "isConsumed > 1 can be problematic for partition don't care for Delta or Mesh!\n";
    case VornStep::TransmitClassified: return "    Transmit file found (partition or delta)\n";
    case VornStep::DeltaConsumedOverOne: return "   isConsumed > 1 for Delta, do not care !\n";
    case VornStep::DeltaIgnored: return "    Delta file found, ignore\n\n";
    case VornStep::MeshConsumedOverOne: return "    isConsumed > 1 for Mesh, probably not an issue ?\n";
    case VornStep::MeshListed: return "    Mesh file found file created " + Utf8Text(iEvent.text) + "\n\n";
    case VornStep::UnknownClassified: return "    !!!! Unknown file type found \n\n";
    case VornStep::WasteBudgetSpent:
        return "Inflated " + VornNumber(iEvent.number) + " bytes for nothing, from position " + VornNumber(iEvent.at) +
               " only TRAN or MESH candidates!\n";
    case VornStep::WasteLimitReached:
        return "Inflated " + VornNumber(iEvent.number) + " bytes for nothing, ignore the rest of the stream from position " +
               VornNumber(iEvent.at) + "!\n";
    case VornStep::ConsumedTotals:
        return "Found some consumed imported bodies, total: " + VornNumber(static_cast<int>(iEvent.number)) +
               " and consumed: " + VornNumber(static_cast<int>(iEvent.count)) + "\n";
    default: return "";
    }
}

// Texts of a section's chunks.
ZELUnicodeString SectionText(const VornEvent& iEvent)
{
    switch (iEvent.step) {
    case VornStep::PayloadTagUnknown: return " File not of Type TRAN or MESH : " + TagText(iEvent.text) + "\n";
    case VornStep::PayloadDelta: return " Delta File to ignore\n";
    case VornStep::WriteFailed: return "Section file could not be written, not kept : " + Utf8Text(iEvent.text) + "\n";
    case VornStep::SectionStarted: return iEvent.count == 0 ? " Data stream\n" : " Mesh stream\n";
    case VornStep::RunPart: return "Big file part " + VornNumber(static_cast<int>(iEvent.number)) + "\n";
    case VornStep::ChunkFound: return ChunkText(iEvent.number == 2 ? "More!! Position: " : "Position: ", iEvent, "!\n");
    case VornStep::ChunkFailed:
    case VornStep::ChunkWriteFailed: return "Failed to uncompress\n";
    case VornStep::TrailingChunksStarted: return "_fileVer > 13169 special handling!\n";
    case VornStep::TrailingChunksEnded: return ChunkText("End of uncompress Position: ", iEvent, "\n");
    default: return ScanText(iEvent);
    }
}

// Texts of the feature-list parser.
ZELUnicodeString FeatureListText(const VornEvent& iEvent)
{
    switch (iEvent.step) {
    case VornStep::AtomNotFound: return "no atom definition found \n";
    case VornStep::AtomFound: return "atom definition found at " + VornNumber(iEvent.at) + " \n";
    case VornStep::MarkerUnexpected: return "should be -1 and is " + VornNumber(static_cast<int>(iEvent.number)) + " \n";
    case VornStep::CountIsShort: return "found nbFeature as a short \n";
    case VornStep::CountIsInt: return "found nbFeature as an int \n";
    case VornStep::NoFeature: return "no feature found \n";
    case VornStep::FeatureCount:
        return "nb features found " + VornNumber(static_cast<unsigned int>(iEvent.number)) + "\n";
    case VornStep::CurrentFeature:
        return "Current feature " + VornNumber(static_cast<unsigned int>(iEvent.number)) + "\n";
    case VornStep::MalformedUseless: return "useless!=0xFFFFFFFF \n";
    case VornStep::MalformedZeroId: return "idFeature==0 \n";
    case VornStep::MalformedBodyFlag: return "isNotABodyId!=0 && isNotABodyId!=1 \n";
    case VornStep::MalformedHiddenFlag: return "hidden!=0 && hidden!=1 \n";
    case VornStep::FeatureIsBody: return "Is a body \n";
    case VornStep::HiddenSolidFound: return "Found hidden solid body\n";
    case VornStep::HiddenSurfaceFound: return "Found hidden surface body\n";
    default: return SectionText(iEvent);
    }
}

}  // namespace

void VornTraceEvent(const VornEvent& iEvent)
{
    const int level = TraceLevel(iEvent.step);
    // Texts are built only when they will be written: the scan reports every candidate.
    if (level < 0 || !TraceEnabled(level)) return;
    Trace(FeatureListText(iEvent), level);
}

bool VornTraceSink::WantsEveryCandidate() const { return TraceEnabled(1); }

long long SearchImportTypeKey(ZELWOmxBinaryStream& ioStream, long long iEnd)
{
    VornTraceSink traces;
    return VornSearchImportTypeKey(ioStream, iEnd, traces);
}
