"""Records of ombrel.analyse, analyse_file and scan against ombrel-scan's JSON Lines for the
same pixels: every field, for each accepted shape and dtype, for strided views, for files."""

import ast
import pickle
import subprocess
from pathlib import Path

import numpy as np
import pytest

import ombrel
from conftest import (decoded_jpeg, jpeg_bytes, photo_like, png_bytes, ppm_bytes, read_ppm,
                      scanner_records, scanner_text, without_file)


def to_16_bit(samples, rng):
    """16-bit samples around v * 257, spread over the whole rounding range of each 8-bit value."""
    wide = samples.astype(np.int32) * 257 + rng.integers(-128, 129, samples.shape)
    return np.clip(wide, 0, 65535).astype(np.uint16)


def write(path, data):
    path.write_bytes(data)
    return path


def assert_array_record(record, expected):
    """An array's record: the scanner's fields for the file of its pixels, path and format None."""
    fields = record.as_dict()
    assert list(fields) == list(expected)
    assert fields["path"] is None and fields["format"] is None
    assert without_file(fields) == without_file(expected)
    assert record.error is None


def test_arrays_of_each_shape_and_dtype_give_the_scanners_record(tmp_path, images, scan_exe):
    rng = np.random.default_rng(1)
    arrays, files = [], []
    for i, rgb in enumerate(images):
        grey = rgb[..., 1].copy()
        for kind, array in (("rgb8", rgb), ("grey8", grey), ("rgb16", to_16_bit(rgb, rng)),
                            ("grey16", to_16_bit(grey, rng))):
            arrays.append(array)
            files.append(write(tmp_path / f"{i}-{kind}.png", png_bytes(array)))
        arrays.append(rgb)
        files.append(write(tmp_path / f"{i}.ppm", ppm_bytes(rgb)))
    expected = scanner_records(files)
    lines = [line.split("\t")[0] for line in scanner_text(files)]
    assert {r["verdict"] for r in expected} >= {"YES", "NO"}  # both kinds of image are there
    for array, path, fields, line in zip(arrays, files, expected, lines):
        record = ombrel.analyse(array)
        assert_array_record(record, fields)
        assert record.line == line, path


def views(rng, rgb):
    """Strided and otherwise non-contiguous views of images, each with a name."""
    height, width, _ = rgb.shape
    padded = np.zeros((height + 9, width + 13, 3), np.uint8)
    padded[4:4 + height, 6:6 + width] = rgb
    rgba = np.dstack([rgb, np.full((height, width), 200, np.uint8)])
    wide = np.repeat(rgb, 2, axis=1)
    wide[:, 1::2] = 0
    rgb16 = to_16_bit(rgb, rng)
    padded16 = np.zeros((height + 3, width + 5, 3), np.uint16)
    padded16[1:1 + height, 2:2 + width] = rgb16
    unaligned = np.frombuffer(b"\0" + rgb16.tobytes(), np.uint16, rgb16.size, 1)
    grey_big = np.repeat(np.repeat(rgb[..., 0], 2, axis=0), 3, axis=1)
    return [
        ("crop of a larger image", padded[4:4 + height, 6:6 + width]),
        ("RGB of RGBA", rgba[..., :3]),
        ("rows upside down", rgb[::-1]),
        ("columns mirrored", rgb[:, ::-1]),
        ("channels read backwards from BGR", rgb[..., ::-1].copy()[..., ::-1]),
        ("every other column", wide[:, ::2]),
        ("Fortran order", np.asfortranarray(rgb)),
        ("column by column", np.ascontiguousarray(rgb.transpose(1, 0, 2)).transpose(1, 0, 2)),
        ("one row repeated", np.broadcast_to(rgb[:1], rgb.shape)),
        ("grey, every other row and third column", grey_big[::2, 1::3]),
        ("16-bit crop", padded16[1:1 + height, 2:2 + width]),
        ("16-bit unaligned", unaligned.reshape(rgb16.shape)),
        ("16-bit channels reversed", rgb16[..., ::-1]),
    ]


def test_strided_views_give_the_record_of_their_pixels(tmp_path, images, scan_exe):
    rng = np.random.default_rng(2)
    named, files = [], []
    for i, rgb in enumerate(images[3:6]):
        for name, view in views(rng, rgb):
            assert not view.flags.c_contiguous or name == "16-bit unaligned", name
            pixels = np.ascontiguousarray(view)
            named.append((f"{i}: {name}", view))
            files.append(write(tmp_path / f"{i}-{len(files)}.png", png_bytes(pixels)))
    for (name, view), fields in zip(named, scanner_records(files)):
        record = ombrel.analyse(view)
        assert without_file(record.as_dict()) == without_file(fields), name


def test_large_converted_arrays_give_the_scanners_record(tmp_path, scan_exe):
    """Arrays beyond a megabyte that are not 8-bit RGB are converted band by band as the
    analysis reads them (rows split across bands, a census that streams)."""
    rng = np.random.default_rng(8)
    rgb = decoded_jpeg(photo_like(rng, 1100, 700), 80)
    arrays = {"16-bit": rgb.astype(np.uint16) * 257, "grey": rgb[..., 1].copy(),
              "reversed rows": rgb[::-1],
              "16-bit columns reversed": (rgb.astype(np.uint16) * 257)[:, ::-1]}
    files = [write(tmp_path / f"{i}.png", png_bytes(np.ascontiguousarray(a)))
             for i, a in enumerate(arrays.values())]
    for (name, array), fields in zip(arrays.items(), scanner_records(files)):
        assert without_file(ombrel.analyse(array).as_dict()) == without_file(fields), name


def test_empty_and_single_pixel_arrays_match_the_scanner(tmp_path, scan_exe):
    arrays = [np.full(shape, 77, np.uint8) for shape in [(0, 0, 3), (0, 5, 3), (7, 0), (1, 1, 3),
                                                          (1, 9), (9, 1)]]
    # PNG has no empty images: the PPM of the same pixels, grey ones as R = G = B.
    files = [write(tmp_path / f"{i}.ppm", ppm_bytes(np.dstack([a] * 3) if a.ndim == 2 else a))
             for i, a in enumerate(arrays)]
    for array, fields in zip(arrays, scanner_records(files)):
        assert without_file(ombrel.analyse(array).as_dict()) == without_file(fields)


def png_variants(tmp_path, rgb):
    """PNG files of one image as other writers make them: pnmtopng's RGB, palette, interlace."""
    ppm = write(tmp_path / "source.ppm", ppm_bytes(rgb))
    few = (rgb // 64 * 64).astype(np.uint8)  # 64 colours: pnmtopng writes a palette
    few_ppm = write(tmp_path / "few.ppm", ppm_bytes(few))
    out = []
    for name, source, options in (("pnmtopng.png", ppm, []), ("palette.png", few_ppm, []),
                                  ("interlaced.png", ppm, ["-interlace"])):
        data = subprocess.run(["pnmtopng", *options, str(source)], capture_output=True,
                              check=True).stdout
        out.append(write(tmp_path / name, data))
    return [ppm, *out]


def test_files_of_each_format_give_the_scanners_record(tmp_path, images, scan_exe):
    files = []
    for i, rgb in enumerate(images[4:7]):
        sub = tmp_path / str(i)
        sub.mkdir()
        files += png_variants(sub, rgb)
        files.append(write(sub / "grey16.png", png_bytes(to_16_bit(rgb[..., 2],
                                                                   np.random.default_rng(i)))))
    expected = scanner_records(files)
    assert {r["format"] for r in expected} == {"ppm", "png"}
    for path, fields in zip(files, expected):
        for name in (str(path), path, bytes(path)):  # str, os.PathLike and bytes
            record = ombrel.analyse_file(name)
            assert record.as_dict() == fields
            assert list(record.as_dict()) == list(fields)


def test_scan_gives_the_scanners_records_and_lines_in_input_order(tmp_path, images, scan_exe):
    files = [write(tmp_path / f"{i}.ppm", ppm_bytes(rgb)) for i, rgb in enumerate(images)]
    files += [write(tmp_path / f"{i}.png", png_bytes(rgb)) for i, rgb in enumerate(images)]
    damaged = write(tmp_path / "damaged.png", png_bytes(images[0])[:200])
    # The folder is walked, as the scanner walks its operands: the damaged file again.
    paths = [files[5], tmp_path / "missing.ppm", *files[::-1], damaged, tmp_path, files[5]]
    expected = scanner_records(paths, walk=True)
    text = scanner_text(paths, walk=True)
    records = list(ombrel.scan(paths, jobs=3))
    assert [r.as_dict() for r in records] == expected
    assert [f"{r.line}\t{r.path}" for r in records] == text
    assert len(records) == len(paths) - 1 + len(files) + 1
    assert sum(r.error is not None for r in records) == 3


def test_scan_walks_directories_with_the_scanners_rules(tmp_path, images, scan_exe):
    tree = tmp_path / "tree"
    (tree / "b" / ".hidden").mkdir(parents=True)
    (tree / "a").mkdir()
    for i, name in enumerate(["a/1.png", "a/2.PPM", "b/3.jpg", "b/.hidden/4.png", ".5.ppm",
                              "b/z.ppm"]):
        data = jpeg_bytes(images[i], 80) if name.endswith(".jpg") else (
            png_bytes(images[i]) if name.endswith(".png") else ppm_bytes(images[i]))
        write(tree / name, data)
    write(tree / "a" / "notes.txt", b"not an image")
    (tree / "b" / "link.png").symlink_to(tree / "a" / "1.png")
    cases = [({}, []), ({"hidden": True}, ["--hidden"]), ({"all": True}, ["--all"]),
             ({"ext": "png,ppm"}, ["--ext", "png,ppm"]), ({"ext": ["jpg"]}, ["--ext", "jpg"]),
             ({"hidden": True, "all": True, "ext": ".PNG"}, ["--hidden", "--all", "--ext", "PNG"])]
    for keywords, options in cases:
        expected = scanner_records([tree, tree / "a" / "notes.txt"], *options, walk=True)
        records = [r.as_dict() for r in ombrel.scan([tree, tree / "a" / "notes.txt"],
                                                    jobs=2, **keywords)]
        assert records == expected, keywords
        assert records[-1]["error"]  # a file named is scanned whatever the rules


HISTORY_FIELDS = ["jpeg_grid", "jpeg_grid_x", "jpeg_grid_y", "jpeg_grid_log10_nfa",
                  "jpeg_grid_test", "jpeg_quality", "jpeg_quality_equivalent", "jpeg_quality_range",
                  "jpeg_quality_confident", "jpeg_luma_steps", "jpeg_chroma_steps",
                  "jpeg_subsampling", "jpeg_blocks"]


def history_files(tmp_path, images):
    """Files of never-compressed and decoded images in each format, each with its pixels (None
    for a JPEG file, whose record has the file's own quality and steps), and the JPEG files'
    decodes by djpeg."""
    out = []
    for i, rgb in enumerate(images):
        out.append((write(tmp_path / f"{i}.ppm", ppm_bytes(rgb)), rgb))
    out.append((write(tmp_path / "grey.png", png_bytes(images[6][..., 1].copy())),
                images[6][..., 1]))
    for name, quality, options in (("q60", 60, ()), ("q98", 98, ()),
                                   ("grey", 85, ("-grayscale",)),
                                   ("progressive", 70, ("-progressive",))):
        jpeg = write(tmp_path / f"{name}.jpg", jpeg_bytes(images[2], quality, *options))
        decoded = read_ppm(subprocess.run(["djpeg", "-rgb", "-ppm", str(jpeg)], capture_output=True,
                                          check=True).stdout).copy()
        out.append((jpeg, None))
        out.append((write(tmp_path / f"{name}-decoded.ppm", ppm_bytes(decoded)), decoded))
    return out


def test_history_records_equal_the_scanners(tmp_path, images, scan_exe):
    cases = history_files(tmp_path, images)
    paths = [path for path, _ in cases]
    expected = scanner_records(paths, "--history")
    # Every outcome of the grid test (None: too small to tell) and qualities read from the
    # pixels are among the cases.
    assert {r["jpeg_grid"] for r in expected} == {True, False, None}
    by_name = {Path(r["path"]).name: r for r in expected}
    assert by_name["q60-decoded.ppm"]["jpeg_quality"] == 60
    assert by_name["q60-decoded.ppm"]["jpeg_quality_equivalent"] == 60
    assert by_name["q60.jpg"]["jpeg_quality_equivalent"] == 60
    assert by_name["q60-decoded.ppm"]["jpeg_quality_source"] == "pixels"
    assert by_name["q60.jpg"]["jpeg_quality_source"] == "file"
    # cjpeg's 4:2:0 through djpeg's triangle filter, read from the pixels; none for grey.
    assert by_name["q60-decoded.ppm"]["jpeg_subsampling"] == "4:2:0"
    assert by_name["q60-decoded.ppm"]["jpeg_chroma_steps"][0] == 14  # the q 60 chroma DC step
    assert by_name["grey-decoded.ppm"]["jpeg_subsampling"] is None
    assert by_name["0.ppm"]["jpeg_chroma_steps"] is None
    assert by_name["0.ppm"]["jpeg_grid"] is False
    for (path, pixels), fields in zip(cases, expected):
        assert set(HISTORY_FIELDS) <= set(fields), path
        record = ombrel.analyse_file(path, history=True)
        assert record.as_dict() == fields
        assert list(record.as_dict()) == list(fields)
        assert record.jpeg_quality_range == fields["jpeg_quality_range"]
        if pixels is not None:
            assert_array_record(ombrel.analyse(pixels, history=True), fields)
    assert [r.as_dict() for r in ombrel.scan(paths, jobs=3, history=True)] == expected
    # The text lines stay the detector's: the history's tokens are in the scanner's text form.
    records = list(ombrel.scan(paths[:2], history=True))
    assert [r.line for r in records] == [r.line for r in ombrel.scan(paths[:2])]


def test_without_history_nothing_of_it_is_in_the_record(tmp_path, images, scan_exe):
    path = write(tmp_path / "a.ppm", ppm_bytes(images[5]))
    [expected] = scanner_records([path])
    # The thread's workspace ran the history last: the next call without it must not.
    assert ombrel.analyse_file(path, history=True).jpeg_grid is True
    for record in (ombrel.analyse_file(path), ombrel.analyse(images[5]),
                   *ombrel.scan([path], jobs=1)):
        assert tuple(record.as_dict()) == ombrel.FIELDS
        assert not (set(HISTORY_FIELDS) - set(ombrel.FIELDS)) & set(record.as_dict())
    assert ombrel.analyse_file(path).as_dict() == expected
    assert ombrel.analyse_file(path, history=False) == ombrel.analyse_file(path)


def test_record_attributes_dict_line_and_pickling(tmp_path, images):
    path = write(tmp_path / "a.ppm", ppm_bytes(images[5]))
    record = ombrel.analyse_file(path)
    fields = record.as_dict()
    for name, value in fields.items():
        assert getattr(record, name) == value
    assert record.error is None
    fields["score"] = -1.0
    assert record.score != -1.0  # as_dict gives a copy
    assert record.line == ombrel.analyse(images[5]).line
    assert pickle.loads(pickle.dumps(record)) == record
    assert record != ombrel.analyse(images[0])
    assert "verdict=" in repr(record) and set(fields) <= set(dir(record))
    with pytest.raises(AttributeError):
        record.no_such_field
    with pytest.raises(AttributeError, match="history=True"):
        record.jpeg_grid



@pytest.mark.parametrize("history", [False, True])
def test_records_made_from_a_dict_answer_as_the_modules_own(tmp_path, images, history):
    """A record the module made keeps its values in order and makes the dict when asked; one
    made from a dict (Record(fields, line), or unpickled) keeps the dict: both answer alike."""
    record = ombrel.analyse_file(write(tmp_path / "a.ppm", ppm_bytes(images[5])), history)
    made = ombrel.Record(record.as_dict(), record.line)
    unpickled = pickle.loads(pickle.dumps(record))
    other = ombrel.analyse(images[0], history)
    for copy in (made, unpickled):
        assert copy == record and record == copy and not copy != record
        assert copy != other and other != copy
        for read in (dict, list, len, repr, lambda r: r.as_dict(), lambda r: r.line,
                     lambda r: list(r.keys()), lambda r: list(r.values()),
                     lambda r: list(r.items()), lambda r: sorted(dir(r)),
                     lambda r: [r[name] for name in r], lambda r: r.get("score"),
                     lambda r: r.get("nothing", 7), lambda r: r.get(3),
                     lambda r: ("score" in r, "nothing" in r, 3 in r, "jpeg_grid" in r)):
            assert read(copy) == read(record)
        for name in record:
            assert getattr(copy, name) == getattr(record, name) == record[name]
    assert record.as_dict() is not record.as_dict()
    assert (record == ombrel.analyse_file(tmp_path / "a.ppm", not history)) is False
    with pytest.raises(TypeError):
        record.get([])  # unhashable, as for a dict
    with pytest.raises(TypeError):
        [] in record

def test_every_record_has_every_field(tmp_path, images):
    """PNG, JPEG and error records, with the history and without: one schema each, None
    where a field does not apply."""
    png = write(tmp_path / "a.png", png_bytes(images[5]))
    jpeg = write(tmp_path / "b.jpg", jpeg_bytes(images[0], 75))
    missing = tmp_path / "missing.ppm"
    for history, names in ((False, ombrel.FIELDS), (True, ombrel.HISTORY_FIELDS)):
        png_record, jpeg_record, error = ombrel.scan([png, jpeg, missing], history=history)
        for record in (png_record, jpeg_record, error, ombrel.analyse(images[5], history)):
            assert tuple(record.as_dict()) == names
        assert error.as_dict() == dict.fromkeys(names) | {"path": str(missing),
                                                         "error": error.line}
        assert error.score is None and error.width is None
        assert png_record.jpeg_progressive is None  # a JPEG file's field
        assert (png_record.jpeg_quality is None) != history  # read from the pixels
        assert jpeg_record.jpeg_quality == 75 and jpeg_record.error is None


def test_the_stubs_name_the_fields_of_the_scanners_records(tmp_path, images, scan_exe):
    stub = Path(ombrel.__file__).with_name("_ombrel.pyi")
    tree = ast.parse(stub.read_text())
    [record_class] = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Record"]
    fields = [n.target.id for n in record_class.body if isinstance(n, ast.AnnAssign)]
    # A JPEG-compressed TIFF's record with the history has every field there is, in stub
    # order: a JPEG file's, and the pages of a TIFF (webp_lossy None there).
    jpeg = write(tmp_path / "a.jpg", jpeg_bytes(images[0], 75))
    tiff = tmp_path / "a.tif"
    subprocess.run(["convert", jpeg, "-compress", "jpeg", tiff], check=True)
    [expected] = scanner_records([tiff], "--history")
    assert fields == list(expected)
    # The fields are described once, in the record's documentation, which the functions name.
    assert all(field in ombrel.Record.__doc__ for field in expected)
    for name in ("analyse", "analyse_file", "scan"):
        doc = getattr(ombrel, name).__doc__
        assert "Record" in doc and "jpeg_grid_regions" not in doc, name
