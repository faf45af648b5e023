// The consumers of the readers' events inside the service: the trace writer,
// which turns each step into the library's trace text at its level, and the
// diagnostics list of the service object.
#pragma once

#include <string>

#include "core/VornEvents.h"

class VornExtractStreamsServices;
class ZELUnicodeString;
class ZELWOmxBinaryStream;

// Writes the trace text of iEvent, if it has one, at its level.
void VornTraceEvent(const VornEvent& iEvent);

// A sink that writes traces only.
class VornTraceSink final : public VornEventSink {
public:
    void Report(const VornEvent& iEvent) override { VornTraceEvent(iEvent); }
    bool WantsEveryCandidate() const override;
};

// The sink of a service object's readers: trace texts (unless iTraced is
// false, for readers whose steps have no texts) and the object's diagnostics,
// which name the stream and configuration of the innermost VornStreamScope.
class VornServiceEvents final : public VornEventSink {
public:
    VornServiceEvents(const VornExtractStreamsServices& iServices, bool iTraced);
    void Report(const VornEvent& iEvent) override;
    bool WantsEveryCandidate() const override;

private:
    const VornExtractStreamsServices& _services;
    bool _traced;
};

// Names the stream (and configuration, -1 for none) that diagnostics of
// iServices refer to while this object lives.
class VornStreamScope {
public:
    VornStreamScope(const VornExtractStreamsServices& iServices, const ZELUnicodeString& iStream, int iConfiguration);
    ~VornStreamScope();
    VornStreamScope(const VornStreamScope&) = delete;
    VornStreamScope& operator=(const VornStreamScope&) = delete;

private:
    const VornExtractStreamsServices& _services;
    std::string _outerStream;
    int _outerConfiguration;
};

// Reports a driver's finding about a whole stream (StreamSkipped or
// StreamDamaged) to the diagnostics of iServices; drivers trace on their own.
void VornReportStream(const VornExtractStreamsServices& iServices, VornStep iStep, const ZELUnicodeString& iStream,
                      int iConfiguration, const char* iWhy);

// The diagnostic text of an input that is not a compound file.
constexpr const char* kVornNotCompoundFileText = "not a readable compound file";

// Empties the diagnostics; each extraction starts a new list.
void VornClearDiagnostics(const VornExtractStreamsServices& iServices);
// The per-file directory of an extraction could not be made, so nothing of
// it can be written: kept as a write failure, for the host and the tool.
void VornReportWorkDirectoryFailure(const VornExtractStreamsServices& iServices, const ZELUnicodeString& iPath);
// iResult of a driver whose walk ran to its end, or E_FAIL when a section
// file of the extraction could not be written whole: the environment failed
// and the host must know, even though every other result stands.
long VornDriverResult(const VornExtractStreamsServices& iServices, long iResult);

// The import-type key search with its findings written as traces.
long long SearchImportTypeKey(ZELWOmxBinaryStream& ioStream, long long iEnd);
