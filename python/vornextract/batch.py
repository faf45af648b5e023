"""Batch extraction on dask.distributed: every input becomes one record and
one results folder below --out, on a local cluster or on any scheduler.

    python3 -m vornextract.batch INPUTS... [-r] [--files-from FILE] --out DIR
                                 [--scheduler ADDRESS] [--workers N]
"""

import argparse
import json
import logging
import os
import sys
import time

from distributed import Client, KilledWorker, LocalCluster, as_completed

from . import _batch_inputs as inputs
from . import _batch_output as output
from . import _batch_plan as plan
from . import _batch_record as records
from ._batch_worker import Job, Target, run_group

PROGRAM = "vornextract.batch"
RESULTS_NAME = "results.jsonl"

EXIT_ALL_EXTRACTED = 0
EXIT_ALL_FAILED = 1
EXIT_USAGE = 2
EXIT_SOME_FAILED = 3
EXIT_SOME_PARTIAL = 4

# A task that raises is run again this often before its inputs are split
# into tasks of one; a worker that dies is handled by the scheduler's own
# count of allowed failures.
TASK_RETRIES = 1
CONNECT_SECONDS = 30


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m " + PROGRAM, description=(
        "Extracts part (.qtxprt) and assembly (.qtxasm) files, or their unpacked folders, on a dask cluster. "
        "Each input gets a folder below DIR that mirrors its path, with its outputs and its record "
        "(summary.json); DIR/results.jsonl holds every record of the run. A rerun skips inputs that are "
        "unchanged since their record was written."))
    parser.add_argument("inputs", nargs="*", metavar="INPUT", help="part or assembly file, or unpacked folder")
    parser.add_argument("-r", "--recursive", action="store_true",
                        help="walk directories for .qtxprt and .qtxasm files and unpacked folders")
    parser.add_argument("--files-from", metavar="FILE", help="read inputs from FILE, one a line ('-': standard input)")
    parser.add_argument("--out", required=True, metavar="DIR", help="where results go (shared by every worker)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the number of cores); with "
                             "--scheduler, wait until N workers have joined")
    parser.add_argument("-c", "--config", type=int, default=-1, metavar="N", help="extract configuration N only")
    options = parser.parse_args(argv)
    if options.workers is not None and options.workers < 1:
        parser.error("--workers must be at least 1")
    if options.config < -1:
        parser.error("--config must not be negative")
    return options


def gather_inputs(options):
    paths = list(options.inputs)
    if options.files_from:
        paths += inputs.read_list(options.files_from, sys.stdin)
    return inputs.collect(paths, options.recursive)


def jobs_for(paths):
    root = inputs.common_root(paths)
    return [Job(os.path.abspath(path), path, inputs.mirrored_name(path, root), index)
            for index, path in enumerate(paths)]


def printable(text):
    """A path or reason for the terminal: control characters and
    backslashes escaped, so that a file name cannot rewrite the screen."""
    return "".join("\\x%02X" % ord(c) if ord(c) < 0x20 or c in "\x7f\\" else c for c in text)


class Progress:
    """One line on standard error that rewrites itself, a few times a
    second at most; only on a terminal that understands it."""

    def __init__(self, total, stream=sys.stderr):
        self._enabled = total > 1 and stream.isatty() and os.environ.get("TERM", "dumb") != "dumb"
        self._stream, self._total, self._start, self._shown = stream, total, time.monotonic(), 0.0

    def update(self, done, failed):
        now = time.monotonic()
        if not self._enabled or (now - self._shown < 0.25 and done < self._total):
            return
        self._shown = now
        rate = done / max(now - self._start, 1e-9)
        self._stream.write("\r\033[K[%d/%d] %d failed, %.0f inputs/s" % (done, self._total, failed, rate))
        self._stream.flush()

    def clear(self):
        if self._enabled and self._shown:
            self._stream.write("\r\033[K")
            self._stream.flush()


class Collector:
    """Takes each record as it comes: writes it to the results file at once,
    reports a failure on standard error and keeps the counts."""

    def __init__(self, path, total):
        self._temp = path + ".partial"
        self._path = path
        self._stream = open(self._temp, "w", encoding="utf-8")
        self.counts = {"extracted": 0, "partial": 0, "failed": 0, "reused": 0}
        self.progress = Progress(total)

    def add(self, entry, state):
        self._stream.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self.counts[entry["result"]] += 1
        self.counts["reused"] += state == "unchanged"
        if entry["result"] == "failed":
            self.progress.clear()
            print("%s: %s: %s" % (PROGRAM, printable(entry["path"]), printable(entry["error"])), file=sys.stderr)
        self.progress.update(sum(self.counts[result] for result in ("extracted", "partial", "failed")),
                             self.counts["failed"])

    def finish(self):
        self.progress.clear()
        self._stream.close()
        os.replace(self._temp, self._path)


def _split_or_fail(group, error, submit, collector):
    """A task that failed as a whole: its inputs are tried one per task, so
    that one input that kills its worker cannot take the others along."""
    if len(group) > 1:
        for job in group:
            submit([job])
        return
    job = group[0]
    reason = "no worker could finish it: " + _reason_of(error)
    collector.add(records.failure(job.path, job.shown, job.index, reason), "failed")


def _reason_of(error):
    if isinstance(error, KilledWorker):
        return "the worker process died on every try"
    return "%s: %s" % (type(error).__name__, error)


def run_on(client, jobs, target, workers, collector):
    """Runs every job on client, feeding each record to collector."""
    groups = {}
    pending = as_completed()

    def submit(group):
        future = client.submit(run_group, group, target, retries=TASK_RETRIES, pure=False)
        groups[future.key] = group
        pending.add(future)

    for group in plan.group(jobs, workers):
        submit(group)
    for future in pending:
        group = groups.pop(future.key)
        try:
            results = future.result()
        except Exception as error:  # a task's failure, passed on by dask
            _split_or_fail(group, error, submit, collector)
            continue
        finally:
            future.release()
        for entry, state in results:
            collector.add(entry, state)


def _dashboard_works():
    """Run on the scheduler: its dashboard serves pages only with bokeh."""
    import importlib.util
    return importlib.util.find_spec("bokeh") is not None


def _print_dashboard(client):
    services = client.scheduler_info().get("services", {})
    if "dashboard" in services and client.run_on_scheduler(_dashboard_works):
        print("%s: dashboard at %s" % (PROGRAM, client.dashboard_link), file=sys.stderr)


def connect(options):
    """(client, cluster or None, worker count)."""
    if options.scheduler:
        client = Client(options.scheduler, timeout=CONNECT_SECONDS)
        if options.workers:
            client.wait_for_workers(options.workers)
        return client, None, max(len(client.scheduler_info()["workers"]), 1)
    workers = options.workers or os.cpu_count() or 1
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, silence_logs=logging.ERROR)
    return Client(cluster), cluster, workers


def report(collector, total, results_path):
    counts = collector.counts
    print("%d inputs: %d extracted, %d partial, %d failed; %d records reused from an earlier run; records in %s"
          % (total, counts["extracted"], counts["partial"], counts["failed"], counts["reused"], results_path))
    if counts["failed"] == 0:
        return EXIT_ALL_EXTRACTED if counts["partial"] == 0 else EXIT_SOME_PARTIAL
    return EXIT_ALL_FAILED if counts["failed"] == total else EXIT_SOME_FAILED


def run(options, client=None, workers=None):
    """The whole batch; on client when given, else as options say."""
    paths = gather_inputs(options)
    if not paths:
        print("%s: no inputs" % PROGRAM, file=sys.stderr)
        return EXIT_USAGE
    try:
        os.makedirs(options.out, exist_ok=True)
    except OSError as error:
        print("%s: cannot create %s: %s" % (PROGRAM, options.out, error.strerror), file=sys.stderr)
        return EXIT_USAGE
    jobs = jobs_for(paths)
    target = Target(os.path.abspath(options.out), options.out, options.config)
    results_path = os.path.join(options.out, RESULTS_NAME)
    owned = client is None
    cluster = None
    if owned:
        try:
            client, cluster, workers = connect(options)
        except (OSError, TimeoutError) as error:
            if not options.scheduler:
                raise
            print("%s: cannot reach the scheduler %s: %s" % (PROGRAM, options.scheduler, error), file=sys.stderr)
            return EXIT_USAGE
    try:
        _print_dashboard(client)
        collector = Collector(results_path, len(jobs))
        run_on(client, jobs, target, workers or 1, collector)
        collector.finish()
    finally:
        if owned:
            client.close()
        if cluster is not None:
            cluster.close()
    output.remove_scratch(target.out)
    return report(collector, len(jobs), results_path)


def main(argv=None):
    options = parse_arguments(sys.argv[1:] if argv is None else argv)
    return run(options)


if __name__ == "__main__":
    sys.exit(main())
