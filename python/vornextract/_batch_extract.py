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


def extract(extractor, path, shown, config):
    """Everything one input gives on extractor; config is -1 for all. The
    record names the input as shown, the path as given to the command."""
    kind, reason = records.classify(path)
    extraction = records.Extraction(path=shown, kind=kind, error=reason)
    if reason:
        return extraction
    try:
        found = _run(extractor, path, kind, config)
    except vornextract.VornError as error:
        if error.code == vornextract.E_EXTRACTION_FAILED:
            extraction.hresult = E_FAIL
            extraction.error = records.library_failure(E_FAIL)
        else:
            extraction.error = error.reason
        return extraction
    except ValueError as error:  # a path the C interface cannot take
        extraction.error = str(error)
        return extraction
    extraction.hresult = 0
    extraction.configurations = _configurations(found.configurations, config)
    _assembly_bodies(found.attachments, extraction)
    return extraction
