"""Speed of batch extraction on a local cluster against the serial tool.

    python3 -m vornextract._batch_bench --tool PATH [--files 2000] [--workers 1,2,4,8]

Inputs are copies of the bundled samples and of real compound files of
other kinds (1.5 KB to 450 KB), so that sizes are mixed. The serial tool
extracts them all in one call, writing every result (-o); each batch run
writes the same results below its own --out. A cluster's start is not
timed: it happens once per batch, however many inputs follow.
"""

import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from distributed import Client, LocalCluster

from . import batch

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def make_inputs(folder, count, corpus):
    samples = [os.path.join(SOURCE, "examples", name) for name in ("bracket.qtxprt", "gearbox.qtxasm")]
    others = sorted(os.path.join(corpus, name) for name in os.listdir(corpus)) if os.path.isdir(corpus) else []
    paths = []
    for index in range(count):
        # Three in four are samples; the others give the size mix.
        source = samples[index % 2] if index % 4 or not others else others[(index // 4) % len(others)]
        extension = os.path.splitext(source)[1] if source in samples else ".qtxprt"
        target = os.path.join(folder, "set-%02d" % (index % 20), "input-%05d%s" % (index, extension))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        paths.append(target)
    return paths


def time_tool(tool, paths, work):
    out = os.path.join(work, "tool-out")
    start = time.perf_counter()
    subprocess.run([tool, "-q", "-o", out] + paths, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    shutil.rmtree(out, ignore_errors=True)
    return seconds


def time_batch(folder, workers, work):
    out = os.path.join(work, "batch-out-%d" % workers)
    options = batch.parse_arguments([folder, "-r", "--out", out])
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                      silence_logs=40) as cluster, Client(cluster) as client:
        start = time.perf_counter()
        with open(os.devnull, "w") as quiet, contextlib.redirect_stdout(quiet), contextlib.redirect_stderr(quiet):
            batch.run(options, client=client, workers=workers)
        seconds = time.perf_counter() - start
    shutil.rmtree(out, ignore_errors=True)
    return seconds


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m vornextract._batch_bench")
    parser.add_argument("--tool", required=True, help="the vorn-extract program")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--workers", default=",".join(str(n) for n in _powers(os.cpu_count() or 1)))
    parser.add_argument("--corpus", default=os.path.join(SOURCE, "..", "shared", "cfb-corpus"))
    options = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "inputs")
        paths = make_inputs(folder, options.files, options.corpus)
        megabytes = sum(os.path.getsize(path) for path in paths) / 1e6
        serial = time_tool(options.tool, paths, work)
        print("%d inputs, %.1f MB; serial tool: %.2f s, %.0f files/s"
              % (len(paths), megabytes, serial, len(paths) / serial))
        print("| workers | seconds | files/s | speed-up over the serial tool | speed-up / workers |")
        print("|---:|---:|---:|---:|---:|")
        for workers in [int(n) for n in options.workers.split(",")]:
            seconds = time_batch(folder, workers, work)
            print("| %d | %.2f | %.0f | %.2f | %.2f |" % (workers, seconds, len(paths) / seconds, serial / seconds,
                                                          serial / seconds / workers))
            sys.stdout.flush()
    return 0


def _powers(limit):
    counts, n = [], 1
    while n < limit:
        counts.append(n)
        n *= 2
    return counts + [limit]


if __name__ == "__main__":
    sys.exit(main())
