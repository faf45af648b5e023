#include "core/VornEvents.h"

const char* VornEventKindName(VornEventKind iKind)
{
    switch (iKind) {
    case VornEventKind::CandidateRejected: return "candidate-rejected";
    case VornEventKind::CandidateAccepted: return "candidate-accepted";
    case VornEventKind::SectionStarted: return "section-started";
    case VornEventKind::ChunkAppended: return "chunk-appended";
    case VornEventKind::ChunkFailed: return "chunk-failed";
    case VornEventKind::SectionEnded: return "section-ended";
    case VornEventKind::StreamSkipped: return "stream-skipped";
    case VornEventKind::StreamDamaged: return "stream-damaged";
    case VornEventKind::WriteFailed: return "write-failed";
    case VornEventKind::MalformedRecord: return "malformed-record";
    case VornEventKind::SectionTooLarge: return "section-too-large";
    }
    return "unknown";
}

bool VornKindOf(VornStep iStep, VornEventKind& oKind)
{
    switch (iStep) {
    case VornStep::CandidateRejected: oKind = VornEventKind::CandidateRejected; return true;
    case VornStep::CandidateAccepted: oKind = VornEventKind::CandidateAccepted; return true;
    case VornStep::SectionStarted: oKind = VornEventKind::SectionStarted; return true;
    case VornStep::ChunkAppended: oKind = VornEventKind::ChunkAppended; return true;
    case VornStep::ChunkFailed: oKind = VornEventKind::ChunkFailed; return true;
    case VornStep::SectionEnded: oKind = VornEventKind::SectionEnded; return true;
    case VornStep::SectionTooLarge: oKind = VornEventKind::SectionTooLarge; return true;
    case VornStep::KeyNotFound:
    case VornStep::ImportKeyNotFound:
    case VornStep::AtomNotFound:
    case VornStep::NoFeature:
    case VornStep::StreamSkipped: oKind = VornEventKind::StreamSkipped; return true;
    case VornStep::WasteBudgetSpent:
    case VornStep::WasteLimitReached:
    case VornStep::StreamDamaged: oKind = VornEventKind::StreamDamaged; return true;
    case VornStep::ChunkWriteFailed:
    case VornStep::WriteFailed: oKind = VornEventKind::WriteFailed; return true;
    case VornStep::MalformedUseless:
    case VornStep::MalformedZeroId:
    case VornStep::MalformedBodyFlag:
    case VornStep::MalformedHiddenFlag: oKind = VornEventKind::MalformedRecord; return true;
    default: return false;
    }
}
