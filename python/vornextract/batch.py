"""Batch extraction on dask.distributed: every input becomes one record and
one results folder below --out, on a local cluster or on any scheduler.

    python3 -m vornextract.batch INPUTS... [-r] [--files-from FILE] --out DIR
                                 [--scheduler ADDRESS] [--workers N] [--ship-inputs] [--threads N]
"""

import argparse
import collections
import concurrent.futures
import contextlib
import logging
import os
import sys
import time
import uuid
import warnings

import dask
from distributed import Client, KilledWorker, LocalCluster, as_completed
from distributed.comm import get_address_host
from distributed.utils import CancelledError

from . import _batch_inputs as inputs
from . import _batch_output as output
from . import _batch_plan as plan
from ._batch_worker import Job, Result, Target, failure, path_record, run_group

PROGRAM = "vornextract.batch"
RESULTS_NAME = "results.jsonl"

EXIT_ALL_EXTRACTED = 0
EXIT_ALL_FAILED = 1
EXIT_USAGE = 2
EXIT_SOME_FAILED = 3
EXIT_SOME_PARTIAL = 4
# The scheduler went away (or the run was interrupted) before every input
# was done: no input failed for it, and running the same command again
# finishes the others.
EXIT_UNFINISHED = 5

# A task that raises is run again this often before its inputs are split
# into tasks of one; a worker that dies is handled by the scheduler's own
# count of allowed failures.
TASK_RETRIES = 1
CONNECT_SECONDS = 30
# dask's statistical profiler wakes each worker every 10 ms to walk the
# stack of the running task, which took a tenth of a small input's time;
# the workers of the batch's own cluster run without it, unless a report,
# which shows its findings, is asked for.
WORKER_PROFILING = "distributed.worker.profile.enabled"
# With --ship-inputs: the input bytes one task carries at most (a larger
# input is a task of its own), and the default cap of bytes on their way.
SHIPPED_TASK_BYTES = 16 * 2**20
IN_FLIGHT_MB = 512


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m " + PROGRAM, description=(
        "Extracts part (.qtxprt) and assembly (.qtxasm) files, or their unpacked folders, on a dask cluster. "
        "Each input gets a folder below DIR that mirrors its path, with its outputs and its record "
        "(summary.json); DIR/results.jsonl holds every record of the run. A rerun skips inputs whose "
        "content is unchanged since their record was written."))
    parser.add_argument("inputs", nargs="*", metavar="INPUT",
                        help="part or assembly file, unpacked folder, or URL that the workers open (fsspec)")
    parser.add_argument("-r", "--recursive", action="store_true",
                        help="walk directories for .qtxprt and .qtxasm files and unpacked folders")
    parser.add_argument("--files-from", metavar="FILE", help="read inputs from FILE, one a line ('-': standard input)")
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="where results go (seen by every worker, unless --ship-inputs)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the number of cores); with "
                             "--scheduler, wait until N workers have joined")
    parser.add_argument("--ship-inputs", action="store_true",
                        help="send each input's bytes to the workers and write their results here: the workers "
                             "need neither the inputs nor DIR (URLs are still opened by the workers)")
    parser.add_argument("--in-flight", type=int, default=IN_FLIGHT_MB, metavar="MB",
                        help="with --ship-inputs, input bytes on their way to or in the workers at most "
                             "(default: %(default)s; a larger input goes alone)")
    parser.add_argument("--report", metavar="FILE",
                        help="write dask's performance report of the run to FILE (an HTML page; needs bokeh 2.4, which "
                             "Debian 12 does not package: see the README)")
    parser.add_argument("--threads", type=int, metavar="N",
                        help="threads each extraction may use within a stream of 8 MiB or more (0: one per core; "
                             "default: each host's cores shared among the worker threads on it, at least 1)")
    parser.add_argument("-c", "--config", type=int, default=-1, metavar="N", help="extract configuration N only")
    options = parser.parse_args(argv)
    if options.workers is not None and options.workers < 1:
        parser.error("--workers must be at least 1")
    if options.config < -1:
        parser.error("--config must not be negative")
    if options.in_flight < 1:
        parser.error("--in-flight must be at least 1")
    if options.threads is not None and options.threads < 0:
        parser.error("--threads must not be negative")
    return options


def gather_inputs(options):
    paths = list(options.inputs)
    if options.files_from:
        paths += inputs.read_list(options.files_from, sys.stdin)
    return inputs.collect(paths, options.recursive)


class Planned:
    """Inputs of the run: the jobs for the workers, with each one's size in
    bytes (0 when unknown), and the records reused from an earlier run."""

    def __init__(self):
        self.jobs, self.sizes, self.reused, self.stored = [], {}, [], {}

    def merge(self, other):
        self.jobs += other.jobs
        self.sizes.update(other.sizes)
        self.reused += other.reused
        self.stored.update(other.stored)


# The share of the inputs planned before the first tasks go: the workers
# extract it while the client plans the others, which costs about 10 us an
# input, on one core, that eight workers would otherwise wait for.
FIRST_PART = 4
FIRST_PART_AT_LEAST = 256


class Planner:
    """Looks at the inputs and at what an earlier run left below out, part
    by part: an input whose stamp vouches for its stored record is reused at
    once; one that may have changed goes to a worker with the content's
    hash, so that it is extracted again only when its bytes differ."""

    def __init__(self, paths, out, shown_out):
        self.paths, self.shown_out = paths, shown_out
        self.sources, self.names = inputs.sources_and_names(paths)
        self.earlier = output.Earlier(out)
        self.first = min(len(paths), max(FIRST_PART_AT_LEAST, len(paths) // FIRST_PART))

    def plan(self, start, stop):
        planned = Planned()
        for index in range(start, stop):
            path, source, name = self.paths[index], self.sources[index], self.names[index]
            stamp = None if inputs.is_url(path) else inputs.stamp(source)
            found = self.earlier.stored(name)
            if found is not None:
                entry, kept = found
                if stamp is not None and stamp.vouches_for(inputs.Stamp.from_json(kept)):
                    planned.reused.append(output.reused(entry, name, index, self.shown_out))
                    continue
                planned.stored[index] = entry
            job = Job(source, path, name, index, known_sha256=None if found is None else found[1]["sha256"])
            planned.jobs.append(job)
            planned.sizes[index] = stamp.size if stamp is not None else 0
        return planned


_ESCAPED = {c: "\\x%02X" % c for c in [*range(0x20), 0x7F, ord("\\")]}


def printable(text):
    """A path or reason for the terminal: control characters and
    backslashes escaped, so that a file name cannot rewrite the screen."""
    return text.translate(_ESCAPED)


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
    """Takes each record as it comes: appends it to the results file at once
    (flushed, so that a client killed at any moment leaves every finished
    record there), reports a failure on standard error and keeps the counts.
    An input that already has its record keeps it: one record per input."""

    def __init__(self, path, total):
        self._stream = open(path, "w", encoding="utf-8")
        self._holding = False
        self.total = total
        self.counts = {"extracted": 0, "partial": 0, "failed": 0, "reused": 0}
        self.recorded = set()
        self.progress = Progress(total)

    @contextlib.contextmanager
    def together(self):
        """The records added within arrived together (a task's): they are
        flushed once, when the last is written."""
        self._holding = True
        try:
            yield
        finally:
            self._holding = False
            self._stream.flush()

    def add(self, entry, reused=False, line=None):
        """line is the entry's output.record_line when it was made already
        (entry then needs only the keys the client reads)."""
        if entry["index"] in self.recorded:
            return
        self.recorded.add(entry["index"])
        self._stream.write(line or output.record_line(entry))
        if not self._holding:
            self._stream.flush()
        self.counts[entry["result"]] += 1
        self.counts["reused"] += reused
        if entry["result"] == "failed":
            self.progress.clear()
            print("%s: %s: %s" % (PROGRAM, printable(entry["path"]), printable(entry["error"])), file=sys.stderr)
        self.progress.update(len(self.recorded), self.counts["failed"])

    def finish(self):
        self.progress.clear()
        self._stream.close()


class ClusterLost(Exception):
    """The scheduler cannot be reached any more: not an input's failure."""


def _failure(job, reason):
    return failure(job.shown, job.index, reason, job.source, folder=os.path.isdir(job.source))


def _reason_of(error):
    if isinstance(error, KilledWorker):
        return "the worker process died on every try"
    return "%s: %s" % (type(error).__name__, error)


class Run:
    """Sends the jobs to the cluster in groups and takes their results. With
    shipped inputs, a group's bytes are read only when it is sent, and no
    more than in_flight bytes are out at once."""

    def __init__(self, client, planned, target, out, workers, collector, in_flight, later=None):
        """later, when given, plans the other inputs once the first tasks are
        sent; the records it reuses go to the collector then."""
        self.client, self.target, self.collector = client, target, collector
        self.out, self.ship, self.in_flight = out, target.out is None, in_flight
        self.workers, self.later = workers, later
        self.planned, self.jobs, self.waiting = Planned(), {}, collections.deque()
        self._add(planned)
        self.groups, self.sent_bytes = {}, {}
        self.bytes_out = 0
        self.run_id, self.sent = uuid.uuid4().hex, 0
        # Each task's records are fetched as soon as it ends, while the
        # client takes earlier ones: fetched one after another on demand, the
        # round trips kept eight workers' records waiting.
        self.pending = as_completed(with_results=True, raise_errors=False)
        self.folders = output.Folders()

    def _add(self, planned):
        self.planned.merge(planned)
        self.jobs.update((job.index, job) for job in planned.jobs)
        self.waiting.extend(plan.group(planned.jobs, self.workers, lambda job: planned.sizes[job.index],
                                       largest_bytes=SHIPPED_TASK_BYTES if self.ship else None))

    def _group_bytes(self, group):
        return sum(self.planned.sizes[job.index] for job in group)

    def _send_more(self):
        sending, out = [], self.bytes_out
        while self.waiting:
            group = self.waiting[0]
            size = self._group_bytes(group) if self.ship else 0
            if self.ship and out and out + size > self.in_flight:
                break
            self.waiting.popleft()
            if self.ship:
                group = [shipped for shipped in (self._loaded(job) for job in group) if shipped is not None]
                if not group:
                    continue
            out += size
            sending.append((group, size))
        self._send(sending)

    def _send(self, sending):
        """Submits (group, its bytes) pairs in one go: a submission costs the
        client about a millisecond, whatever it holds, which held back the
        first tasks of many. The keys keep the order they are given in, which
        is the order the scheduler starts them in: largest first."""
        if not sending:
            return
        keys = ["vornextract-%s-%06d" % (self.run_id, self.sent + n) for n in range(len(sending))]
        self.sent += len(sending)
        futures = self.client.map(run_group, [group for group, _ in sending], target=self.target, key=keys,
                                  retries=TASK_RETRIES, pure=False)
        for future, (group, size) in zip(futures, sending):
            self.groups[future.key] = group
            self.sent_bytes[future.key] = size
            self.bytes_out += size
            self.pending.add(future)

    def _loaded(self, job):
        """The job with its bytes, or None when they show the input unchanged
        (its record is then taken at once) or cannot be read (its record
        says so)."""
        if inputs.is_url(job.source):
            return job
        read = inputs.read_input(job.source)
        stamp = read.stamp
        try:
            if read.folder:
                tree = inputs.read_tree(job.source)
                shipped = Job(job.source, job.shown, job.name, job.index, job.known_sha256, tree=tree,
                              stamp=stamp.as_json() if stamp else None)
                sha256 = inputs.tree_hash(tree)
            else:
                if read.data is None:  # the library tells why it cannot be an input
                    self.collector.add(path_record(job.source, job.shown, job.index))
                    return None
                shipped = Job(job.source, job.shown, job.name, job.index, job.known_sha256, data=read.data,
                              stamp=stamp.as_json() if stamp else None)
                sha256 = inputs.content_hash(read.data)
        except OSError as error:
            self.collector.add(failure(job.shown, job.index, "cannot read it: " + (error.strerror or str(error)),
                                       job.source, folder=True))
            return None
        if job.known_sha256 is not None and sha256 == job.known_sha256 and stamp is not None:
            self._take(Result(job.index, "unchanged", keep=dict(stamp.as_json(), sha256=sha256)))
            return None
        return shipped

    def _take(self, result):
        job = self.jobs[result.index]
        if result.state == "unchanged":
            entry = self.planned.stored[job.index]
            if result.keep is not None:
                if self.ship:
                    output.refresh_stamp(self.out, job.name, result.keep)
                entry = dict(entry, **{output.INPUT_KEY: result.keep})
            self.collector.add(output.reused(entry, job.name, job.index, self.target.shown_out), reused=True)
            return
        entry, line = result.record, result.line
        if result.files is not None and result.keep is not None:
            try:
                output.write_folder(self.out, job.name, result.files, line, self.folders)
            except output.WriteError as error:
                entry, line = dict(result.full_record(), result="failed", error=str(error), output=None), None
                entry["configurations"], entry["assembly_bodies"] = [], []
                entry.pop(output.INPUT_KEY, None)  # not kept: the input is tried again
        self.collector.add(entry, line=line)

    def _split_or_fail(self, group, error):
        """A task that failed as a whole: its inputs are tried one per task,
        so that one input that kills its worker cannot take the others along."""
        if len(group) > 1:
            self._send([([job], self._group_bytes([job]) if self.ship else 0) for job in group])
            return
        job = group[0]
        self.collector.add(_failure(job, "no worker could finish it: " + _reason_of(error)))

    def run(self):
        """Every job's record to the collector; raises ClusterLost."""
        self._send_more()
        if self.later is not None:
            later = self.later()
            for entry in later.reused:
                self.collector.add(entry, reused=True)
            self._add(later)
            self._send_more()
        for future, fetched in self.pending:
            group = self.groups.pop(future.key)
            self.bytes_out -= self.sent_bytes.pop(future.key)
            try:
                # A task that failed or was cancelled raises here, at once.
                results = fetched if future.status == "finished" else future.result()
            except CancelledError:
                # Only the client's loss of the scheduler cancels a task here.
                raise ClusterLost() from None
            except Exception as error:  # a task's failure, passed on by dask
                if self.client.status not in ("running", "connecting"):
                    raise ClusterLost() from error
                self._split_or_fail(group, error)
                continue
            finally:
                future.release()
            with self.collector.together():
                for result in results:
                    self._take(result)
            del results
            self._send_more()
        for job in self.jobs.values():  # one record per input, whatever went wrong
            if job.index not in self.collector.recorded:
                self.collector.add(_failure(job, "no worker returned its record"))


def _bokeh_problem():
    """Why dask's dashboard and performance report cannot be drawn here
    (they need bokeh, of the versions this dask was made for), or None."""
    from importlib import metadata

    from distributed.versions import MAX_BOKEH_VERSION, MIN_BOKEH_VERSION
    from packaging.version import parse
    try:
        found = metadata.version("bokeh")
    except metadata.PackageNotFoundError:
        return "bokeh is not installed"
    if not parse(MIN_BOKEH_VERSION) <= parse(found) <= parse(MAX_BOKEH_VERSION):
        return "bokeh %s is installed" % found
    return None


def _dashboard_works():
    """Run on the scheduler too, whose dashboard serves pages only with bokeh."""
    return _bokeh_problem() is None


def _print_dashboard(client):
    services = client.scheduler_info().get("services", {})
    if "dashboard" in services and client.run_on_scheduler(_dashboard_works):
        print("%s: dashboard at %s" % (PROGRAM, client.dashboard_link), file=sys.stderr)


def connect(options):
    """(client, cluster or None, worker threads)."""
    if options.scheduler:
        client = Client(options.scheduler, timeout=CONNECT_SECONDS)
        if options.workers:
            client.wait_for_workers(options.workers)
        return client, None, _threads(client)
    workers = options.workers or os.cpu_count() or 1
    # The scheduler serves HTTP whether or not bokeh is there for the
    # dashboard; on a free port, so that a second batch on the machine
    # neither clashes nor warns. What goes wrong in a worker shows in the
    # records; the cluster's own complaints (a heartbeat cut short while it
    # closes) would only clutter standard error.
    with dask.config.set({WORKER_PROFILING: bool(options.report)}):
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                               silence_logs=logging.CRITICAL)
    return Client(cluster), cluster, workers


class EarlyConnection:
    """connect(options) to a running scheduler, started on a thread of its
    own while the inputs are looked at, which takes about as long for a few
    thousand inputs. A local cluster is not started early: a rerun that
    finds every input unchanged needs none."""

    def __init__(self, options):
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=1, thread_name_prefix="vornextract-connect")
        self._future, self._taken = pool.submit(connect, options), False
        pool.shutdown(wait=False)

    def take(self):
        """(client, cluster, worker threads); raises what connect raised."""
        self._taken = True
        return self._future.result()

    def close_unless_taken(self):
        if self._taken:
            return
        try:
            client, cluster, _ = self._future.result()
        except Exception:  # nothing was opened
            return
        _close_quietly(client, cluster)


def _reporting(path):
    if path is None:
        return contextlib.nullcontext()
    from distributed import performance_report
    return performance_report(filename=path)


def _threads(client):
    return max(sum(worker.get("nthreads", 1) for worker in client.scheduler_info()["workers"].values()), 1)


def _host_threads(client):
    """((host, worker threads on it), ...) of the cluster as it is now."""
    counted = collections.Counter()
    for address, worker in client.scheduler_info()["workers"].items():
        counted[get_address_host(address)] += worker.get("nthreads", 1)
    return tuple(sorted(counted.items()))


def report(collector, results_path):
    counts = collector.counts
    print("%d inputs: %d extracted, %d partial, %d failed; %d records reused from an earlier run; records in %s"
          % (collector.total, counts["extracted"], counts["partial"], counts["failed"], counts["reused"],
             results_path))
    if counts["failed"] == 0:
        return EXIT_ALL_EXTRACTED if counts["partial"] == 0 else EXIT_SOME_PARTIAL
    return EXIT_ALL_FAILED if counts["failed"] == collector.total else EXIT_SOME_FAILED


def _unfinished(collector, why):
    collector.progress.clear()
    print("%s: %s; %d of %d inputs have their records, the others were not tried and have none: run the same "
          "command again to finish them" % (PROGRAM, why, len(collector.recorded), collector.total), file=sys.stderr)
    return EXIT_UNFINISHED


def run(options, client=None, workers=None):
    """The whole batch; on client when given, else as options say."""
    early = EarlyConnection(options) if client is None and options.scheduler else None
    try:
        return _run(options, client, workers, early)
    finally:
        if early is not None:
            early.close_unless_taken()


def _run(options, client, workers, early):
    paths = gather_inputs(options)
    if not paths:
        print("%s: no inputs" % PROGRAM, file=sys.stderr)
        return EXIT_USAGE
    problem = _bokeh_problem() if options.report else None
    if problem:
        from distributed.versions import MAX_BOKEH_VERSION, MIN_BOKEH_VERSION
        print("%s: --report needs bokeh %s to %s (dask draws the report with it), but %s; nothing was extracted. "
              "Debian 12 does not package it: python3 -m venv --system-site-packages ENV && ENV/bin/pip install "
              "'bokeh>=%s,<=%s', then run the batch with ENV/bin/python3 (or leave out --report)"
              % (PROGRAM, MIN_BOKEH_VERSION, MAX_BOKEH_VERSION, problem, MIN_BOKEH_VERSION, MAX_BOKEH_VERSION),
              file=sys.stderr)
        return EXIT_USAGE
    try:
        os.makedirs(options.out, exist_ok=True)
    except OSError as error:
        print("%s: cannot create %s: %s" % (PROGRAM, options.out, error.strerror), file=sys.stderr)
        return EXIT_USAGE
    out = os.path.abspath(options.out)
    results_path = os.path.join(options.out, RESULTS_NAME)
    planner = Planner(paths, out, options.out)
    planned, later = planner.plan(0, planner.first), None
    if planner.first < len(paths):
        if planned.jobs:
            later = lambda: planner.plan(planner.first, len(paths))  # noqa: E731
        else:  # nothing to extract yet: a cluster is needed only if some input is
            planned.merge(planner.plan(planner.first, len(paths)))
    owned = client is None
    cluster = None
    if planned.jobs and owned:
        try:
            client, cluster, workers = early.take() if early is not None else connect(options)
        except (OSError, TimeoutError) as error:
            if not options.scheduler:
                raise
            print("%s: cannot reach the scheduler %s: %s" % (PROGRAM, options.scheduler, error), file=sys.stderr)
            return EXIT_USAGE
    collector = Collector(results_path, len(paths))
    try:
        for entry in planned.reused:
            collector.add(entry, reused=True)
        if planned.jobs:
            _print_dashboard(client)
            # Shipped bytes travel inside their tasks, on purpose: a task
            # that carries its input can run again on any worker.
            warnings.filterwarnings("ignore", message="Large object of size")
            target = Target(None if options.ship_inputs else out, options.out, options.config, options.threads,
                            () if options.threads is not None else _host_threads(client))
            with _reporting(options.report):
                Run(client, planned, target, out, workers or _threads(client), collector,
                    options.in_flight * 2**20, later).run()
    except ClusterLost:
        return _unfinished(collector, "lost the scheduler" + (" " + options.scheduler if options.scheduler else ""))
    except KeyboardInterrupt:
        return _unfinished(collector, "interrupted")
    finally:
        collector.finish()
        if owned and client is not None:
            _close_quietly(client, cluster)
    output.remove_scratch(out)
    return report(collector, results_path)


def _close_quietly(client, cluster):
    """Closes what this run opened; a scheduler that is gone is not waited for."""
    try:
        client.close(timeout=5)
    except Exception:  # the connection is already gone
        pass
    if cluster is not None:
        cluster.close()


def main(argv=None):
    options = parse_arguments(sys.argv[1:] if argv is None else argv)
    return run(options)


if __name__ == "__main__":
    sys.exit(main())
