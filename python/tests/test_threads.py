"""Threads: Python threads calling the module at once, and the scan's own workers, give the
records one thread gives; a scan can be stopped and shared."""

import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import ombrel
from conftest import png_bytes, ppm_bytes


def inputs_of(images):
    """Arrays of every path through the conversion (in place, grey, 16-bit, strided), with
    sizes that make each thread's buffers grow and shrink between calls."""
    out = []
    for rgb in images:
        out += [rgb, rgb[..., 0].copy(), rgb.astype(np.uint16) * 257, rgb[::-1], rgb[1:, 1:]]
    return out


def test_eight_threads_give_the_records_of_one(tmp_path, images):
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
    tasks = tasks * 6

    with ThreadPoolExecutor(8) as pool:
        eight = list(pool.map(run, tasks))
    assert eight == one * 6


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
