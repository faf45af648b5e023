"""Batch extraction on a local dask cluster of two worker processes, checked
against the command-line tool run serially on the same inputs."""

import contextlib
import functools
import hashlib
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import distributed
import jsonschema
import pytest

from vornextract import _batch_inputs as inputs
from vornextract import _batch_output as output
from vornextract import _batch_plan as plan
from vornextract import _batch_worker
from vornextract._batch_worker import Target
from vornextract import batch

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
EXAMPLES = os.path.join(SOURCE, "examples")
SCHEMA = os.path.join(SOURCE, "docs", "vorn-extract.schema.json")
TOOL = os.environ.get("VORN_EXTRACT_TOOL", os.path.join(SOURCE, "build", "release", "tools", "vorn-extract",
                                                          "vorn-extract"))
REFERENCE = os.path.join(SOURCE, "build", "release", "tests", "python", "vorn_reference")
INPUTS = 50


def _make_inputs(root):
    """50 inputs in nested folders: copies of the two samples (base names
    repeat across folders), compound files that are not parts (written by the
    test builders), and one part file cut short."""
    paths = []
    samples = [("bracket.qtxprt", "part-%02d.qtxprt"), ("gearbox.qtxasm", "assembly-%02d.QTXASM")]
    foreign = root + "-fixtures"  # beside the walked folder, not in it
    subprocess.run([os.environ.get("VORN_REFERENCE_TOOL", REFERENCE), "fixtures", foreign], check=True)
    others = sorted(name for name in os.listdir(foreign) if name.endswith(".cfs"))
    for index in range(INPUTS - 1 - len(others)):
        sample, pattern = samples[index % 2]
        folder = os.path.join(root, "vault-%d" % (index % 3), "sub" if index % 5 == 0 else "")
        os.makedirs(folder, exist_ok=True)
        paths.append(shutil.copyfile(os.path.join(EXAMPLES, sample), os.path.join(folder, pattern % (index // 6))))
    for index, name in enumerate(others):
        named = os.path.join(root, "vault-0", "foreign-%d.qtxprt" % index)
        paths.append(shutil.copyfile(os.path.join(foreign, name), named))
    with open(os.path.join(EXAMPLES, "bracket.qtxprt"), "rb") as stream:
        cut = stream.read(3000)
    damaged = os.path.join(root, "vault-1", "damaged.qtxprt")
    with open(damaged, "wb") as stream:
        stream.write(cut)
    paths.append(damaged)
    with open(os.path.join(root, "vault-2", "readme.txt"), "w") as stream:
        stream.write("not an input\n")
    return sorted(set(paths)), damaged


@pytest.fixture(scope="module")
def input_set(tmp_path_factory):
    """The inputs every batch test runs on: copies and variants of the samples,
    one damaged, in a tree of folders (not the foreign files of conftest.py)."""
    root = str(tmp_path_factory.mktemp("inputs"))
    paths, damaged = _make_inputs(root)
    assert len(paths) == INPUTS
    return root, paths, damaged


def _comparable(entry):
    """A record without what depends on where results were written."""
    entry = dict(entry)
    entry.pop("schema", None)
    entry.pop("output", None)
    entry.pop(output.INPUT_KEY, None)
    return entry


def _same_content(entry):
    """A record with only the content's hash of what it keeps of its input."""
    return dict(entry, **{output.INPUT_KEY: (entry.get(output.INPUT_KEY) or {}).get("sha256")})


@pytest.fixture(scope="module")
def tool_records(input_set, tmp_path_factory):
    _, paths, _ = input_set
    out = str(tmp_path_factory.mktemp("tool") / "out")
    done = subprocess.run([TOOL, "--json", "-o", out] + paths, capture_output=True, check=False)
    assert done.returncode == batch.EXIT_SOME_FAILED, done.stderr
    return {entry["path"]: _comparable(entry) for entry in json.loads(done.stdout)["inputs"]}


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture
def small_groups(monkeypatch):
    """Groups of a few inputs, so that 50 small ones make several tasks; and
    a first part of a few, so that the others are planned while it runs."""
    monkeypatch.setattr(plan, "SMALLEST_GROUP_SECONDS", 0.0)
    monkeypatch.setattr(batch, "FIRST_PART_AT_LEAST", 8)


def _run(client, root, out):
    options = batch.parse_arguments([root, "-r", "--out", out])
    return batch.run(options, client=client, workers=2)


def _results(out):
    with open(os.path.join(out, batch.RESULTS_NAME), encoding="utf-8") as stream:
        return [json.loads(line) for line in stream]


def _files_of(entry):
    """Every file the record names, relative to its folder."""
    blobs = []
    for configuration in entry.get("configurations", []):
        blobs += [configuration["transmit"], configuration["mesh"]]
        for body in configuration["imported_bodies"]:
            blobs += [body["partition"], body["mesh"]]
    blobs += [body["data"] for body in entry.get("assembly_bodies", [])]
    return {blob["file"]: blob for blob in blobs if blob is not None}


def _assert_complete_output(out, root, records):
    """Every input's folder holds exactly the files of its record, with the
    bytes the record describes, and nothing half-written is left anywhere."""
    assert not os.path.exists(os.path.join(out, output.TEMP_FOLDER))
    folders = {os.path.join(out, os.path.relpath(entry["path"], root)): entry for entry in records}
    for folder, entry in folders.items():
        assert entry["output"] in (None, folder)
        expected = _files_of(entry)
        found = set()
        for current, _, names in os.walk(folder):
            found |= {os.path.relpath(os.path.join(current, name), folder) for name in names}
        assert found == set(expected) | {output.RECORD_NAME}, folder
        for relative, blob in expected.items():
            with open(os.path.join(folder, relative), "rb") as stream:
                assert hashlib.sha256(stream.read()).hexdigest() == blob["sha256"], relative
        with open(os.path.join(folder, output.RECORD_NAME), encoding="utf-8") as stream:
            assert json.load(stream) == entry
    for current, _, names in os.walk(out):
        if output.RECORD_NAME in names:
            assert current in folders, current + " holds a record that results.jsonl does not name"


def _assert_records_match_tool(records, input_set, tool_records):
    _, paths, damaged = input_set
    assert sorted(entry["path"] for entry in records) == paths  # each input exactly once
    with open(SCHEMA, encoding="utf-8") as stream:
        schema = json.load(stream)
    for entry in records:  # each a valid line of the tool's streamed JSON
        jsonschema.validate(entry, schema)
    by_path = {entry["path"]: entry for entry in records}
    assert {path: _comparable(entry) for path, entry in by_path.items()} == tool_records
    assert by_path[damaged]["result"] == "failed"
    assert "compound file" in by_path[damaged]["error"]  # the library's reason, not a bare result code


def test_every_input_gets_one_record_equal_to_the_tools_and_a_rerun_reuses_only_unchanged_content(
        client, input_set, tool_records, small_groups, tmp_path, capsys):
    root, paths, _ = input_set
    out = str(tmp_path / "out")
    assert _run(client, root, out) == batch.EXIT_SOME_FAILED
    first = _results(out)
    _assert_records_match_tool(first, input_set, tool_records)
    _assert_complete_output(out, root, first)
    for entry in first:  # each record tells the content it was made from
        if os.path.isfile(entry["path"]):
            with open(entry["path"], "rb") as stream:
                assert entry[output.INPUT_KEY]["sha256"] == hashlib.sha256(stream.read()).hexdigest()
    failed = sum(entry["result"] == "failed" for entry in tool_records.values())
    summary = "%d inputs: %d extracted, 0 partial, %d failed; %d records reused"
    assert summary % (INPUTS, INPUTS - failed, failed, 0) in capsys.readouterr().out

    # Touched: new times, same bytes, so the record stays. Replaced: other
    # bytes of the same size with the old times put back, so it does not.
    touched, replaced = [path for path in paths if os.path.basename(path).startswith("part-")][:2]
    by_path = {entry["path"]: entry for entry in first}
    os.utime(touched, ns=(0, os.stat(touched).st_mtime_ns + 10**9))
    before = os.stat(replaced)
    with open(replaced, "r+b") as stream:
        stream.write(bytes(before.st_size))
    os.utime(replaced, ns=(before.st_atime_ns, before.st_mtime_ns))
    try:
        assert _run(client, root, out) == batch.EXIT_SOME_FAILED
        again = {entry["path"]: entry for entry in _results(out)}
        assert summary % (INPUTS, INPUTS - failed - 1, failed + 1, INPUTS - 1) in capsys.readouterr().out
        assert again[replaced]["result"] == "failed"
        # The touched input's record keeps its content's hash under a new stamp.
        assert again[touched][output.INPUT_KEY]["mtime_ns"] != by_path[touched][output.INPUT_KEY]["mtime_ns"]
        assert {path: _same_content(entry) for path, entry in again.items() if path != replaced} == \
            {path: _same_content(entry) for path, entry in by_path.items() if path != replaced}
        _assert_complete_output(out, root, again.values())
    finally:
        shutil.copyfile(os.path.join(EXAMPLES, "bracket.qtxprt"), replaced)


@pytest.mark.parametrize("change, vouches", [
    ({}, True),
    ({"ctime_ns": 1}, False),  # written to, or its times set back
    ({"inode": 1}, False),  # replaced by another file
    ({"size": 1}, False),
    ({"taken_ns": -10**9}, False),  # taken in the same second as the last change: a later one may not show
])
def test_a_stamp_vouches_for_an_input_only_when_nothing_can_have_changed(change, vouches):
    earlier = inputs.Stamp(size=100, mtime_ns=10**18, ctime_ns=10**18, inode=7, files=1, taken_ns=10**18 + 10**10)
    if "taken_ns" in change:
        earlier = inputs.Stamp(100, 10**18, 10**18, 7, 1, 10**18 + 10**9 + change.pop("taken_ns"))
    later = inputs.Stamp(**dict(earlier.as_json(), **{key: getattr(earlier, key) + delta
                                                      for key, delta in change.items()}))
    assert later.vouches_for(inputs.Stamp.from_json(earlier.as_json())) == vouches


def _kill_one_worker_mid_write(flag):
    """Installed on every worker: the first worker to extract its second
    set of inputs kills its own process while the library writes them,
    leaving the first input's results in place and half a file beside them,
    and no record."""

    def install():
        import os
        import signal

        import vornextract

        original = vornextract.Extractor.extract_to_folders
        calls = []

        def extract_to_folders(self, inputs, *arguments, **options):
            calls.append(len(inputs))
            if len(calls) == 2:
                try:
                    os.close(os.open(flag, os.O_CREAT | os.O_EXCL))
                except FileExistsError:
                    return original(self, inputs, *arguments, **options)
                original(self, inputs[:1], *arguments, **options)
                os.unlink(os.path.join(inputs[0].folder, "summary.json"))
                with open(os.path.join(inputs[0].folder, "half.bin"), "xb") as stream:
                    stream.write(b"half")
                    stream.flush()
                os.kill(os.getpid(), signal.SIGKILL)
            return original(self, inputs, *arguments, **options)

        vornextract.Extractor.extract_to_folders = extract_to_folders

    return install


def test_a_worker_killed_mid_write_loses_nothing_and_leaves_no_partial_output(
        client, input_set, tool_records, small_groups, tmp_path, capsys):
    root, _, _ = input_set
    flag = str(tmp_path / "killed")
    client.run(_kill_one_worker_mid_write(flag))
    out = str(tmp_path / "out")
    assert _run(client, root, out) == batch.EXIT_SOME_FAILED
    assert os.path.exists(flag), "no worker was killed"
    records = _results(out)
    _assert_records_match_tool(records, input_set, tool_records)
    _assert_complete_output(out, root, records)
    assert "; 0 records reused" in capsys.readouterr().out  # the retried inputs were extracted, not reused


def test_an_input_whose_folder_cannot_be_written_fails_and_is_extracted_again_by_a_rerun(
        client, input_set, tool_records, small_groups, tmp_path):
    root, paths, _ = input_set
    out = tmp_path / "out"
    out.mkdir()
    (out / "vault-1").write_text("in the way\n")  # where one folder's inputs go
    blocked = {path for path in paths if os.path.relpath(path, root).startswith("vault-1" + os.sep)}
    assert _run(client, root, str(out)) == batch.EXIT_SOME_FAILED
    first = {entry["path"]: entry for entry in _results(str(out))}
    for path in blocked:
        assert first[path]["result"] == "failed" and "exists and is not a folder" in first[path]["error"], path
        assert first[path]["output"] is None and first[path]["kind"] == tool_records[path]["kind"]
    assert {path: _comparable(entry) for path, entry in first.items() if path not in blocked} == \
        {path: entry for path, entry in tool_records.items() if path not in blocked}
    (out / "vault-1").unlink()
    assert _run(client, root, str(out)) == batch.EXIT_SOME_FAILED
    records = _results(str(out))
    _assert_records_match_tool(records, input_set, tool_records)
    _assert_complete_output(str(out), root, records)


def _serve(folder):
    """An HTTP server on the loopback for the files below folder."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *arguments):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def test_inputs_named_by_url_are_opened_by_the_workers(client, input_set, tool_records, tmp_path):
    pytest.importorskip("fsspec")
    for needed in ("aiohttp", "requests"):  # what fsspec opens http:// URLs with
        pytest.importorskip(needed, reason="http:// URLs need Debian python3-aiohttp and python3-requests")
    root, paths, damaged = input_set
    server = _serve(root)
    try:
        base = "http://127.0.0.1:%d/" % server.server_address[1]
        chosen = [paths[0], paths[1], damaged]
        urls = [base + os.path.relpath(path, root) for path in chosen] + ["file://" + paths[2],
                                                                          base + "vault-0/absent.qtxprt"]
        listed = tmp_path / "urls.txt"
        listed.write_text("\n".join(urls) + "\n")
        for ship in ([], ["--ship-inputs"]):
            out = str(tmp_path / ("out" + "".join(ship)))
            options = batch.parse_arguments(["--files-from", str(listed), "--out", out] + ship)
            assert batch.run(options, client=client, workers=2) == batch.EXIT_SOME_FAILED
            by_url = {entry["path"]: entry for entry in _results(out)}
            assert sorted(by_url) == sorted(urls)
            for url, path in zip(urls, chosen + [paths[2]]):
                assert dict(_comparable(by_url[url]), path=path, index=0) == dict(tool_records[path], index=0), url
                folder = by_url[url]["output"]
                for relative, blob in _files_of(by_url[url]).items():
                    with open(os.path.join(folder, relative), "rb") as stream:
                        assert hashlib.sha256(stream.read()).hexdigest() == blob["sha256"]
            assert by_url[urls[0]]["output"] == os.path.join(
                out, "http", "127.0.0.1_%d" % server.server_address[1], os.path.relpath(paths[0], root))
            absent = by_url[urls[-1]]
            assert (absent["result"], absent["kind"], absent["error"]) == ("failed", "missing", "no such file or folder")
    finally:
        server.shutdown()


def test_extractions_on_several_threads_give_the_records_and_bodies_of_one(client, tmp_path):
    """A part whose stream the library shares among threads, with a sample
    that stays on one; and the default that shares each host's cores."""
    root = tmp_path / "inputs"
    root.mkdir()
    subprocess.run([os.environ.get("VORN_REFERENCE_TOOL", REFERENCE), "large-part", str(root / "large.qtxprt")],
                   check=True)
    shutil.copyfile(os.path.join(EXAMPLES, "bracket.qtxprt"), root / "bracket.qtxprt")
    seen = {}
    for threads in (["--threads", "1"], ["--threads", "4"], []):
        out = str(tmp_path / ("out" + "".join(threads)))
        options = batch.parse_arguments([str(root), "-r", "--out", out] + threads)
        assert batch.run(options, client=client, workers=2) == batch.EXIT_ALL_EXTRACTED
        records = {entry["path"]: entry for entry in _results(out)}
        bodies = {}
        for path, entry in records.items():
            for relative in _files_of(entry):
                with open(os.path.join(entry["output"], relative), "rb") as stream:
                    bodies[path, relative] = stream.read()
        seen[tuple(threads)] = ({path: _comparable(entry) for path, entry in records.items()}, bodies)
    alone = seen["--threads", "1"]
    assert sum(len(data) for data in alone[1].values()) > 8 << 20
    assert seen["--threads", "4"] == alone and seen[()] == alone

    host = distributed.comm.get_address_host(next(iter(client.scheduler_info()["workers"])))
    shared = Target(None, "out", -1, threads=None, host_threads=((host, 2),))
    cores = client.submit(_batch_worker._cores, pure=False).result()
    assert client.submit(_batch_worker.scan_threads, shared, pure=False).result() == max(1, cores // 2)
    assert client.submit(_batch_worker.scan_threads, Target(None, "out", -1, threads=None), pure=False).result() == 1
    assert _batch_worker.scan_threads(shared) == 1  # not on a worker


def test_shipped_inputs_never_have_more_bytes_out_than_the_cap(client, input_set, tool_records, tmp_path, monkeypatch):
    root, _, _ = input_set
    monkeypatch.setattr(batch, "SHIPPED_TASK_BYTES", 100_000)  # tasks of two or three inputs
    out_at_sends = []
    send = batch.Run._send

    def watched(self, sending):
        send(self, sending)
        if sending:
            out_at_sends.append((self.bytes_out, len(sending)))

    monkeypatch.setattr(batch.Run, "_send", watched)
    out = str(tmp_path / "out")
    options = batch.parse_arguments([root, "-r", "--out", out, "--ship-inputs", "--in-flight", "1"])
    assert batch.run(options, client=client, workers=2) == batch.EXIT_SOME_FAILED
    records = _results(out)
    _assert_records_match_tool(records, input_set, tool_records)
    _assert_complete_output(out, root, records)
    out_after, groups = zip(*out_at_sends)
    assert sum(groups) > 10 and len(out_at_sends) > 1, "sent as earlier tasks end, not all at once"
    assert max(out_after) <= 2**20
    assert max(out_after) > 2**19  # the cap is used, not a task at a time


# --- A cluster of its own: a scheduler and workers started as processes. ----

SLOW_WORKER = """
import os, time
from vornextract import _batch_worker

# What the worker sees of the folders that it must not need.
with open(os.path.join(%(log)r, "seen-%%d" %% os.getpid()), "w") as seen:
    seen.write(repr([os.listdir(folder) for folder in %(hidden)r]))

# dask may load this file more than once: the original is kept only once.
_original = getattr(_batch_worker, "_unhurried", _batch_worker._prepare)
_batch_worker._unhurried = _original


def _slowly(job, *rest):
    # Which input this worker is on, for the test to kill a busy worker.
    with open(os.path.join(%(log)r, "on-%%d" %% os.getpid()), "w") as on:
        on.write(str(job.index))
    time.sleep(0.04)  # long enough for the test to stop something mid-run
    return _original(job, *rest)


_batch_worker._prepare = _slowly
"""


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _can_hide_folders():
    """Whether a process can get a mount namespace of its own with folders
    hidden under empty file systems (as root, with unshare)."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    return subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs none /mnt"],
                          capture_output=True).returncode == 0


def _require_hidden_folders():
    if not _can_hide_folders():
        reason = "hiding the inputs from the workers needs root and unshare (a mount namespace of their own)"
        if os.environ.get("CI") == "true":
            pytest.fail(reason)
        pytest.skip(reason)


class _Cluster:
    """dask-scheduler and dask-worker processes on the loopback; each worker
    runs where the hidden folders are empty file systems."""

    def __init__(self, folder, workers, hidden=()):
        self.folder, self.hidden = folder, list(hidden)
        os.makedirs(folder, exist_ok=True)
        self.address = "tcp://127.0.0.1:%d" % _free_port()
        preload = os.path.join(folder, "slow_worker.py")
        with open(preload, "w") as stream:
            stream.write(SLOW_WORKER % {"log": folder, "hidden": self.hidden})
        self.scheduler = self._start("scheduler", ["distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                                   "--port", self.address.rsplit(":", 1)[1], "--no-dashboard"])
        self.workers = [self._start("worker-%d" % n, [
            "distributed.cli.dask_worker", self.address, "--nthreads", "1", "--no-nanny", "--no-dashboard",
            "--host", "127.0.0.1", "--preload", preload, "--local-directory", os.path.join(folder, "w%d" % n),
            "--death-timeout", "60"], hide=True) for n in range(workers)]

    def _start(self, name, module, hide=False):
        command = [sys.executable, "-m"] + module
        if hide and self.hidden:
            mounts = " && ".join('mount -t tmpfs none "$%d"' % (n + 1) for n in range(len(self.hidden)))
            command = ["unshare", "-m", "sh", "-c", mounts + ' && shift %d && exec "$@"' % len(self.hidden),
                       "sh"] + self.hidden + command
        log = open(os.path.join(self.folder, name + ".log"), "w")
        return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)

    def busy_worker(self, out):
        """A worker on an input that has no record yet, and that input."""
        with open(os.path.join(out, batch.RESULTS_NAME), encoding="utf-8") as stream:
            whole_lines = stream.read().split("\n")[:-1]  # the last may be half-written
        recorded = {json.loads(line)["index"] for line in whole_lines}
        for worker in self.workers:
            try:
                with open(os.path.join(self.folder, "on-%d" % worker.pid)) as on:
                    index = int(on.read() or -1)
            except (FileNotFoundError, ValueError):
                continue
            if index >= 0 and index not in recorded:
                return worker, index
        return None, None

    def seen(self):
        found = [name for name in os.listdir(self.folder) if name.startswith("seen-")]
        return [open(os.path.join(self.folder, name)).read() for name in found]

    def stop(self):
        for process in self.workers + [self.scheduler]:
            if process.poll() is None:
                process.kill()
            process.wait()


@contextlib.contextmanager
def _cluster(folder, workers, hidden=()):
    cluster = _Cluster(folder, workers, hidden)
    try:
        yield cluster
    finally:
        cluster.stop()


def _batch_process(root, out, cluster, workers):
    command = [sys.executable, "-m", "vornextract.batch", root, "-r", "--out", out, "--scheduler", cluster.address,
               "--workers", str(workers), "--ship-inputs"]
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def _lines(out):
    try:
        with open(os.path.join(out, batch.RESULTS_NAME), encoding="utf-8") as stream:
            return stream.read().count("\n")
    except FileNotFoundError:
        return 0


def _when_records(out, count, process, seconds=60):
    deadline = time.monotonic() + seconds
    while _lines(out) < count:
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, "no records came"
        time.sleep(0.01)


def _when_busy(cluster, out, process, seconds=60):
    """A worker on an input without a record, and that input, once there is one."""
    deadline = time.monotonic() + seconds
    while True:
        victim, index = cluster.busy_worker(out)
        if victim is not None:
            return victim, index
        assert process.poll() is None, "the run ended before a worker was killed"
        assert time.monotonic() < deadline, "no worker was busy"
        time.sleep(0.005)


def test_a_cluster_apart_that_sees_neither_inputs_nor_output_loses_a_worker_and_nothing_else(
        input_set, tool_records, tmp_path):
    _require_hidden_folders()
    root, paths, _ = input_set
    out = str(tmp_path / "out")
    os.makedirs(out)
    with _cluster(str(tmp_path / "cluster"), 3, hidden=[root, out]) as cluster:
        process = _batch_process(root, out, cluster, 3)
        _when_records(out, 5, process)
        victim, lost = _when_busy(cluster, out, process)
        victim.kill()
        assert _lines(out) < INPUTS, "the run ended before a worker was killed"
        stdout, stderr = process.communicate(timeout=120)
        assert process.returncode == batch.EXIT_SOME_FAILED, stderr
        assert cluster.seen() and all(seen == "[[], []]" for seen in cluster.seen())
    records = _results(out)
    _assert_records_match_tool(records, input_set, tool_records)  # the lost input too, once, from another worker
    assert [entry["result"] for entry in records if entry["index"] == lost] == [tool_records[paths[lost]]["result"]]
    _assert_complete_output(out, root, records)
    failed = sum(entry["result"] == "failed" for entry in tool_records.values())
    assert "%d inputs: %d extracted, 0 partial, %d failed; 0 records reused" % (INPUTS, INPUTS - failed, failed) \
        in stdout


@pytest.mark.parametrize("victim", ["scheduler", "client"])
def test_losing_the_scheduler_or_the_client_fails_no_input_and_a_rerun_finishes(
        input_set, tool_records, tmp_path, victim):
    root, paths, _ = input_set
    out = str(tmp_path / "out")
    with _cluster(str(tmp_path / "cluster"), 2) as cluster:
        process = _batch_process(root, out, cluster, 2)
        _when_records(out, 5, process)
        (cluster.scheduler if victim == "scheduler" else process).kill()
        stdout, stderr = process.communicate(timeout=120)
    if victim == "scheduler":
        assert process.returncode == batch.EXIT_UNFINISHED, stderr
        assert "lost the scheduler" in stderr and "run the same command again" in stderr
    else:
        assert process.returncode == -signal.SIGKILL
    first = _results(out)  # every line whole, each a finished input's
    assert 5 <= len(first) < INPUTS
    assert {entry["path"]: _comparable(entry) for entry in first} == {
        entry["path"]: tool_records[entry["path"]] for entry in first}
    with _cluster(str(tmp_path / "again"), 2) as cluster:
        process = _batch_process(root, out, cluster, 2)
        stdout, stderr = process.communicate(timeout=120)
    assert process.returncode == batch.EXIT_SOME_FAILED, stderr
    records = _results(out)
    _assert_records_match_tool(records, input_set, tool_records)
    _assert_complete_output(out, root, records)
    reused = int(stdout.split(" records reused")[0].rsplit(" ", 1)[1])
    # A killed client may have written an input's folder but not its line.
    assert reused == len(first) if victim == "scheduler" else reused >= len(first)


LARGE = 500 * 10**6


@pytest.mark.parametrize("sizes, workers, at_least", [
    ([40000] * 10000, 4, 4 * plan.TASKS_PER_WORKER),  # small inputs, enough of them to keep every worker busy
    ([40000] * 10, 4, 1),  # too little work to be worth more than one task
    ([40000] * 40 + [LARGE] + [40000] * 40, 2, 2),  # a large input stands alone
    ([10 * 10**6] * 80, 2, 2 * plan.TASKS_PER_WORKER),  # enough work: groups spread over the workers
    ([300 * 10**6] * 3, 8, 3),  # large inputs, one task each
])
def test_inputs_are_grouped_by_bytes_largest_first(sizes, workers, at_least):
    jobs = list(range(len(sizes)))
    planned = plan.group(jobs, workers, lambda job: sizes[job])
    flat = [job for group in planned for job in group]
    assert sorted(flat) == jobs
    assert [sizes[job] for job in flat] == sorted(sizes, reverse=True)
    assert len(planned) >= at_least
    total = sum(plan.estimated_seconds(size) for size in sizes)
    assert len(planned) == 1 or len(planned) * plan.SECONDS_PER_TASK <= 0.1 * total
    for group in planned:
        seconds = sum(plan.estimated_seconds(sizes[job]) for job in group)
        assert len(group) == 1 or seconds <= plan.LARGEST_GROUP_SECONDS
        assert len(group) == 1 or all(sizes[job] != LARGE for job in group)
    shipped = plan.group(jobs, workers, lambda job: sizes[job], largest_bytes=2 * 10**6)
    assert all(len(group) == 1 or sum(sizes[job] for job in group) <= 2 * 10**6 for group in shipped)


def test_a_performance_report_without_bokeh_is_refused_before_any_work(input_set, tmp_path, capsys):
    if batch._dashboard_works():
        pytest.skip("bokeh is installed: the report is written")
    out = tmp_path / "out"
    options = batch.parse_arguments([input_set[0], "-r", "--out", str(out), "--report", str(tmp_path / "report.html")])
    assert batch.run(options) == batch.EXIT_USAGE
    assert "--report needs bokeh" in capsys.readouterr().err
    assert not out.exists()


def test_inputs_are_found_once_and_mirrored_below_their_common_root(tmp_path):
    for relative in ["a/x.qtxprt", "a/b/x.qtxprt", "c/Y.QtxAsm", "c/notes.txt", "d/unpacked/Contents/Config-0"]:
        os.makedirs(os.path.dirname(tmp_path / relative), exist_ok=True)
        (tmp_path / relative).write_bytes(b"")
    found = inputs.collect([str(tmp_path), str(tmp_path / "a" / "x.qtxprt")], recursive=True)
    root = inputs.common_root(found)
    assert [inputs.mirrored_name(path, root) for path in found] == [
        os.path.join("a", "b", "x.qtxprt"), os.path.join("a", "x.qtxprt"), os.path.join("c", "Y.QtxAsm"),
        os.path.join("d", "unpacked")]
