#!/usr/bin/python3
"""Scans a collection with ombrel over a Dask cluster and writes one JSON Lines record per file,
in input order: the records of `ombrel-scan -q --format jsonl`, each with every field of
ombrel.FIELDS in that order (null where the scanner's record leaves a field out), so that every
line has one schema.

    dask_scan.py 'photos/**/*.png' -o photos.jsonl          # a LocalCluster on this machine
    dask_scan.py --files-from all.list -0 --scheduler tcp://10.0.0.1:8786 -o all.jsonl

The paths (files, or glob patterns with ** for any depth) are cut into batches by
ombrel.dask.scan_bag; each of its partitions, a Dask task, analyses one batch with ombrel.scan
on the threads of its worker and returns the records as plain dicts. (ombrel.dask.scan_frame
gives the same as a dask.dataframe of fixed columns; Parquet would need pyarrow, which
Debian 12 does not package.) Every worker must see the
files under the same paths, on a shared mount for instance. Without --scheduler a LocalCluster
of two worker processes is started on the loopback interface. Dask's progress bar is drawn on
standard error when that is a terminal.

Workers for --scheduler: `dask scheduler` on one machine, then `dask worker ADDRESS --nthreads 1`
on each machine (one worker process per machine: ombrel.scan uses all its cores).
"""

import argparse
import contextlib
import glob
import json
import os
import sys


def jsonl_line(record):
    """The record as ombrel-scan writes it: compact, fields in order, UTF-8, a path that is not
    UTF-8 with U+FFFD for each bad byte."""
    if record.get("path") is not None:
        record = dict(record, path=os.fsencode(record["path"]).decode("utf-8", "replace"))
    return json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n"


def expand(patterns):
    """The operands in the order given, each glob pattern replaced by the files it matches,
    sorted. A plain name is kept as it is, so that its record says why it cannot be analysed
    when it cannot (a missing file, a directory)."""
    paths = []
    for pattern in patterns:
        if glob.has_magic(pattern):
            paths += sorted(m for m in glob.glob(pattern, recursive=True) if os.path.isfile(m))
        else:
            paths.append(pattern)
    return paths


def read_list(name, null_separated):
    data = sys.stdin.buffer.read() if name == "-" else open(name, "rb").read()
    return [os.fsdecode(p) for p in data.split(b"\0" if null_separated else b"\n") if p]


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="*", help="files or glob patterns ('**' for any depth)")
    parser.add_argument("--files-from", metavar="FILE", help="a list of files ('-': stdin)")
    parser.add_argument("-0", "--null", action="store_true", help="the list is NUL-separated")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running scheduler (default: start a LocalCluster)")
    parser.add_argument("--workers", type=int, default=2,
                        help="worker processes of the LocalCluster (default: 2)")
    parser.add_argument("--dashboard", metavar="PORT", type=int,
                        help="serve the LocalCluster's dashboard on 127.0.0.1:PORT")
    parser.add_argument("--batch", type=int, default=256, help="files per task (default: 256)")
    parser.add_argument("--jobs", type=int,
                        help="ombrel.scan threads per task (default: the worker's cores; with "
                             "a LocalCluster, this machine's cores shared among the workers)")
    parser.add_argument("-o", "--output", metavar="FILE", help="records to FILE (default: stdout)")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    options = parser.parse_args(argv)
    if options.batch < 1 or options.workers < 1:
        parser.error("--batch and --workers must be at least 1")
    return options


def start_client(options):
    from distributed import Client, LocalCluster

    if options.scheduler:
        return Client(options.scheduler), None
    dashboard = f"127.0.0.1:{options.dashboard}" if options.dashboard else None
    cluster = LocalCluster(n_workers=options.workers, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=dashboard)
    if options.jobs is None:
        options.jobs = max(1, len(os.sched_getaffinity(0)) // options.workers)
    return Client(cluster), cluster


def main(argv=None):
    options = parse_arguments(argv)
    paths = expand(options.paths)
    if options.files_from:
        paths += read_list(options.files_from, options.null)

    import ombrel.dask
    from distributed import progress

    client, cluster = start_client(options)
    out = open(options.output, "w", encoding="utf-8") if options.output else sys.stdout
    try:
        bag = ombrel.dask.scan_bag(paths, batch=options.batch, jobs=options.jobs)
        futures = client.compute(bag.to_delayed()) if paths else []
        if not options.quiet and sys.stderr.isatty() and futures:
            with contextlib.redirect_stdout(sys.stderr):  # Dask draws on stdout
                progress(futures)
        errors = 0
        for future in futures:  # in input order, each batch released once written
            for record in future.result():
                errors += record["error"] is not None
                out.write(jsonl_line(record))
            future.release()
    finally:
        if out is not sys.stdout:
            out.close()
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"dask_scan: {len(paths)} files, {errors} errors", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
