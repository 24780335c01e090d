"""ombrel.grid_map: the vote map as NumPy arrays and the regions, against ombrel-scan --history
--map for the same pixels."""

import subprocess

import numpy as np
import pytest

import ombrel
from conftest import ppm_bytes, read_ppm, scanner_records

NO_VOTE, UNCOVERED = 254, 255


def decode(rgb, quality):
    """The pixels of `rgb` through cjpeg at `quality` and djpeg."""
    jpeg = subprocess.run(["cjpeg", "-quality", str(quality)], input=ppm_bytes(rgb),
                          capture_output=True, check=True, timeout=60).stdout
    return read_ppm(subprocess.run(["djpeg", "-ppm"], input=jpeg, capture_output=True,
                                   check=True, timeout=60).stdout)


@pytest.fixture(scope="module")
def pasted(images):
    """A decoded image with a 48 x 48 patch of itself moved by (3, 5): its grid lands at
    origin (5, 3) of the host."""
    host = decode(np.tile(images[2], (2, 2, 1)), 80)  # 300 wide, 400 high
    image = host.copy()
    image[64:112, 160:208] = host[61:109, 155:203]
    return image


def test_the_map_and_regions_are_the_scanners(tmp_path, pasted, scan_exe):
    path = tmp_path / "pasted.ppm"
    path.write_bytes(ppm_bytes(pasted))
    record = scanner_records([path], "--history", "--map", str(tmp_path / "maps"))[0]
    grid_map = ombrel.grid_map(pasted)
    assert grid_map["main_grid"] == (record["jpeg_grid_x"], record["jpeg_grid_y"]) == (0, 0)
    assert grid_map["regions"] == record["jpeg_grid_regions"]
    assert [(r["grid_x"], r["grid_y"]) for r in grid_map["regions"]] == [(5, 3)]
    height, width = pasted.shape[:2]
    for name in ("votes", "vote_counts", "voting"):
        assert grid_map[name].dtype == np.uint8
        assert grid_map[name].shape == ((height + 7) // 8, (width + 7) // 8)
    votes = grid_map["votes"]
    assert (votes[9:13, 21:25] == 8 * 3 + 5).all()  # the patch's cells, away from its edge
    assert (votes[0, :] == UNCOVERED).all()  # the top row of cells is within 7 of the edge
    assert np.mean(votes[30:45, 5:30] == 0) > 0.9  # the host's grid
    assert (grid_map["vote_counts"] <= grid_map["voting"]).all()
    assert (grid_map["vote_counts"][votes < 64] >= 48).all()
    # The region's cells: its own, inside its box, none elsewhere.
    cells = grid_map["region_cells"]
    assert cells.dtype == np.uint16 and cells.shape == votes.shape
    region = grid_map["regions"][0]
    inside = np.zeros(cells.shape, bool)
    inside[region["y"] // 8:(region["y"] + region["height"]) // 8,
           region["x"] // 8:(region["x"] + region["width"]) // 8] = True
    assert (cells[~inside] == 0).all() and (cells[10:12, 22:24] == 1).all()


def test_grey_and_16_bit_arrays_and_those_too_small_to_vote(pasted):
    grey = pasted[..., 1].copy()
    assert ombrel.grid_map(grey)["main_grid"] == (0, 0)
    wide = pasted.astype(np.uint16) * 257
    assert ombrel.grid_map(wide)["regions"] == ombrel.grid_map(pasted)["regions"]
    tiny = ombrel.grid_map(np.zeros((12, 30, 3), np.uint8))
    assert tiny["main_grid"] is None and tiny["regions"] == []
    assert (tiny["votes"] == UNCOVERED).all() and tiny["votes"].shape == (2, 4)


@pytest.mark.parametrize("bad, error", [
    (np.zeros((20, 20, 3), np.float32), TypeError),
    (np.zeros((20, 20, 4), np.uint8), ValueError),
    ([[1, 2], [3, 4]], TypeError),
])
def test_bad_arrays_raise_as_analyse_does(bad, error):
    with pytest.raises(error):
        ombrel.grid_map(bad)
