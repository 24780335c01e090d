"""Threads: Python threads calling the module at once, and the scan's own workers, give the
records one thread gives; a scan can be stopped and shared, and takes its paths as it goes;
an array resized by another thread is never read after its memory is freed."""

import itertools
import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import ombrel
from conftest import (decoded_jpeg, photo_like, png_bytes, ppm_bytes, scanner_records,
                      without_file)


def inputs_of(images):
    """Arrays of every path through the conversion (in place, grey, 16-bit, strided), with
    sizes that make each thread's buffers grow and shrink between calls."""
    out = []
    for rgb in images:
        out += [rgb, rgb[..., 0].copy(), rgb.astype(np.uint16) * 257, rgb[::-1], rgb[1:, 1:]]
    return out


def test_pools_of_threads_give_the_records_of_one(tmp_path, images):
    arrays = inputs_of(images)
    files = []
    for i, rgb in enumerate(images):
        files.append(tmp_path / f"{i}.ppm")
        files[-1].write_bytes(ppm_bytes(rgb))
        files.append(tmp_path / f"{i}.png")
        files[-1].write_bytes(png_bytes(rgb))
    # With and without the history, mixed on each thread: its workspace serves both.
    def run(task):
        kind, i, history = task
        if kind == "array":
            return ombrel.analyse(arrays[i], history=history)
        return ombrel.analyse_file(files[i], history=history)

    tasks = [("array", i, h) for i in range(len(arrays)) for h in (False, True)]
    tasks += [("file", i, h) for i in range(len(files)) for h in (False, True)]
    one = [run(task) for task in tasks]
    assert "jpeg_grid" in one[1].as_dict() and "jpeg_grid" not in one[0].as_dict()
    # Pools one after another: the threads of each take the tables the last one's left.
    for threads in (8, 3, 12):
        with ThreadPoolExecutor(threads) as pool:
            assert list(pool.map(run, tasks * 2)) == one * 2


def scan_list(tmp_path, images):
    paths = []
    for i, rgb in enumerate(images):
        (tmp_path / f"{i}.ppm").write_bytes(ppm_bytes(rgb))
        (tmp_path / f"{i}.png").write_bytes(png_bytes(rgb))
        paths += [tmp_path / f"{i}.ppm", tmp_path / "missing", tmp_path / f"{i}.png"]
    return paths * 8


def test_scan_with_eight_jobs_gives_the_records_of_one(tmp_path, images):
    paths = scan_list(tmp_path, images)
    one = [r.as_dict() for r in ombrel.scan(paths, jobs=1)]
    assert len(one) == len(paths)
    assert [r["path"] for r in one] == [str(p) for p in paths]
    assert [r.as_dict() for r in ombrel.scan(paths, jobs=8)] == one
    with_history = [r.as_dict() for r in ombrel.scan(paths, jobs=1, history=True)]
    assert [r.as_dict() for r in ombrel.scan(paths, jobs=8, history=True)] == with_history


def test_a_scan_stops_when_closed_or_dropped(tmp_path, images):
    paths = scan_list(tmp_path, images) * 40  # far more than the workers run ahead
    expected = [r.as_dict() for r in ombrel.scan(paths[:5], jobs=1)]
    scan = ombrel.scan(paths, jobs=2)
    assert [next(scan).as_dict() for _ in range(5)] == expected
    scan.close()
    assert list(scan) == []
    scan.close()  # a second close does nothing
    with ombrel.scan(paths, jobs=2) as scan:
        assert next(scan).as_dict() == expected[0]
    assert list(scan) == []
    dropped = ombrel.scan(paths, jobs=3)
    next(dropped)
    del dropped  # stops and joins its threads


def test_threads_sharing_one_scan_take_each_record_once(tmp_path, images):
    paths = scan_list(tmp_path, images)
    taken = [[] for _ in range(4)]
    scan = ombrel.scan(paths, jobs=4)

    def take(out):
        for record in scan:
            out.append(record.as_dict())

    threads = [threading.Thread(target=take, args=(out,)) for out in taken]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    one = [r.as_dict() for r in ombrel.scan(paths, jobs=1)]
    key = lambda r: repr(sorted(r.items()))
    assert sorted((r for out in taken for r in out), key=key) == sorted(one, key=key)


# Another thread resizes the array (NumPy frees its memory then, whoever still reads it) while
# the call reads it without the GIL. The resize is refused while the call runs, or comes after
# it: either way the record is that of the untouched array, and nothing reads freed memory.
RESIZE_RUN = r"""
import sys, threading, time, numpy as np, ombrel
# The main thread gives up the GIL only where the call releases it: the other thread's resize
# can come while the call reads the array, or after it, never before it begins.
sys.setswitchinterval(60)
call, dtype = sys.argv[1], sys.argv[2]
rng = np.random.default_rng(3)
kw = {"bits": 16} if dtype == "uint16" else {}  # no look at the samples before the call's
calls = {"analyse": lambda a: ombrel.analyse(a, **kw),
         "history": lambda a: ombrel.analyse(a, history=True, **kw),
         "grid_map": lambda a: ombrel.grid_map(a, **kw)["main_grid"]}
outcomes = []
for attempt in range(4):
    array = rng.integers(0, 256, (2400, 2000, 3), dtype=np.uint8).astype(dtype)
    owner = array if sys.argv[3] == "array" else array[::2]  # a view: its base is resized
    expected = calls[call](owner.copy())
    go = threading.Event()

    def resize():
        go.wait()
        time.sleep(0.002)
        try:
            array.resize((1, 1, 3), refcheck=False)
            outcomes.append("resized")
        except ValueError:
            outcomes.append("refused")

    thread = threading.Thread(target=resize)
    thread.start()
    go.set()
    result = calls[call](owner)
    thread.join()
    assert result == expected, attempt
print(*outcomes)
"""


@pytest.mark.parametrize("call,dtype,which", [
    ("analyse", "uint8", "array"),  # read in place
    ("analyse", "uint16", "array"),  # converted band by band
    ("analyse", "uint8", "view"),
    ("history", "uint8", "array"),
    ("grid_map", "uint16", "view"),
])
def test_an_array_resized_during_the_call_is_not_read_after_its_memory_is_freed(call, dtype,
                                                                                  which):
    run = subprocess.run([sys.executable, "-c", RESIZE_RUN, call, dtype, which],
                         capture_output=True, timeout=240)
    assert run.returncode == 0, run.stderr.decode()[-3000:]


def test_scan_takes_paths_from_the_iterable_as_it_goes(tmp_path, images):
    path = tmp_path / "0.ppm"
    path.write_bytes(ppm_bytes(images[0]))
    taken = 0

    def paths():
        nonlocal taken
        for _ in range(1_000_000):  # a bound, should the scan read everything first
            taken += 1
            yield path

    with ombrel.scan(paths(), jobs=2) as scan:
        first = list(itertools.islice(scan, 300))
    assert taken < 200_000
    assert [r.as_dict() for r in first] == [ombrel.analyse_file(path).as_dict()] * 300
    # The records of a list longer than the pool takes at once come in input order.
    files = [tmp_path / f"{i}.ppm" for i in range(len(images))]
    for f, rgb in zip(files, images):
        f.write_bytes(ppm_bytes(rgb))
    many = files * 1000  # more than the pool takes at once
    assert [r.path for r in ombrel.scan(iter(many), jobs=3)] == [str(f) for f in many]


# An endless iterable of paths: the scan runs until SIGINT, which raises KeyboardInterrupt in
# the loop at once. The address-space cap ends, with MemoryError, a scan that reads it all.
ENDLESS_RUN = r"""
import itertools, os, resource, signal, sys, threading, time, ombrel
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
count = 0
try:
    for record in ombrel.scan(itertools.repeat(sys.argv[1]), jobs=2):
        count += 1
except KeyboardInterrupt:
    print("interrupted", count > 0, time.monotonic() - start < 5)
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's shadow memory does not fit under an address cap")
def test_a_scan_of_an_endless_iterable_is_interrupted(tmp_path, images):
    path = tmp_path / "0.ppm"
    path.write_bytes(ppm_bytes(images[0]))
    run = subprocess.run([sys.executable, "-c", ENDLESS_RUN, str(path)], capture_output=True,
                         timeout=120)
    assert run.stdout.decode() == "interrupted True True\n", run.stderr.decode()[-2000:]


def test_a_large_array_on_several_threads_gives_the_record_of_one():
    rng = np.random.default_rng(12)
    rgb = decoded_jpeg(photo_like(rng, 2400, 2000), 85)  # 4.8 megapixels: up to 4 threads
    for array in (rgb, rgb.astype(np.uint16) * 257, rgb[::-1, :, 1]):
        one = ombrel.analyse(array, threads=1)
        assert one.verdict == "YES" or array.ndim == 2
        for threads in (2, 4, 4096, None):
            assert ombrel.analyse(array, threads=threads) == one, threads
    assert ombrel.analyse(rgb, history=True, threads=3) == ombrel.analyse(rgb, True, threads=1)
    for bad, error in ((0, ValueError), (2**70, ValueError), (2.0, TypeError), (True, TypeError)):
        with pytest.raises(error, match="threads"):
            ombrel.analyse(rgb, threads=bad)


def test_a_large_grid_map_on_several_threads_is_the_map_of_one():
    rng = np.random.default_rng(13)
    rgb = decoded_jpeg(photo_like(rng, 2400, 2000), 85)
    rgb[1800:2056, 1200:1456] = photo_like(rng, 256, 256)  # never compressed, off the centre
    one = ombrel.grid_map(rgb, threads=1)
    assert one["regions"], "the pasted square is a region"
    for threads in (3, None):
        other = ombrel.grid_map(rgb, threads=threads)
        for key in ("votes", "vote_counts", "voting", "region_cells"):
            assert np.array_equal(other[key], one[key]), (threads, key)
        assert other["regions"] == one["regions"] and other["main_grid"] == one["main_grid"]
    with pytest.raises(ValueError, match="threads"):
        ombrel.grid_map(rgb, threads=0)


# Counts the process's threads around analyse_file: the library's threads of an analysis
# stay parked in the calling thread's workspace once started, so the count tells how many
# the analysis used.
FILE_THREADS_RUN = r"""
import os, sys, ombrel
def threads():
    return len(os.listdir("/proc/self/task"))
before = threads()
one = ombrel.analyse_file(sys.argv[1], threads=1)
after_one = threads()
four = ombrel.analyse_file(sys.argv[1], threads=4)
print(after_one - before, threads() - before, four == one, one.verdict)
"""


@pytest.mark.parametrize("form", ["ppm", "png"])  # read in bands, decoded whole
def test_a_large_file_is_analysed_on_the_library_threads(tmp_path, form):
    rng = np.random.default_rng(13)
    rgb = decoded_jpeg(photo_like(rng, 2400, 2000), 85)  # 4.8 megapixels: up to 4 threads
    path = tmp_path / f"large.{form}"
    path.write_bytes(ppm_bytes(rgb) if form == "ppm" else png_bytes(rgb))
    env = dict(os.environ)
    env.pop("OMBREL_THREADS", None)
    run = subprocess.run([sys.executable, "-c", FILE_THREADS_RUN, str(path)], env=env,
                         capture_output=True, timeout=120)
    assert run.stdout.decode() == "0 3 True YES\n", run.stderr.decode()[-2000:]
    record = ombrel.analyse_file(path, threads=2)
    assert record == ombrel.analyse_file(path)
    assert without_file(record.as_dict()) == without_file(ombrel.analyse(rgb).as_dict())
    assert record.as_dict() == scanner_records([path])[0]
    assert ombrel.analyse_file(path, True, threads=3) == ombrel.analyse_file(path, True, 1)
    for bad, error in ((0, ValueError), (4097, ValueError), (2.0, TypeError), (True, TypeError)):
        with pytest.raises(error, match="threads"):
            ombrel.analyse_file(path, threads=bad)


def test_closing_abandons_a_decode_in_progress(tmp_path):
    """close() while the worker decodes a large JPEG file returns without waiting for the
    decode to end: it once waited for the file's whole decode and analysis."""
    side = 8192
    i = np.arange(side * side, dtype=np.uint64)
    grey = ((i * 7 + (i >> 13) * 3) & 0xFF).astype(np.uint8)
    pgm = b"P5\n%d %d\n255\n" % (side, side) + grey.tobytes()
    large = tmp_path / "large.jpg"
    large.write_bytes(subprocess.run(["cjpeg", "-progressive"], input=pgm,
                                     stdout=subprocess.PIPE, check=True).stdout)
    small = tmp_path / "small.ppm"
    small.write_bytes(ppm_bytes(np.zeros((2, 2, 3), np.uint8)))
    start = time.monotonic()
    assert len(list(ombrel.scan([large], jobs=1))) == 1
    whole = time.monotonic() - start
    scan = ombrel.scan([small, large, large], jobs=1)
    next(scan)
    time.sleep(whole / 4)  # the worker is inside the large file's decode
    start = time.monotonic()
    scan.close()
    closing = time.monotonic() - start
    assert list(scan) == []
    assert closing < whole / 2, (closing, whole)
