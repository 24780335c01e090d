"""Type stubs of ombrel._ombrel, the compiled part of the ombrel package (its public names are
re-exported by ombrel, whose functions wrap these)."""

from types import TracebackType
from typing import Any, ItemsView, Iterator, KeysView, Literal, Optional, ValuesView

__version__: str
# The fields of every record, in order: without and with the history's.
FIELDS: tuple[str, ...]
HISTORY_FIELDS: tuple[str, ...]

class Error(Exception):
    """A file could not be analysed; the message is the scanner's failure line."""

    path: Optional[str]

class UnreadableFileError(Error, OSError):
    """errno is None for a file that is not a regular file."""

    errno: Optional[int]  # type: ignore[assignment]

class MissingFileError(UnreadableFileError, FileNotFoundError): ...
class FilePermissionError(UnreadableFileError, PermissionError): ...
class DirectoryGivenError(UnreadableFileError, IsADirectoryError): ...
class UnsupportedFormatError(Error): ...
class CorruptDataError(Error): ...

class Record:
    """The result of analysing one image: the fields of ombrel-scan's records.

    Every record has every field of FIELDS (with history=True, HISTORY_FIELDS),
    None where it does not apply: on an error record of scan() all but path and
    error, on a file of another format a JPEG file's own fields. The history's
    fields exist with history=True only (AttributeError otherwise).
    """

    # The fields, in the order of as_dict() and of the JSON Lines form.
    path: Optional[str]
    format: Optional[
        Literal["ppm", "png", "jpeg", "pgm", "pam", "tiff", "webp", "heif", "avif"]
    ]
    # None on an error record, as every field but path and error.
    width: Optional[int]
    height: Optional[int]
    score: Optional[float]
    verdict: Optional[Literal["YES", "Maybe", "NO"]]
    smoothing: Optional[Literal["none", "horizontal", "vertical", "both"]]
    shift_x: Optional[int]
    shift_y: Optional[int]
    grid_score: Optional[float]
    horizontal_ratio: Optional[float]
    vertical_ratio: Optional[float]
    colour_ratio: Optional[float]
    distinct_colours: Optional[int]
    # A TIFF file's number of images (the first is analysed).
    pages: Optional[int]
    # A WebP file's: its image is lossy (VP8) rather than lossless (VP8L).
    webp_lossy: Optional[bool]
    # A JPEG file's own coding (its headers), and with history=True the estimate from
    # the pixels; None where there is no value. A file's jpeg_quality is the IJG quality
    # of its tables, also when every component uses that quality's luminance table.
    jpeg_quality: Optional[int]
    jpeg_quality_equivalent: Optional[int]
    jpeg_luma_steps: Optional[list[int]]
    jpeg_chroma_steps: Optional[list[int]]
    jpeg_subsampling: Optional[str]
    jpeg_progressive: Optional[bool]
    jpeg_quality_source: Optional[Literal["file", "pixels"]]
    # history=True: the compression-history analysis.
    jpeg_grid: Optional[bool]
    jpeg_grid_x: Optional[int]
    jpeg_grid_y: Optional[int]
    jpeg_grid_log10_nfa: Optional[float]
    jpeg_grid_test: Optional[Literal["zeros", "integers"]]
    jpeg_quality_range: Optional[list[int]]
    jpeg_quality_confident: Optional[bool]
    jpeg_blocks: Optional[int]
    # history=True, a JPEG file only: a grid of an earlier compression, off the file's own.
    jpeg_earlier_grid: Optional[bool]
    jpeg_earlier_grid_x: Optional[int]
    jpeg_earlier_grid_y: Optional[int]
    jpeg_earlier_grid_log10_nfa: Optional[float]
    # history=True, a JPEG file only: saved twice on its own grid, the earlier time at a lower
    # quality, and that save's quality and luminance steps.
    jpeg_double: Optional[bool]
    jpeg_primary_quality: Optional[int]
    jpeg_primary_luma_steps: Optional[list[int]]
    # history=True: whether the pixels were resized, and by how much.
    resampled: Optional[bool]
    resample_factor_x: Optional[float]
    resample_factor_y: Optional[float]
    resample_factor_candidates: Optional[list[float]]
    resample_kernel: Optional[Literal["nearest", "linear", "cubic", "lanczos"]]
    resample_log10_nfa: Optional[float]
    # history=True: the regions whose history differs from the rest, and the area searched
    # (dicts of the shapes ombrel.GridRegion and ombrel.GridArea).
    jpeg_grid_regions: Optional[list[dict[str, Any]]]
    jpeg_grid_regions_area: Optional[dict[str, int]]
    # Set on the error records of scan() only; None on every other record.
    error: Optional[str]

    def __init__(self, fields: dict[str, Any], line: str) -> None: ...
    @property
    def line(self) -> str:
        """The verdict line of ombrel-detect, without its line feed."""
    def as_dict(self) -> dict[str, Any]: ...
    # The mapping interface: a record reads as a dict of its fields.
    def __getitem__(self, name: str) -> Any: ...
    def get(self, name: str, default: Any = None) -> Any: ...
    def __contains__(self, name: object) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...
    def keys(self) -> KeysView[str]: ...
    def values(self) -> ValuesView[Any]: ...
    def items(self) -> ItemsView[str, Any]: ...
    def __eq__(self, other: object) -> bool: ...

class ScanIterator(Iterator[Record]):
    def __iter__(self) -> "ScanIterator": ...
    def __next__(self) -> Record: ...
    def close(self) -> None: ...
    def __enter__(self) -> "ScanIterator": ...
    def __exit__(
        self,
        exc_type: Optional[type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None: ...

def analyse(array: Any, history: bool, threads: Optional[int], narrow: bool) -> Record: ...
def analyse_file(path: Any, history: bool, threads: Optional[int]) -> Record: ...
def scan(
    paths: Any,
    jobs: Optional[int],
    history: bool,
    hidden: bool,
    all_files: bool,
    extensions: str,
) -> ScanIterator: ...
def grid_map(array: Any, narrow: bool, threads: Optional[int]) -> dict[str, Any]: ...
