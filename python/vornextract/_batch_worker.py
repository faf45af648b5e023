"""The task a dask worker runs: a group of inputs, each extracted with an
Extractor of its own and published below --out. Every input of the group
comes back as exactly one record, whatever happens to it."""

import threading
from dataclasses import dataclass

import vornextract

from . import _batch_extract
from . import _batch_inputs as inputs
from . import _batch_output as output
from . import _batch_record as records

# Objects of one process share the library's work directory and destroying
# one removes it: a worker running several threads extracts with one object
# at a time.
_one_extractor_at_a_time = threading.Lock()


@dataclass(frozen=True)
class Job:
    path: str  # absolute, so that a worker on another machine finds it on shared storage
    shown: str  # as given to the command; the record names the input so
    name: str  # its results folder below --out
    index: int  # its position among the run's inputs


@dataclass(frozen=True)
class Target:
    out: str  # absolute
    shown_out: str  # as given
    config: int


def _extract_and_publish(job, target):
    """(record, state); state is "extracted", "failed" or "unchanged"."""
    stamp = inputs.stamp(job.path)
    if stamp is not None:
        stored = output.stored_record(target.out, job.name, stamp, target.shown_out)
        if stored is not None:
            stored["index"] = job.index
            return stored, "unchanged"
    # An Extractor keeps the work files of every input it extracted until it
    # is closed: one per input keeps a task's disk use to that of one input.
    with vornextract.Extractor() as extractor:
        extraction = _batch_extract.extract(extractor, job.path, job.shown, job.index, target.config)
    # A record is kept for a rerun only when it tells about the input itself;
    # an input that is missing or could not be written is tried again.
    if stamp is None or extraction.kind == records.MISSING:
        return records.record(extraction), "failed"
    try:
        entry = output.publish(target.out, job.name, extraction, stamp, target.shown_out)
        return entry, entry["result"]
    except output.WriteError as error:
        failed = records.Extraction(path=job.shown, kind=extraction.kind, index=job.index, error=str(error),
                                    hresult=extraction.hresult, diagnostics=extraction.diagnostics)
        return records.record(failed), "failed"


def run_group(jobs, target):
    """Returns [(record, state)] in the order of jobs."""
    results = []
    with _one_extractor_at_a_time:
        for job in jobs:
            try:
                results.append(_extract_and_publish(job, target))
            except MemoryError:
                results.append((records.failure(job.path, job.shown, job.index, "out of memory"), "failed"))
    return results
