// The diagnostics callback: trace text through the trace tap while a call
// runs, and the recorded events of an extraction once it has ended.
#include <string>

#include "capi/VornCapiHandle.h"

#include "service/events/VornCatalogue.h"
#include "service/events/VornTrace.h"

namespace {

void SendTraceToCallback(void* iContext, const char* iMessage, int iLevel)
{
    const VornDiagnosticRoute& route = *static_cast<const VornDiagnosticRoute*>(iContext);
    const vorn_diagnostic diagnostic{VORN_EVENT_TRACE, "trace", "", -1, iMessage ? iMessage : "", iLevel,
                                     -1, VORN_REASON_NONE};
    route.fn(route.context, &diagnostic);
}

vorn_event_kind EventKind(VornEventKind iKind)
{
    switch (iKind) {
    case VornEventKind::CandidateRejected: return VORN_EVENT_CANDIDATE_REJECTED;
    case VornEventKind::CandidateAccepted: return VORN_EVENT_CANDIDATE_ACCEPTED;
    case VornEventKind::SectionStarted: return VORN_EVENT_SECTION_STARTED;
    case VornEventKind::ChunkAppended: return VORN_EVENT_CHUNK_APPENDED;
    case VornEventKind::ChunkFailed: return VORN_EVENT_CHUNK_FAILED;
    case VornEventKind::SectionEnded: return VORN_EVENT_SECTION_ENDED;
    case VornEventKind::StreamSkipped: return VORN_EVENT_STREAM_SKIPPED;
    case VornEventKind::StreamDamaged: return VORN_EVENT_STREAM_DAMAGED;
    case VornEventKind::WriteFailed: return VORN_EVENT_WRITE_FAILED;
    case VornEventKind::MalformedRecord: return VORN_EVENT_MALFORMED_RECORD;
    case VornEventKind::SectionTooLarge: return VORN_EVENT_SECTION_TOO_LARGE;
    }
    return VORN_EVENT_STREAM_DAMAGED;
}

}  // namespace

VornDiagnosticScope::VornDiagnosticScope(const VornDiagnosticRoute& iRoute) : _route(iRoute)
{
    // A default route has level -1 and installs no tap. A callback set with a negative level still
    // gets the events from DeliverEvents.
    if (iRoute.fn && iRoute.traceLevel >= 0) {
        _tap = std::make_unique<VornScopedTraceTap>(&SendTraceToCallback, const_cast<VornDiagnosticRoute*>(&iRoute),
                                                    iRoute.traceLevel);
    }
}

// Defaulted here because the unique_ptr member needs the complete VornScopedTraceTap to delete it,
// and the header only declares that class.
VornDiagnosticScope::~VornDiagnosticScope() = default;

void VornDiagnosticScope::DeliverEvents(const std::vector<VornDiagnostic>& iDiagnostics) const
{
    const VornDiagnosticRoute& route = _route;
    if (!route.fn) return;
    for (const VornDiagnostic& event : iDiagnostics) {
        const vorn_diagnostic diagnostic{EventKind(event.kind), VornEventKindName(event.kind), event.stream.c_str(),
                                         event.configuration, event.text.c_str(), -1,
                                         event.at, VornEventReason(event)};
        route.fn(route.context, &diagnostic);
    }
}
