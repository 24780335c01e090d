"""Code as a user writes it, type-checked with mypy --strict against the package's types: the
package and its stubs must give every name a type, and these uses must check."""

from pathlib import Path
from typing import Optional

import numpy as np

import ombrel


def verdicts(paths: list[Path]) -> list[str]:
    with ombrel.scan(paths, jobs=2, history=True) as records:
        return [record.verdict or "error" for record in records]


def quality(image: "np.ndarray[tuple[int, int, int], np.dtype[np.uint8]]") -> Optional[int]:
    record: ombrel.Record = ombrel.analyse(image, history=True)
    return record.jpeg_quality


def main_grid(image: "np.ndarray[tuple[int, int], np.dtype[np.uint16]]") -> Optional[int]:
    found = ombrel.grid_map(image)
    regions: list[ombrel.GridRegion] = found["regions"]
    return found["main_grid"][0] if found["main_grid"] else len(regions)


def message(path: str) -> str:
    try:
        return ombrel.analyse_file(path).line
    except ombrel.UnreadableFileError as error:
        return f"{error.path}: {error}"
