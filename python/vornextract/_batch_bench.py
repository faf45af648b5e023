"""Speed of the batch on a dask cluster against the tool on the same inputs.

    python3 -m vornextract._batch_bench --tool PATH --parts PATH [--workers 4,8] [--counts 2000,6000]
                                        [--sets small,mixed] [--repeat 3] [--ship-inputs] [--work DIR]

--tool is vorn-extract, --parts the vorn_bench_parts program of bench/. For
each set of inputs, each worker count N and each input count, the tool runs
with -j N and the batch as its own process against a scheduler and N
one-thread workers started apart (--threads 1), alternately, --repeat
times; the medians are compared. Both write every result (-o, --out).

The speed that matters is the time per extra input: the difference between
two input counts, in which every start-up cost cancels out. The batch's
fixed cost (the interpreter, importing dask, starting a local cluster and
connecting to it) is timed apart: a whole run on one input with a local
cluster of N workers.

small: copies of the bundled samples and of real compound files of other
kinds (1.5 KB to 450 KB). mixed: the same with one input in fifty a
generated part of 1 to 38 MB. Copies are hard links, so that the sets cost
no disk and both programs read the same cached bytes.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LARGE_MB = (1, 2, 4, 8, 16, 38)
LARGE_EVERY = 50


def _small_sources(corpus):
    samples = [os.path.join(SOURCE, "examples", name) for name in ("bracket.qtxprt", "gearbox.qtxasm")]
    others = sorted(os.path.join(corpus, name) for name in os.listdir(corpus)) if os.path.isdir(corpus) else []
    return samples, others


def make_inputs(folder, count, corpus, large):
    """count inputs below folder; large is a list of big part files to mix
    in (empty for the small set)."""
    samples, others = _small_sources(corpus)
    for index in range(count):
        if large and index % LARGE_EVERY == LARGE_EVERY - 1:
            source = large[(index // LARGE_EVERY) % len(large)]
        elif index % 4 or not others:
            source = samples[index % 2]
        else:
            source = others[(index // 4) % len(others)]
        extension = os.path.splitext(source)[1] if source in samples else ".qtxprt"
        target = os.path.join(folder, "set-%02d" % (index % 20), "input-%05d%s" % (index, extension))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        try:
            os.link(source, target)
        except OSError:
            shutil.copyfile(source, target)


def _remove(folder):
    """Removes an output folder, untimed; rm is several times faster than
    shutil.rmtree on many small files."""
    if os.path.exists(folder):
        if subprocess.run(["rm", "-rf", folder], check=False).returncode != 0:
            shutil.rmtree(folder, ignore_errors=True)


def _timed(command, **extra):
    start = time.perf_counter()
    subprocess.run(command, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **extra)
    return time.perf_counter() - start


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Cluster:
    """A scheduler and workers of one thread each, started as processes, as
    the README starts them: without dask's profiler, unless the environment
    asks for it (DASK_DISTRIBUTED__WORKER__PROFILE__ENABLED=True)."""

    def __init__(self, workers, folder):
        self.address = "tcp://127.0.0.1:%d" % _free_port()
        environment = dict(os.environ)
        environment.setdefault("DASK_DISTRIBUTED__WORKER__PROFILE__ENABLED", "False")
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": environment}
        python = [sys.executable, "-m"]
        self.processes = [subprocess.Popen(python + ["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port",
                                                     self.address.rsplit(":", 1)[1], "--no-dashboard"], **quiet)]
        for n in range(workers):
            self.processes.append(subprocess.Popen(python + [
                "distributed.cli.dask_worker", self.address, "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1",
                "--local-directory", os.path.join(folder, "worker-%d" % n)], **quiet))
        from distributed import Client
        with Client(self.address, timeout=60) as client:
            client.wait_for_workers(workers)
            # Every worker imports the module and loads the library once, as
            # it would for the first task of any run.
            client.run(lambda: __import__("vornextract._batch_worker"))

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()


def _median_runs(runs, repeat):
    """Runs each (name, function) in turn, repeat times; medians by name."""
    seconds = {name: [] for name, _ in runs}
    for _ in range(repeat):
        for name, run in runs:
            seconds[name].append(run())
    return {name: statistics.median(values) for name, values in seconds.items()}


def measure(options, work, inputs_of, workers):
    """{(program, count): seconds} for one worker count."""
    out = os.path.join(work, "out")
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(SOURCE, "python")] + [p for p in [os.environ.get("PYTHONPATH")] if p]))

    def cleaned(run):
        def timed():
            _remove(out)
            try:
                return run()
            finally:
                _remove(out)
        return timed

    cluster = Cluster(workers, work)
    try:
        runs = []
        for count in options.counts:
            folder = inputs_of(count)
            runs.append((("tool", count), cleaned(lambda folder=folder: _timed(
                [options.tool, "-q", "-j", str(workers), "-r", "-o", out, folder]))))
            # One thread per extraction, as the tool's -j N gives each of its
            # N extractions when there are more inputs than jobs: both use N cores.
            batch = [sys.executable, "-m", "vornextract.batch", folder, "-r", "--out", out, "--scheduler",
                     cluster.address, "--workers", str(workers), "--threads", "1"] + (
                         ["--ship-inputs"] if options.ship_inputs else [])
            runs.append((("batch", count), cleaned(lambda batch=batch: _timed(batch, env=environment))))
        results = _median_runs(runs, options.repeat)
    finally:
        cluster.close()
    one = inputs_of(1)
    start_up = [sys.executable, "-m", "vornextract.batch", one, "-r", "--out", out, "--workers", str(workers)]
    results[("fixed", 1)] = _median_runs([("fixed", cleaned(lambda: _timed(start_up, env=environment)))],
                                         options.repeat)["fixed"]
    return results


def report(set_name, workers, results, counts):
    low, high = counts[0], counts[-1]
    extra = high - low
    tool = (results[("tool", high)] - results[("tool", low)]) / extra
    batch = (results[("batch", high)] - results[("batch", low)]) / extra
    intercept = results[("batch", low)] - low * batch
    print("| %s | %d | %.2f / %.2f | %.2f / %.2f | %.3f | %.3f | **%.2f** | %.2f | %.2f | %.2f |" % (
        set_name, workers, results[("tool", low)], results[("tool", high)], results[("batch", low)],
        results[("batch", high)], tool * 1e3, batch * 1e3, tool / batch,
        results[("tool", high)] / results[("batch", high)], intercept, results[("fixed", 1)]))
    sys.stdout.flush()


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m vornextract._batch_bench")
    parser.add_argument("--tool", required=True, help="the vorn-extract program")
    parser.add_argument("--parts", required=True, help="the vorn_bench_parts program (bench/)")
    parser.add_argument("--workers", default="4,8")
    parser.add_argument("--counts", default="2000,6000")
    parser.add_argument("--sets", default="small,mixed")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--ship-inputs", action="store_true", help="the batch ships the inputs to the workers")
    parser.add_argument("--corpus", default=os.path.join(SOURCE, "..", "shared", "cfb-corpus"))
    parser.add_argument("--work", help="the folder for the inputs and outputs (default: a temporary one); a tmpfs "
                                       "such as /dev/shm leaves out the disk's own noise")
    options = parser.parse_args(argv)
    options.counts = sorted(int(n) for n in options.counts.split(","))
    with tempfile.TemporaryDirectory(dir=options.work) as work:
        subprocess.run([options.parts, os.path.join(work, "large")] + [str(mb) for mb in LARGE_MB], check=True,
                       stdout=subprocess.DEVNULL)
        large = sorted(os.path.join(work, "large", name) for name in os.listdir(os.path.join(work, "large")))
        print("Per extra input: (time for %d inputs - time for %d) / %d; medians of %d alternated runs%s."
              % (options.counts[-1], options.counts[0], options.counts[-1] - options.counts[0], options.repeat,
                 "; the batch ships the inputs" if options.ship_inputs else ""))
        print("| set | N | tool -j N s (%d / %d) | batch s | tool ms per extra input | batch ms per extra input "
              "| speed ratio per extra input (tool / batch) | whole-run ratio at %d | batch start-up s (cluster apart) "
              "| fixed cost s (local cluster, 1 input) |" % (options.counts[0], options.counts[-1], options.counts[-1]))
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for set_name in options.sets.split(","):
            made = {}

            def inputs_of(count, set_name=set_name):
                if count not in made:
                    made[count] = os.path.join(work, "%s-%d" % (set_name, count))
                    make_inputs(made[count], count, options.corpus, large if set_name == "mixed" else [])
                return made[count]

            for workers in [int(n) for n in options.workers.split(",")]:
                report(set_name, workers, measure(options, work, inputs_of, workers), options.counts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
