"""One input through the Python module: classification, the extraction and
every result the accessors give, gathered into an Extraction."""

import vornextract

from . import _batch_record as records
from ._batch_output import is_safe_entry_name


def _blob(data):
    return None if data is None else records.Blob(bytes(data))


def _unique(numbers):
    seen = []
    for number in numbers:
        if number not in seen:
            seen.append(number)
    return seen


def _configuration(extractor, number):
    imported = [records.ImportedBody(index, _blob(partition), _blob(mesh))
                for index, (partition, mesh) in enumerate(extractor.imported_bodies(number), start=1)]
    return records.Configuration(number, _blob(extractor.part_data(number)), _blob(extractor.mesh_data(number)),
                                 list(extractor.hidden_solid_bodies(number)),
                                 list(extractor.hidden_surface_bodies(number)), imported)


def _assembly_bodies(extractor, extraction):
    count = extractor.assembly_body_count()
    names = list(extractor.attachment_names())
    names_known = len(names) == count
    if count > 0 and not names_known:
        extraction.notes.append("the attachment names found (%d) do not match the library's count (%d); "
                                "bodies are shown by number only" % (len(names), count))
    for index in range(1, count + 1):
        name = names[index - 1] if names_known else None
        body = records.AssemblyBody(index, name, _blob(extractor.assembly_body(index)))
        if name is not None and body.data is None and not is_safe_entry_name(name):
            extraction.notes.append("assembly body %d has a name that cannot be a file name; "
                                    "the library does not extract it" % index)
        extraction.assembly_bodies.append(body)


def extract(extractor, path, shown, config):
    """Everything one input gives on extractor; config is -1 for all. The
    record names the input as shown, the path as given to the command."""
    kind, reason = records.classify(path)
    extraction = records.Extraction(path=shown, kind=kind, error=reason)
    if reason:
        return extraction
    try:
        if kind == records.FOLDER:
            extractor.extract_folder(path, config)
        else:
            extractor.extract(path, config)
        extraction.hresult = 0
    except vornextract.VornError as error:
        extraction.hresult = error.hresult
        extraction.error = records.library_failure(error.hresult)
        return extraction
    numbers = [number for number in _unique(extractor.configurations()) if config in (-1, number)]
    extraction.configurations = [_configuration(extractor, number) for number in numbers]
    _assembly_bodies(extractor, extraction)
    return extraction
