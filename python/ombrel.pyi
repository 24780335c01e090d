"""Type stubs of the ombrel module: the detector of decoded JPEGs, on arrays and files."""

import os
from types import TracebackType
from typing import Any, Iterable, Iterator, Literal, Optional, TypedDict, Union

import numpy as np
import numpy.typing as npt

__version__: str

StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Image = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16]]

class Error(Exception):
    """A file could not be analysed; the message is the scanner's failure line."""

    path: Optional[str]

class UnreadableFileError(Error): ...
class UnsupportedFormatError(Error): ...
class CorruptDataError(Error): ...

class Record:
    """The result of analysing one image: the fields of ombrel-scan's JSON Lines.

    On an error record of scan() only path and error are set; the other fields
    raise AttributeError there. The jpeg_ fields are set where the scanner's JSON
    Lines have them: a JPEG file's own (jpeg_quality to jpeg_quality_source), and
    those of history=True; elsewhere they raise AttributeError.
    """

    # The fields, in the order of as_dict() and of the JSON Lines form.
    path: Optional[str]
    format: Optional[Literal["ppm", "png", "jpeg"]]
    width: int
    height: int
    score: float
    verdict: Literal["YES", "Maybe", "NO"]
    smoothing: Literal["none", "horizontal", "vertical", "both"]
    shift_x: int
    shift_y: int
    grid_score: float
    horizontal_ratio: float
    vertical_ratio: float
    colour_ratio: float
    distinct_colours: int
    # A JPEG file's own coding (its headers), and with history=True the estimate from
    # the pixels; None where there is no value. A file's jpeg_quality is the IJG quality
    # of its tables, also when every component uses that quality's luminance table.
    jpeg_quality: Optional[int]
    jpeg_quality_equivalent: Optional[int]
    jpeg_luma_steps: Optional[list[int]]
    jpeg_chroma_steps: Optional[list[int]]
    jpeg_subsampling: Optional[str]
    jpeg_progressive: bool
    jpeg_quality_source: Literal["file", "pixels"]
    # history=True: the compression-history analysis.
    jpeg_grid: Optional[bool]
    jpeg_grid_x: Optional[int]
    jpeg_grid_y: Optional[int]
    jpeg_grid_log10_nfa: Optional[float]
    jpeg_grid_test: Optional[Literal["zeros", "integers"]]
    jpeg_quality_range: Optional[list[int]]
    jpeg_quality_confident: bool
    jpeg_blocks: int
    # history=True, a JPEG file only: a grid of an earlier compression, off the file's own.
    jpeg_earlier_grid: Optional[bool]
    jpeg_earlier_grid_x: Optional[int]
    jpeg_earlier_grid_y: Optional[int]
    jpeg_earlier_grid_log10_nfa: Optional[float]
    # history=True: the regions whose history differs from the rest, and the area searched.
    jpeg_grid_regions: list["GridRegion"]
    jpeg_grid_regions_area: "GridArea"
    # Set on the error records of scan() only; None on every other record.
    error: Optional[str]

    @property
    def line(self) -> str:
        """The verdict line of ombrel-detect, without its line feed."""
    def as_dict(self) -> dict[str, Any]: ...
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

def analyse(array: Image, history: bool = False) -> Record:
    """Analyses an (H, W, 3) or (H, W) array of uint8 or uint16."""

def analyse_file(path: StrPath, history: bool = False) -> Record:
    """Analyses one PPM, PNG or JPEG file; raises an Error when it cannot."""

def scan(
    paths: Iterable[StrPath], jobs: Optional[int] = None, history: bool = False
) -> ScanIterator:
    """Analyses many files on `jobs` threads; records in input order."""

class GridArea(TypedDict):
    x: int
    y: int
    width: int
    height: int

class GridRegion(TypedDict):
    x: int
    y: int
    width: int
    height: int
    grid_x: Optional[int]
    grid_y: Optional[int]
    log10_nfa: float

class GridMap(TypedDict):
    votes: npt.NDArray[np.uint8]
    vote_counts: npt.NDArray[np.uint8]
    voting: npt.NDArray[np.uint8]
    main_grid: Optional[tuple[int, int]]
    regions: list[GridRegion]
    region_cells: npt.NDArray[np.uint16]

def grid_map(array: Image) -> GridMap:
    """The vote map of each 8 x 8 cell and the regions whose history differs."""
