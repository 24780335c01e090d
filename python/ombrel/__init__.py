"""Tells from pixels alone whether an image was JPEG-compressed before it was stored
losslessly: the analysis of ombrel-detect and ombrel-scan, on NumPy arrays and files.

    ombrel.analyse(array)       one image held in memory
    ombrel.analyse_file(path)   one file of any format ombrel-scan reads
    ombrel.scan(paths, jobs=N)  many files on N threads, records in input order
    ombrel.grid_map(array)      the vote map of 8 x 8 cells and the regions of another
                                history, as NumPy arrays and dicts

The first three give :class:`ombrel.Record` objects with the fields of ombrel-scan's JSON
Lines (``help(ombrel.Record)`` lists them). The analyses release the GIL, and each thread
keeps its own working tables, so Python threads run them in parallel. Files that cannot be
analysed raise :class:`ombrel.Error` (UnreadableFileError, UnsupportedFormatError,
CorruptDataError) with the scanner's failure line as the message.

The functions are plain Python functions over the compiled part, ``ombrel._ombrel``: they
pickle (Dask and multiprocessing ship them by name) and :func:`inspect.signature` reads them.
"""

import collections.abc
import os
import typing
import warnings
from typing import TYPE_CHECKING, Any, Optional, TypedDict, Union, cast

import numpy as np
import numpy.typing as npt

from ombrel import _ombrel
from ombrel._ombrel import (
    FIELDS,
    HISTORY_FIELDS,
    CorruptDataError,
    DirectoryGivenError,
    Error,
    FilePermissionError,
    MissingFileError,
    Record,
    ScanIterator,
    UnreadableFileError,
    UnsupportedFormatError,
    __version__,
)

if TYPE_CHECKING:
    import pandas as _pandas  # type: ignore[import]  # Debian's pandas has no types

__all__ = [
    "FIELDS",
    "HISTORY_FIELDS",
    "CorruptDataError",
    "DirectoryGivenError",
    "Error",
    "FilePermissionError",
    "MissingFileError",
    "GridArea",
    "GridMap",
    "GridRegion",
    "Record",
    "ScanIterator",
    "UnreadableFileError",
    "UnsupportedFormatError",
    "analyse",
    "analyse_file",
    "grid_map",
    "scan",
    "frame_schema",
    "to_frame",
]

# A record is a read-only mapping of its fields. (The stubs of collections.abc, which pyright
# follows, make Mapping a protocol without ABCMeta's register.)
collections.abc.Mapping.register(Record)  # pyright: ignore[reportAttributeAccessIssue]

StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# A NumPy array, or a PIL.Image.Image (Pillow need not be installed).
Image = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16], Any]

_UINT16 = np.dtype(np.uint16)
# The largest 8-bit value: a uint16 array whose maximum is at most this holds 8-bit values,
# most likely, which 16-bit scaling would turn into near-black.
_MAX_8_BIT = 255
# Pillow's modes that analyse() takes, and what becomes of them: 'I' is how Pillow opens a
# 16-bit PNG (32-bit integers holding 16-bit values).
_PIL_MODES = ("RGB", "RGBA", "L", "I;16", "I")


def _pil_array(image: Any) -> Any:
    """The samples of a PIL image as a NumPy array the analysis takes, or None when `image`
    is not one."""
    pil = __import__("sys").modules.get("PIL.Image")
    if pil is None or not isinstance(image, pil.Image):
        return None
    if image.mode not in _PIL_MODES:
        raise TypeError(f"expected a PIL image of mode RGB, RGBA, L, I;16 or I, got mode "
                        f"{image.mode!r}: convert it first, image.convert('RGB') say")
    array = np.asarray(image)
    if image.mode == "RGBA":
        return array[..., :3]  # the alpha dropped, as for an RGBA array
    if image.mode == "I":
        if array.size and (array.min() < 0 or array.max() > np.iinfo(np.uint16).max):
            raise ValueError("expected a PIL image of mode I to hold 16-bit samples (0 to "
                             "65535), as Pillow opens a 16-bit PNG")
        return array.astype(np.uint16)
    return array


def _samples(array: Any, bits: Optional[int], channel_order: str) -> "tuple[Any, bool]":
    """The array the extension reads, and whether its uint16 samples hold 8-bit values."""
    converted = _pil_array(array)
    if converted is not None:
        array = converted
    if channel_order != "RGB":
        if channel_order != "BGR":
            raise ValueError(f"expected channel_order 'RGB' or 'BGR', got {channel_order!r}")
        if isinstance(array, np.ndarray) and array.ndim == 3:
            array = array[..., 2::-1]  # a view: the analysis reads it in the other order
    if bits is not None and bits not in (8, 16):
        raise ValueError(f"expected bits 8 or 16, got {bits!r}")
    if not isinstance(array, np.ndarray) or array.dtype != _UINT16:
        if bits == 16 and isinstance(array, np.ndarray):
            raise ValueError(f"bits=16 needs an array of dtype uint16, got {array.dtype}")
        return array, False
    if bits == 8:
        if array.size and array.max() > _MAX_8_BIT:
            raise ValueError("bits=8: expected uint16 samples of at most 255, got "
                             f"{array.max()}")
        return array, True
    if bits is None and array.size and array.max() <= _MAX_8_BIT:
        warnings.warn("a uint16 array whose samples are all at most 255 is read as 16-bit "
                      "(0..65535, scaled to 8 bits); pass bits=8 if they are 8-bit values, "
                      "bits=16 to keep the scaling without this warning", UserWarning,
                      stacklevel=3)
    return array, False


class GridArea(TypedDict):
    """The part of the image searched for regions: ``jpeg_grid_regions_area``."""

    x: int
    y: int
    width: int
    height: int


class GridRegion(TypedDict):
    """A region whose history differs from the rest; grid_x, grid_y None: no grid there."""

    x: int
    y: int
    width: int
    height: int
    grid_x: Optional[int]
    grid_y: Optional[int]
    log10_nfa: float


class GridMap(TypedDict):
    """What :func:`grid_map` returns."""

    votes: npt.NDArray[np.uint8]
    vote_counts: npt.NDArray[np.uint8]
    voting: npt.NDArray[np.uint8]
    main_grid: Optional["tuple[int, int]"]
    regions: "list[GridRegion]"
    region_cells: npt.NDArray[np.uint16]


def analyse(
    array: Image,
    history: bool = False,
    threads: Optional[int] = None,
    *,
    bits: Optional[int] = None,
    channel_order: typing.Literal["RGB", "BGR"] = "RGB",
) -> Record:
    """Analyse one image held in a NumPy array.

    Parameters
    ----------
    array : numpy.ndarray or PIL.Image.Image
        Shape (H, W, 3) (R, G, B) or (H, W) (grey, analysed as R = G = B, as ombrel-scan
        reads a grey PNG), dtype uint8 or uint16, sides at most 65535. 16-bit samples are
        brought to 8 bits as ombrel-scan brings a 16-bit PNG (v * 255 / 65535, rounded), so
        an array and the PNG of its samples give the same record (see `bits`). A Pillow
        image of mode RGB, L, I;16 or I (a 16-bit PNG opens as I) is taken as its array;
        RGBA with the alpha dropped. Any strides work: 8-bit RGB
        whose pixels lie packed along each row (a crop of a larger image, a flipped row order
        excepted) is read where it lies; other layouts are converted a band of rows at a time
        as they are read (with ``history=True``, into a buffer of the whole image that the
        calling thread reuses). RGBA: pass ``array[..., :3]``. While the call runs, the array
        that owns the memory cannot be resized (NumPy raises ValueError in the thread that
        tries).
    history : bool, default False
        Add the compression-history fields (those of ``ombrel-scan --history``), computed on
        the same 8-bit RGB pixels.
    threads : int, optional
        The most threads the analysis of a large image starts (1 to 4096); default as
        ombrel-detect: the CPUs this process may use, or the environment's OMBREL_THREADS.
        An image below a few megapixels runs on the calling thread alone, where starting
        threads would cost more than they save. The record is the same for any number.
    bits : {8, 16}, optional
        What the samples of a uint16 array hold: 16-bit values (the default, scaled as
        above), or 8-bit values (0 to 255, taken as they are). Without it, a uint16 array
        whose maximum is at most 255 gives a UserWarning: scaled as 16-bit values, such
        samples are near black, and the record is that of another image.
    channel_order : {'RGB', 'BGR'}, default 'RGB'
        The order of the three channels. OpenCV's ``cv2.imread`` gives BGR: pass
        ``channel_order="BGR"`` (taken as a view, nothing copied), or the record is that of
        an image with red and blue swapped.

    Returns
    -------
    Record
        The image's record; ``path`` and ``format`` are None. See :class:`Record` for the
        fields.

    Raises
    ------
    TypeError
        Not a NumPy array, a dtype other than uint8 and uint16, or `threads` not an int.
    ValueError
        A shape other than (H, W, 3) and (H, W), a side above 65535, or `threads` outside
        1 to 4096.
    MemoryError
        The working memory cannot be had.

    Examples
    --------
    >>> import numpy as np, ombrel
    >>> ombrel.analyse(np.zeros((64, 64, 3), np.uint8)).verdict
    'NO'
    """
    if bits is None and channel_order == "RGB" and type(array) is np.ndarray and (
        array.dtype.itemsize == 1
    ):
        return _ombrel.analyse(array, history, threads, False)  # the common case, at once
    samples, narrow = _samples(array, bits, channel_order)
    return _ombrel.analyse(samples, history, threads, narrow)


def analyse_file(path: StrPath, history: bool = False, threads: Optional[int] = None) -> Record:
    """Analyse one image file as ombrel-scan does.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        A file of any format ombrel-scan reads (PPM and the Netpbm family, PNG, JPEG, TIFF,
        WebP, HEIF, AVIF); the format is told by the first bytes, not the name.
    history : bool, default False
        Add the compression-history fields of ``ombrel-scan --history``.
    threads : int, optional
        The most threads the analysis of a large image starts, as for :func:`analyse`
        (1 to 4096; default the CPUs this process may use, or OMBREL_THREADS). The record is
        the same for any number.

    Returns
    -------
    Record
        The file's record. See :class:`Record` for the fields.

    Raises
    ------
    TypeError, ValueError
        `threads` not an int, or outside 1 to 4096.
    UnreadableFileError
        The file does not exist, cannot be opened or read, or is not a regular file. It is
        an OSError with errno, strerror and filename; a missing file's is also a
        FileNotFoundError, one that may not be read a PermissionError, a directory an
        IsADirectoryError.
    UnsupportedFormatError
        Not an image format the scanner takes, or larger than 65535 pixels a side.
    CorruptDataError
        The file's data is damaged.
    MemoryError
        The working memory cannot be had.

    The message of each :class:`Error` is the failure line of the scanner's error record.

    Examples
    --------
    >>> record = ombrel.analyse_file("photo.png")  # doctest: +SKIP
    >>> record.verdict, record.score  # doctest: +SKIP
    ('YES', 1.61)
    """
    return _ombrel.analyse_file(path, history, threads)


def scan(
    paths: typing.Iterable[StrPath],
    jobs: Optional[int] = None,
    history: bool = False,
    *,
    hidden: bool = False,
    all: bool = False,
    ext: Union[str, typing.Iterable[str], None] = None,
) -> ScanIterator:
    """Analyse many files on a pool of threads, one record per path in input order.

    Parameters
    ----------
    paths : iterable of str, bytes or os.PathLike
        Files and directories. A directory is walked as ombrel-scan walks one: every
        regular file below it, each directory's entries in byte order of their names, depth
        first, symbolic links inside not followed, and only the files that are images by
        their first bytes get records (see `all`). The paths are taken from the iterable as
        the workers need them, a few thousand ahead, so an endless iterable works; an item
        that is not a path raises TypeError when it is reached, and ends the scan.
    jobs : int, optional
        Worker threads, 1 to 4096; default the CPUs this process may use.
    history : bool, default False
        Add the compression-history fields of ``ombrel-scan --history`` to every record.
    hidden : bool, default False
        Walk names starting with '.' too, files and directories (``--hidden``).
    all : bool, default False
        Files met in a walk that are not images get error records instead of none
        (``--all``).
    ext : str or iterable of str, optional
        Walk only names with these endings, in any case: "png,jpg" or ["png", "jpg"]
        (``--ext``). Files named in `paths` are always scanned.

    Returns
    -------
    ScanIterator
        The :class:`Record` objects, from the same worker pool as ombrel-scan's. A file that cannot be
        analysed yields an error record (``error`` set) instead of raising, so one bad file
        never stops the scan. The workers start at once and run ahead of the consumer by a
        bounded number of records; ``close()`` (or leaving a ``with`` block, or dropping the
        iterator) stops them. Waiting for a record releases the GIL and answers Ctrl-C
        (KeyboardInterrupt) within a tenth of a second.

    Raises
    ------
    TypeError
        One path given instead of an iterable of them, or `jobs` not an int.
    ValueError
        `jobs` outside 1 to 4096.

    Examples
    --------
    >>> with ombrel.scan(["a.png", "b.jpg"], jobs=2) as records:  # doctest: +SKIP
    ...     verdicts = [r.verdict for r in records]
    """
    if ext is None:
        extensions = ""
    elif isinstance(ext, str):
        extensions = ext
    else:
        extensions = ",".join(ext)
    return _ombrel.scan(paths, jobs, history, hidden, all, extensions)


def grid_map(
    array: Image,
    *,
    bits: Optional[int] = None,
    channel_order: typing.Literal["RGB", "BGR"] = "RGB",
    threads: Optional[int] = None,
) -> GridMap:
    """The compression history's vote map of one image, and its regions of another history.

    Parameters
    ----------
    array : numpy.ndarray or PIL.Image.Image
        An image as :func:`analyse` takes it.
    bits, channel_order, threads
        As :func:`analyse` takes them: the map of a large image's tiles beyond the history's
        area is shared among the threads, and is the same for any number.

    Returns
    -------
    dict
        As ``ombrel-scan --history --map`` finds them over the whole image:

        votes
            uint8 array (rows, columns), one entry per 8 x 8 cell (cell (r, c) is pixels
            8 r..8 r + 7, 8 c..8 c + 7): the grid origin 8 y + x (0..63) that at least three
            quarters of its pixels vote for, 254 when none has that many, 255 when too few of
            its pixels saw all their windows (the edge).
        vote_counts
            uint8 array: the votes for the cell's leading origin, 0..64.
        voting
            uint8 array: the pixels of the cell that voted at all, 0..64.
        main_grid
            (x, y), the image's main grid (jpeg_grid_x, jpeg_grid_y), or None.
        regions
            A list of dicts {x, y, width, height, grid_x, grid_y, log10_nfa}, the record's
            jpeg_grid_regions: grid_x and grid_y None for a region without a grid.
        region_cells
            uint16 array: the region each cell belongs to, as 1 + its index in regions, 0
            for none (the region's shape; its box holds it).

    Raises
    ------
    TypeError, ValueError, MemoryError
        As :func:`analyse` raises them.

    Examples
    --------
    >>> ombrel.grid_map(np.zeros((64, 64, 3), np.uint8))["main_grid"] is None
    True
    """
    samples, narrow = _samples(array, bits, channel_order)
    return cast(GridMap, _ombrel.grid_map(samples, narrow, threads))


# The pandas dtype of each field's column in to_frame(): nullable integers, booleans and
# strings, so that a column keeps its type when error rows hold None; object for the lists
# and dicts. Every name of HISTORY_FIELDS has one (a test checks).
_INTEGER, _FLOAT, _BOOLEAN, _STRING, _OBJECT = "Int64", "float64", "boolean", "string", "object"
_DTYPES = {
    "path": _STRING, "format": _STRING, "width": _INTEGER, "height": _INTEGER,
    "score": _FLOAT, "verdict": _STRING, "smoothing": _STRING, "shift_x": _INTEGER,
    "shift_y": _INTEGER, "grid_score": _FLOAT, "horizontal_ratio": _FLOAT,
    "vertical_ratio": _FLOAT, "colour_ratio": _FLOAT, "distinct_colours": _INTEGER,
    "pages": _INTEGER, "webp_lossy": _BOOLEAN,
    "jpeg_quality": _INTEGER, "jpeg_quality_equivalent": _INTEGER,
    "jpeg_luma_steps": _OBJECT, "jpeg_chroma_steps": _OBJECT,
    "jpeg_subsampling": _STRING, "jpeg_progressive": _BOOLEAN, "jpeg_quality_source": _STRING,
    "jpeg_grid": _BOOLEAN, "jpeg_grid_x": _INTEGER, "jpeg_grid_y": _INTEGER,
    "jpeg_grid_log10_nfa": _FLOAT, "jpeg_grid_test": _STRING, "jpeg_quality_range": _OBJECT,
    "jpeg_quality_confident": _BOOLEAN, "jpeg_blocks": _INTEGER, "jpeg_earlier_grid": _BOOLEAN,
    "jpeg_earlier_grid_x": _INTEGER, "jpeg_earlier_grid_y": _INTEGER,
    "jpeg_earlier_grid_log10_nfa": _FLOAT, "jpeg_double": _BOOLEAN,
    "jpeg_primary_quality": _INTEGER, "jpeg_primary_luma_steps": _OBJECT, "resampled": _BOOLEAN,
    "resample_factor_x": _FLOAT, "resample_factor_y": _FLOAT,
    "resample_factor_candidates": _OBJECT, "resample_kernel": _STRING,
    "resample_log10_nfa": _FLOAT, "jpeg_grid_regions": _OBJECT,
    "jpeg_grid_regions_area": _OBJECT, "error": _STRING,
}


def frame_schema(history: bool = False) -> "dict[str, str]":
    """The columns of :func:`to_frame` and their pandas dtypes, in order.

    Parameters
    ----------
    history : bool, default False
        The schema of records made with ``history=True``.

    Returns
    -------
    dict
        Field name to dtype name ('Int64', 'float64', 'boolean', 'string', 'object').
    """
    return {name: _DTYPES[name] for name in (HISTORY_FIELDS if history else FIELDS)}


def to_frame(
    records: "typing.Iterable[Record]", history: Optional[bool] = None
) -> "_pandas.DataFrame":
    """A pandas DataFrame of records: one row each, the fixed columns of :func:`frame_schema`.

    Parameters
    ----------
    records : iterable of Record
        Records of any format and error records, from any of the functions (a scan, say).
    history : bool, optional
        Whether the records carry the history's fields; by default told from the first
        record (False when there is none).

    Returns
    -------
    pandas.DataFrame
        Columns and dtypes the same whatever the records: nullable integers, so that width
        and height stay integers when error rows are present; lists and dicts as objects.

    Raises
    ------
    ImportError
        pandas is not installed.

    Examples
    --------
    >>> frame = ombrel.to_frame(ombrel.scan(paths))  # doctest: +SKIP
    >>> frame.groupby("verdict").size()  # doctest: +SKIP
    """
    import pandas  # type: ignore[import]

    rows = [record.as_dict() for record in records]
    if history is None:
        history = bool(rows) and "jpeg_grid" in rows[0]
    schema = frame_schema(history)
    columns: "dict[str, Any]" = {
        name: pandas.array([row.get(name) for row in rows], dtype=dtype)
        if dtype != _OBJECT else pandas.Series([row.get(name) for row in rows], dtype=object)
        for name, dtype in schema.items()}
    return pandas.DataFrame(columns, columns=list(schema))
