"""The module's errors: one exception class per kind of failure with the scanner's failure line
as the message, TypeError and ValueError for arrays and arguments it does not take, and
nothing printed."""

import errno
import os
import subprocess
import sys
import zlib

import numpy as np
import pytest

import ombrel
from conftest import jpeg_bytes, png_bytes, png_chunk, ppm_bytes, scanner_records


def patched(data, at, value):
    out = bytearray(data)
    out[at] = value
    return bytes(out)


def failing_files(tmp_path, rgb):
    """Files that cannot be analysed, each with the exception class it must raise."""
    png = png_bytes(rgb)
    jpeg = jpeg_bytes(rgb, 80)
    frame = jpeg.index(b"\xff\xc0")  # the baseline frame header: marker, length, precision
    scan = jpeg.index(b"\xff\xda")
    bad_crc = bytearray(png)
    bad_crc[29] ^= 0xFF  # the IHDR chunk's CRC
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    cases = {
        "missing.ppm": (None, ombrel.MissingFileError),
        "directory": (None, ombrel.DirectoryGivenError),
        "fifo": (None, ombrel.UnreadableFileError),
        "notes.txt": (b"not an image\n", ombrel.UnsupportedFormatError),
        "empty.ppm": (b"", ombrel.UnsupportedFormatError),
        "no-maxval.ppm": (b"P6\n2 2\n\n" + bytes(24), ombrel.UnsupportedFormatError),
        "cmyk.pam": (b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" + bytes(4),
                     ombrel.UnsupportedFormatError),
        "huge.ppm": (b"P6\n70000 1\n255\n" + bytes(30), ombrel.UnsupportedFormatError),
        "bad-sample.pgm": (b"P5\n1 1\n7\n\x08", ombrel.CorruptDataError),
        "truncated.ppm": (ppm_bytes(rgb)[:-1], ombrel.CorruptDataError),
        "cut.png": (png[:len(png) // 2], ombrel.CorruptDataError),
        "bad-crc.png": (bytes(bad_crc), ombrel.CorruptDataError),
        # Sound files coded in a way the decoder does not take, and damaged ones.
        "12-bit.jpg": (patched(jpeg, frame + 4, 12), ombrel.UnsupportedFormatError),
        "lossless.jpg": (patched(jpeg, frame + 1, 0xC3), ombrel.UnsupportedFormatError),
        "no-end.jpg": (jpeg[:-2], ombrel.CorruptDataError),
        "cut.jpg": (jpeg[:scan + 40], ombrel.CorruptDataError),
        "bad-marker.jpg": (patched(jpeg, scan + 1, 0x01), ombrel.CorruptDataError),
    }
    (tmp_path / "directory").mkdir()
    out = []
    for name, (data, error) in cases.items():
        if data is not None:
            (tmp_path / name).write_bytes(data)
        out.append((tmp_path / name, error))
    return out


def test_each_failure_raises_its_class_with_the_scanners_line(tmp_path, images, scan_exe):
    cases = failing_files(tmp_path, images[0])
    expected = scanner_records([path for path, _ in cases])
    for (path, error), fields in zip(cases, expected):
        with pytest.raises(ombrel.Error) as caught:
            ombrel.analyse_file(path)
        assert type(caught.value) is error, path
        assert str(caught.value) == fields["error"]
        assert caught.value.path == str(path)
    # In a scan the same files give error records, and the scan goes on; the (empty)
    # directory is walked and gives none.
    files = [path for path, _ in cases if path.name != "directory"]
    assert [r.as_dict() for r in ombrel.scan(path for path, _ in cases)] == scanner_records(files)


@pytest.mark.parametrize("name,oserror,code", [
    ("missing.ppm", FileNotFoundError, errno.ENOENT),
    ("directory", IsADirectoryError, errno.EISDIR),
    ("parent/missing.ppm", FileNotFoundError, errno.ENOENT),
    ("fifo", None, None),
])
def test_unreadable_files_raise_the_oserror_python_raises(tmp_path, name, oserror, code):
    (tmp_path / "directory").mkdir()
    os.mkfifo(tmp_path / "fifo")
    path = tmp_path / name
    with pytest.raises(ombrel.UnreadableFileError) as caught:
        ombrel.analyse_file(path)
    error = caught.value
    assert isinstance(error, OSError) and isinstance(error, ombrel.Error)
    assert oserror is None or isinstance(error, oserror)
    assert (error.errno, error.filename, error.path) == (code, str(path), str(path))
    assert error.strerror == (os.strerror(code) if code else str(error))
    assert str(error).startswith("Can't")  # the scanner's failure line, as before


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_a_file_that_may_not_be_read_raises_permission_error(tmp_path):
    path = tmp_path / "secret.ppm"
    path.write_bytes(b"P6\n1 1\n255\n\0\0\0")
    path.chmod(0)
    with pytest.raises(PermissionError) as caught:
        ombrel.analyse_file(path)
    assert isinstance(caught.value, ombrel.UnreadableFileError)
    assert caught.value.errno == errno.EACCES


def test_the_classes_derive_from_ombrel_error():
    assert issubclass(ombrel.Error, Exception)
    for cls in (ombrel.UnreadableFileError, ombrel.UnsupportedFormatError,
                ombrel.CorruptDataError):
        assert issubclass(cls, ombrel.Error) and cls is not ombrel.Error
        assert cls.__module__ == "ombrel" and cls.__doc__


@pytest.mark.parametrize("array", [
    np.zeros((4, 4, 3), np.float64), np.zeros((4, 4, 3), np.float32), np.zeros((4, 4), np.int8),
    np.zeros((4, 4, 3), np.int16), np.zeros((4, 4), np.uint32), np.zeros((4, 4), bool),
    np.zeros((4, 4, 3), ">u2"), np.zeros((4, 4), object), np.zeros((4, 4), np.complex64),
], ids=lambda a: str(a.dtype))
def test_arrays_of_other_dtypes_raise_type_error(array):
    with pytest.raises(TypeError, match="uint8 or uint16"):
        ombrel.analyse(array)


@pytest.mark.parametrize("value", [[[1, 2, 3]], b"P6 1 1 255 abc", None, memoryview(b"abc")],
                         ids=["list", "bytes", "None", "memoryview"])
def test_things_that_are_not_arrays_raise_type_error(value):
    with pytest.raises(TypeError, match="NumPy array"):
        ombrel.analyse(value)


@pytest.mark.parametrize("array, expected", [
    (np.zeros(12, np.uint8), r"\(H, W, 3\) or \(H, W\), got shape \(12,\)"),
    (np.zeros((), np.uint8), r"\(H, W, 3\) or \(H, W\), got shape \(\)"),
    (np.zeros((2, 3, 4, 3), np.uint8), r"got shape \(2, 3, 4, 3\)"),
    (np.zeros((4, 4, 4), np.uint8), r"for RGBA pass array\[\.\.\., :3\]"),
    (np.zeros((4, 4, 1), np.uint16), r"got shape \(4, 4, 1\)"),
    (np.zeros((4, 4, 2), np.uint8), r"got shape \(4, 4, 2\)"),
    (np.broadcast_to(np.zeros(3, np.uint8), (70000, 2, 3)), "at most 65535"),
    (np.broadcast_to(np.zeros(1, np.uint16), (1, 65536)), "at most 65535"),
], ids=["1-d", "0-d", "4-d", "rgba", "one channel", "two channels", "too high", "too wide"])
def test_arrays_of_other_shapes_raise_value_error(array, expected):
    with pytest.raises(ValueError, match=expected):
        ombrel.analyse(array)


def test_the_largest_side_is_taken():
    record = ombrel.analyse(np.broadcast_to(np.zeros(1, np.uint8), (1, 65535)))
    assert (record.width, record.height) == (65535, 1)


def test_bad_arguments_of_analyse_file_and_scan(tmp_path):
    with pytest.raises(TypeError):
        ombrel.analyse_file(123)
    with pytest.raises(ValueError, match="null"):
        ombrel.analyse_file("a\0b.ppm")
    for single in ("a.ppm", b"a.ppm", tmp_path):
        with pytest.raises(TypeError, match="one path"):
            ombrel.scan(single)
    for jobs in (0, -1, 4097, 2**70, -2**70):
        with pytest.raises(ValueError, match="between 1 and 4096"):
            ombrel.scan([], jobs=jobs)
    for jobs in ("4", 2.0, True):
        with pytest.raises(TypeError, match="jobs"):
            ombrel.scan([], jobs=jobs)
    with pytest.raises(TypeError):
        ombrel.scan([tmp_path / "a.ppm", 5])
    assert list(ombrel.scan([])) == []


# A PNG whose text chunk fails its CRC: libpng warns and goes on, the module must stay silent.
SILENT_RUN = r"""
import sys, numpy as np, ombrel
png, cut = sys.argv[1], sys.argv[2]
record = ombrel.analyse_file(png)
for call in (lambda: ombrel.analyse_file(cut), lambda: ombrel.analyse_file(sys.argv[3])):
    try:
        call()
    except ombrel.Error:
        pass
records = list(ombrel.scan([png, cut, sys.argv[3]] * 20, jobs=4))
try:
    ombrel.analyse(np.zeros((3, 3), float))
except TypeError:
    pass
"""


def test_nothing_is_printed(tmp_path, images, scan_exe):
    png = png_bytes(images[1])
    text = png_chunk(b"tEXt", b"Comment\0hello")
    text = text[:-1] + bytes([text[-1] ^ 1])
    warned = tmp_path / "warned.png"
    warned.write_bytes(png[:33] + text + png[33:])
    cut = tmp_path / "cut.png"
    cut.write_bytes(png[:100])
    run = subprocess.run([sys.executable, "-c", SILENT_RUN, str(warned), str(cut),
                          str(tmp_path / "missing")], capture_output=True, timeout=60,
                         env=os.environ)
    assert run.returncode == 0, run.stderr
    assert run.stdout == b"" and run.stderr == b""
    [fields] = scanner_records([warned])
    assert ombrel.analyse_file(warned).as_dict() == fields


# Under an address-space cap of 1 GiB, with a broadcast view of 3 bytes that stands for
# 8192 x 65535 pixels (1.6 GB). The plain analysis reads it a band at a time, as it reads a
# PPM file of that size, and needs no copy; the history analysis and the map take the whole
# image, which cannot be had here: MemoryError, as any allocation that fails in Python.
MEMORY_RUN = r"""
import resource, sys, numpy as np, ombrel
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
view = np.broadcast_to(np.array([10, 20, 30], np.uint8), (8192, 65535, 3))
calls = {"analyse": lambda: ombrel.analyse(view),
         "analyse_grey": lambda: ombrel.analyse(view[..., 0]),
         "history": lambda: ombrel.analyse(view, history=True),
         "grid_map": lambda: ombrel.grid_map(view)}
try:
    record = calls[sys.argv[1]]()
    print(record.verdict, record.width, record.height, record.distinct_colours)
except (MemoryError, ombrel.Error) as e:
    print(type(e).__name__, e, sep=": ")
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's shadow memory does not fit under an address cap")
@pytest.mark.parametrize("call,expected", [
    ("analyse", "NO 65535 8192 0"),
    ("analyse_grey", "NO 65535 8192 0"),
    ("history", "MemoryError: Can't allocate memory!"),
    ("grid_map", "MemoryError: Can't allocate memory!"),
])
def test_a_huge_view_is_read_in_bands_or_raises_memory_error(call, expected):
    run = subprocess.run([sys.executable, "-c", MEMORY_RUN, call], capture_output=True,
                         timeout=120)
    assert run.stdout.decode() == expected + "\n", run.stderr.decode()[-2000:]
