"""One input through the Python module: classification, the extraction and
every result it gives, gathered into an Extraction for the record."""

import vornextract

from . import _batch_record as records
from ._batch_output import is_safe_entry_name

# The C interface reports a failed extraction by status; the library's own
# result for it, which the tool's records show, is E_FAIL.
E_FAIL = 0x80004005


def _blob(data):
    return None if data is None else records.Blob(data)


def _configurations(found, config):
    """Each configuration once, in the file's order, as the tool lists them."""
    kept, seen = [], set()
    for configuration in found:
        if configuration.number in seen or config not in (-1, configuration.number):
            continue
        seen.add(configuration.number)
        imported = [records.ImportedBody(index, _blob(body.part), _blob(body.mesh))
                    for index, body in enumerate(configuration.imported_bodies, start=1)]
        kept.append(records.Configuration(configuration.number, _blob(configuration.part), _blob(configuration.mesh),
                                          list(configuration.hidden_solids), list(configuration.hidden_surfaces),
                                          imported))
    return kept


def _assembly_bodies(attachments, extraction):
    for index, attachment in enumerate(attachments, start=1):
        body = records.AssemblyBody(index, attachment.name, _blob(attachment.data))
        if body.data is None and not is_safe_entry_name(attachment.name):
            extraction.notes.append("assembly body %d has a name that cannot be a file name; "
                                    "the library does not extract it" % index)
        extraction.assembly_bodies.append(body)


def _run(extractor, path, kind, config):
    if kind == records.FOLDER:
        return extractor.extract_folder(path, config)
    return extractor.extract(path, config)


def _diagnostics(found):
    return [records.Diagnostic(d.kind, d.stream, d.configuration, d.text) for d in found if d.kind != "trace"]


# Kinds of diagnostics that mean bytes of the input did not come out.
_LOSES_DATA = ("chunk-failed", "stream-damaged", "write-failed", "section-ended")


def _told(diagnostic):
    return diagnostic.stream + ": " + diagnostic.text if diagnostic.stream else diagnostic.text


def _reason(diagnostics):
    """The first diagnostic that explains a failure, with its stream."""
    for diagnostic in diagnostics:
        if diagnostic.kind in _LOSES_DATA or diagnostic.kind == "stream-skipped":
            return _told(diagnostic)
    return ""


def _found_anything(extraction):
    for configuration in extraction.configurations:
        blobs = [configuration.transmit, configuration.mesh]
        blobs += [blob for body in configuration.imported for blob in (body.partition, body.mesh)]
        if any(blob is not None for blob in blobs):
            return True
    return any(body.data is not None for body in extraction.assembly_bodies)


def _judge(extraction, config):
    """Honest status: an input that yielded nothing failed, one that lost
    data on the way is partial, and a failure names the library's reason."""
    reason = _reason(extraction.diagnostics)
    if not extraction.ok:
        extraction.error = reason or extraction.error
    elif _found_anything(extraction):
        for diagnostic in extraction.diagnostics:
            if diagnostic.kind in _LOSES_DATA:
                extraction.partial = True
                extraction.notes.append("partial: " + _told(diagnostic))
    elif config >= 0 and not extraction.configurations:
        extraction.error = "no configuration %d" % config
    elif extraction.kind == records.FOLDER and not extraction.configurations and not extraction.assembly_bodies:
        extraction.error = "nothing found (not an unpacked part or assembly folder; -r walks a folder of inputs)"
    else:
        extraction.error = "nothing found: " + reason if reason else "nothing found"


def extract(extractor, path, shown, index, config, kind, reason):
    """Everything one input at path gives on extractor; config is -1 for
    all. kind and reason are what classify() found. The record names the
    input as shown, the path as given to the command."""
    extraction = records.Extraction(path=shown, kind=kind, index=index, error=reason)
    if reason:
        return extraction
    try:
        found = _run(extractor, path, kind, config)
    except vornextract.VornError as error:
        extraction.diagnostics = _diagnostics(error.diagnostics)
        if error.code == vornextract.E_EXTRACTION_FAILED:
            extraction.hresult = E_FAIL
            extraction.error = records.library_failure(E_FAIL)
        else:
            extraction.error = error.reason
        _judge(extraction, config)
        return extraction
    except ValueError as error:  # a path the C interface cannot take
        extraction.error = str(error)
        return extraction
    extraction.hresult = 0
    extraction.diagnostics = _diagnostics(found.diagnostics)
    extraction.configurations = _configurations(found.configurations, config)
    _assembly_bodies(found.attachments, extraction)
    _judge(extraction, config)
    return extraction
