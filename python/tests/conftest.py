"""Fixtures of the module's tests: images made with NumPy, written as PPM and PNG, and the
records ombrel-scan gives for the same files."""

import json
import os
import re
import shutil
import struct
import subprocess
import zlib
from pathlib import Path

import numpy as np
import pytest

# The built scanner, named by CTest; the records of the module are checked against its output.
SCAN_EXE = os.environ.get("OMBREL_SCAN_EXE", "")


def photo_like(rng, height, width):
    """An RGB image with what photographs have: gradients, a few flat shapes, texture, noise."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    image = np.empty((height, width, 3))
    for c in range(3):
        fx, fy, phase = rng.uniform(0.01, 0.08), rng.uniform(0.01, 0.08), rng.uniform(0, 6)
        image[..., c] = 128 + 70 * np.sin(fx * x + phase) * np.cos(fy * y) + 0.3 * (x - y)
    for _ in range(3):
        cy, cx, r = rng.integers(0, height), rng.integers(0, width), rng.integers(4, 24)
        image[(y - cy) ** 2 + (x - cx) ** 2 < r * r] = rng.uniform(0, 255, 3)
    image += rng.normal(0, 6, image.shape)
    return np.clip(np.rint(image), 0, 255).astype(np.uint8)


def ppm_bytes(rgb):
    rgb = np.ascontiguousarray(rgb, dtype=np.uint8)
    height, width, _ = rgb.shape
    return b"P6\n%d %d\n255\n" % (width, height) + rgb.tobytes()


def read_ppm(data):
    """The pixels of a binary PPM as djpeg writes it: no comments, maxval 255."""
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    width, height = int(header[1]), int(header[2])
    return np.frombuffer(data, np.uint8, 3 * width * height, header.end()).reshape(
        height, width, 3)


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_bytes(samples):
    """A PNG of an (H, W) grey or (H, W, 3) RGB array of uint8 or uint16, samples as they are."""
    grey = samples.ndim == 2
    depth = 16 if samples.dtype == np.uint16 else 8
    height, width = samples.shape[:2]
    colour_type = 0 if grey else 2
    rows = np.ascontiguousarray(samples, dtype=">u2" if depth == 16 else np.uint8)
    rows = rows.reshape(height, -1).view(np.uint8)
    raw = np.hstack([np.zeros((height, 1), np.uint8), rows]).tobytes()  # filter type 0
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", zlib.compress(raw, 6)) + png_chunk(b"IEND", b""))


def jpeg_bytes(rgb, quality, *options):
    """The JPEG file cjpeg makes of an RGB image at `quality`."""
    return subprocess.run(["cjpeg", "-quality", str(quality), *options], input=ppm_bytes(rgb),
                          capture_output=True, check=True).stdout


def decoded_jpeg(rgb, quality):
    """The image after JPEG compression at `quality` and decoding, by cjpeg and djpeg."""
    jpeg = jpeg_bytes(rgb, quality)
    ppm = subprocess.run(["djpeg", "-ppm"], input=jpeg, capture_output=True, check=True).stdout
    return read_ppm(ppm).copy()


def scanner_run(paths, extra, walk):
    """ombrel-scan's output for `paths`: a NUL-separated list on standard input, or with
    `walk` operands, whose directories it walks."""
    if walk:
        return subprocess.run([SCAN_EXE, "-q", *extra, "--", *paths], capture_output=True,
                              timeout=120).stdout
    listing = b"".join(os.fsencode(p) + b"\0" for p in paths)
    return subprocess.run([SCAN_EXE, "-q", "-0", *extra, "--files-from", "-"], input=listing,
                          capture_output=True, timeout=120).stdout


def scanner_json(paths, *extra, walk=False):
    """ombrel-scan's JSON Lines records of `paths`, as it writes them."""
    out = scanner_run(paths, ["--format", "jsonl", *extra], walk)
    return [json.loads(line) for line in out.splitlines()]


def full_record(fields, history):
    """A scanner's JSON record as the module gives it: every field, in the order of the CSV
    columns, None where the JSON object has none; the path's bytes are in the path itself."""
    import ombrel

    names = ombrel.HISTORY_FIELDS if history else ombrel.FIELDS
    assert set(fields) - {"path_bytes"} <= set(names)
    return {name: fields.get(name) for name in names}


def scanner_records(paths, *extra, walk=False):
    """ombrel-scan's records of `paths` with every field, as the module's records hold them."""
    return [full_record(r, "--history" in extra) for r in scanner_json(paths, *extra, walk=walk)]


def scanner_text(paths, walk=False):
    return scanner_run(paths, [], walk).decode().splitlines()


def without_file(fields):
    """The fields that do not depend on there being a file: all but path and format."""
    return {k: v for k, v in fields.items() if k not in ("path", "format")}


@pytest.fixture(scope="session")
def scan_exe():
    if not SCAN_EXE or not os.access(SCAN_EXE, os.X_OK):
        pytest.fail("OMBREL_SCAN_EXE must name the built ombrel-scan")
    return SCAN_EXE


@pytest.fixture(scope="session")
def images():
    """Eight RGB images of varied sizes: four never compressed, four decoded JPEGs."""
    if shutil.which("cjpeg") is None or shutil.which("djpeg") is None:
        pytest.fail("cjpeg and djpeg (libjpeg-turbo-progs) are needed")
    rng = np.random.default_rng(14)
    sizes = [(96, 128), (61, 83), (200, 150), (17, 9)]
    originals = [photo_like(rng, h, w) for h, w in sizes]
    decoded = [decoded_jpeg(o, q) for o, q in zip(originals, (50, 75, 90, 95))]
    return originals + decoded

