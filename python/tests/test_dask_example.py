"""examples/dask_scan.py on a LocalCluster of two worker processes on the loopback interface,
and on a scheduler and worker started as doc/scanning.md starts them: its output is
ombrel-scan's records, each with every field."""

import json
import os
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

from conftest import decoded_jpeg, full_record, photo_like, png_bytes, ppm_bytes

EXAMPLE = Path(os.environ.get("OMBREL_SOURCE_DIR", Path(__file__).parents[2])) / "examples" \
    / "dask_scan.py"
IMAGES = 36


@pytest.fixture(scope="module")
def collection(tmp_path_factory):
    """A few dozen images, half of them decoded JPEGs, as PNG and PPM; a damaged PNG among
    them. The PNGs are found by a glob, the PPMs come in a NUL-separated list with a missing
    file."""
    root = tmp_path_factory.mktemp("collection")
    (root / "png").mkdir()
    rng = np.random.default_rng(36)
    listed = []
    for i in range(IMAGES):
        rgb = photo_like(rng, int(rng.integers(24, 90)), int(rng.integers(24, 90)))
        if i % 2:
            rgb = decoded_jpeg(rgb, 40 + i)
        if i % 3:
            (root / "png" / f"{i:02}.png").write_bytes(png_bytes(rgb))
        else:
            listed.append(root / f"{i:02}.ppm")
            listed[-1].write_bytes(ppm_bytes(rgb))
    (root / "png" / "damaged.png").write_bytes(png_bytes(rgb)[:80])
    listed.insert(3, root / "missing.ppm")
    listing = root / "list"
    listing.write_bytes(b"".join(os.fsencode(p) + b"\0" for p in listed))
    pattern = str(root / "png" / "*.png")
    paths = sorted((root / "png").glob("*.png"), key=str) + listed
    return pattern, listing, paths


def scanner_output(scan_exe, paths):
    """The scanner's JSON Lines with every field in each record, compact, as the example
    writes them."""
    listing = b"".join(os.fsencode(p) + b"\0" for p in paths)
    run = subprocess.run([scan_exe, "-q", "-0", "--format", "jsonl", "--files-from", "-"],
                         input=listing, capture_output=True, timeout=120)
    assert run.returncode == 1  # the missing and the damaged file
    records = [full_record(json.loads(line), False) for line in run.stdout.splitlines()]
    return b"".join(json.dumps(r, ensure_ascii=False, separators=(",", ":")).encode() + b"\n"
                    for r in records)


def run_example(collection, *options):
    pattern, listing, _ = collection
    return subprocess.run(
        [sys.executable, str(EXAMPLE), pattern, "--files-from", str(listing), "-0", "--batch",
         "5", "--jobs", "2", *options], capture_output=True, timeout=180, env=os.environ)


def test_on_a_local_cluster_the_records_are_the_scanners(collection, scan_exe):
    run = run_example(collection)
    assert run.returncode == 1, run.stderr.decode()
    expected = scanner_output(scan_exe, collection[2])
    assert run.stdout == expected
    records = [json.loads(line) for line in run.stdout.splitlines()]
    assert len(records) == IMAGES + 2
    assert {r.get("verdict") for r in records} >= {"YES", "NO", None}
    assert run.stderr.decode().endswith(f"dask_scan: {IMAGES + 2} files, 2 errors\n")


def test_with_a_scheduler_and_a_worker_started_apart(collection, scan_exe, tmp_path):
    scheduler_file = tmp_path / "scheduler.json"
    started = []
    try:
        started.append(subprocess.Popen(
            [sys.executable, "-m", "dask", "scheduler", "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--scheduler-file", str(scheduler_file)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() or not scheduler_file.read_text():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        address = json.loads(scheduler_file.read_text())["address"]
        started.append(subprocess.Popen(
            [sys.executable, "-m", "dask", "worker", address, "--nthreads", "1", "--host",
             "127.0.0.1", "--no-dashboard"], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        output = tmp_path / "records.jsonl"
        run = run_example(collection, "--scheduler", address, "-o", str(output))
        assert run.returncode == 1, run.stderr.decode()
        assert run.stdout == b""
        assert output.read_bytes() == scanner_output(scan_exe, collection[2])
    finally:
        for process in reversed(started):
            process.terminate()
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
