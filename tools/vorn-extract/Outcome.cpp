/*
 * Settles how an input ended and which exit status the run returns. The two Judge functions
 * rewrite ok, partial, error and notes in a result, with FoundAnything telling an empty yield from
 * a real one. RunTally counts those flags and ExitStatus turns the counts into a number, so
 * tallying must come after judging.
 */
#include "Outcome.h"

namespace {

// Kinds of diagnostics that mean bytes of the input did not come out.
bool LosesData(const InputDiagnostic& iDiagnostic)
{
    return iDiagnostic.kind == "chunk-failed" || iDiagnostic.kind == "stream-damaged" ||
           iDiagnostic.kind == "write-failed" || (iDiagnostic.kind == "section-ended");
}

// The first diagnostic that explains a failure, with the stream it concerns.
std::string ReasonFromDiagnostics(const std::vector<InputDiagnostic>& iDiagnostics)
{
    // A skipped stream may explain an empty result but is no loss, so it counts here and not in
    // MarkLosses. The first match wins; an empty return leaves the wording to the caller.
    for (const InputDiagnostic& diagnostic : iDiagnostics) {
        if (!LosesData(diagnostic) && diagnostic.kind != "stream-skipped") continue;
        return diagnostic.stream.empty() ? diagnostic.text : diagnostic.stream + ": " + diagnostic.text;
    }
    return "";
}

void MarkLosses(InputResult& ioResult)
{
    for (const InputDiagnostic& diagnostic : ioResult.diagnostics) {
        if (!LosesData(diagnostic)) continue;
        ioResult.partial = true;
        ioResult.notes.push_back("partial: " +
                                 (diagnostic.stream.empty() ? diagnostic.text : diagnostic.stream + ": " + diagnostic.text));
    }
}

}  // namespace

int ExitStatus(const RunTally& iTally)
{
    // Failure outranks partial: of 3 inputs, 1 failed and 1 partial give status 3, while 3 failed
    // give 1. A run of no inputs gives 0.
    if (iTally.failed == 0) return iTally.partial == 0 ? kExitAllExtracted : kExitSomePartial;
    return iTally.failed == iTally.inputs ? kExitAllFailed : kExitSomeFailed;
}

bool FoundAnything(const InputResult& iResult)
{
    for (const ConfigurationResult& configuration : iResult.configurations) {
        if (configuration.transmit.present || configuration.mesh.present) return true;
        for (const ImportedBody& body : configuration.imported)
            if (body.partition.present || body.mesh.present) return true;
    }
    for (const AssemblyBody& body : iResult.assemblyBodies)
        if (body.data.present) return true;
    for (const ScannedSection& section : iResult.sections)
        if (section.data.present) return true;
    return false;
}

void JudgeExtraction(InputResult& ioResult, int iRequestedConfig)
{
    if (!ioResult.ok) {
        const std::string reason = ReasonFromDiagnostics(ioResult.diagnostics);
        // Without a call to the library, the error already set is kept.
        if (!reason.empty() && ioResult.libraryCalled) ioResult.error = reason;
        return;
    }
    if (FoundAnything(ioResult)) {
        MarkLosses(ioResult);
        return;
    }
    ioResult.ok = false;
    const std::string reason = ReasonFromDiagnostics(ioResult.diagnostics);
    // The most exact cause is tested first: a configuration asked for by number that is not there.
    // With -1 this test never applies.
    if (iRequestedConfig >= 0 && ioResult.configurations.empty())
        ioResult.error = "no configuration " + std::to_string(iRequestedConfig);
    else if (ioResult.kind == InputKind::Folder && ioResult.configurations.empty() && ioResult.assemblyBodies.empty())
        ioResult.error = "nothing found (not an unpacked part or assembly folder; -r walks a folder of inputs)";
    else
        ioResult.error = reason.empty() ? "nothing found" : "nothing found: " + reason;
}

void JudgeScan(InputResult& ioResult)
{
    if (!ioResult.ok) return;
    if (!FoundAnything(ioResult)) {
        ioResult.ok = false;
        ioResult.error = "nothing found";
        return;
    }
    for (const ScannedSection& section : ioResult.sections) {
        // Each section cut short adds a note, while ok stays true, so the input counts as partial.
        if (section.complete) continue;
        ioResult.partial = true;
        ioResult.notes.push_back("partial: the " + section.kind + " section at " + std::to_string(section.position) +
                                 " ends early on a chunk that failed");
    }
}
