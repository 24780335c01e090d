"""Inputs that mislead unless said what they are: uint16 arrays of 8-bit values (bits=),
OpenCV's BGR order (channel_order=), and Pillow images, each giving the record of the image
it holds."""

import warnings

import numpy as np
import pytest
from PIL import Image

import ombrel
from conftest import png_bytes, without_file


@pytest.fixture(scope="module")
def decoded(images):
    return images[5]  # a decoded JPEG: YES


def plain(record):
    return without_file(record.as_dict())


def test_uint16_arrays_of_8_bit_values(decoded):
    wide = decoded.astype(np.uint16)  # 8-bit values in 16-bit samples
    with pytest.warns(UserWarning, match="bits=8"):
        scaled = ombrel.analyse(wide)
    assert scaled != ombrel.analyse(decoded)  # read as 16-bit: near black
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert ombrel.analyse(wide, bits=8) == ombrel.analyse(decoded)
        assert ombrel.analyse(wide[::-1, :, 0], bits=8) == ombrel.analyse(decoded[::-1, :, 0])
        assert ombrel.analyse(wide, bits=16) == scaled
        assert ombrel.analyse(wide * 257) == ombrel.analyse(decoded)  # true 16-bit: no warning
        assert ombrel.grid_map(wide, bits=8)["main_grid"] == ombrel.grid_map(decoded)["main_grid"]
    for bits, array, message in ((8, wide * 2, "at most 255"), (7, wide, "bits 8 or 16"),
                                 (16, decoded, "dtype uint16")):
        with pytest.raises(ValueError, match=message):
            ombrel.analyse(array, bits=bits)


def test_bgr_arrays(decoded):
    bgr = np.ascontiguousarray(decoded[..., ::-1])  # as cv2.imread gives it
    assert ombrel.analyse(bgr, channel_order="BGR") == ombrel.analyse(decoded)
    assert ombrel.analyse(bgr, history=True, channel_order="BGR") == ombrel.analyse(
        decoded, history=True)
    assert ombrel.analyse(bgr.astype(np.uint16) * 257, channel_order="BGR") == ombrel.analyse(
        decoded)
    assert ombrel.analyse(bgr) != ombrel.analyse(decoded)
    grey = decoded[..., 1].copy()
    assert ombrel.analyse(grey, channel_order="BGR") == ombrel.analyse(grey)
    with pytest.raises(ValueError, match="channel_order"):
        ombrel.analyse(decoded, channel_order="GRB")


def test_pillow_images(tmp_path, decoded):
    rgba = np.dstack([decoded, np.full(decoded.shape[:2], 200, np.uint8)])
    grey = decoded[..., 0].copy()
    cases = [(Image.fromarray(decoded), decoded), (Image.fromarray(rgba, "RGBA"), decoded),
             (Image.fromarray(grey), grey)]
    # 16-bit PNGs open in mode I (grey); mode I;16 from an array.
    wide = decoded[..., 0].astype(np.uint16) * 257 + 3
    png = tmp_path / "wide.png"
    png.write_bytes(png_bytes(wide))
    opened = Image.open(png)
    assert opened.mode == "I"
    cases += [(opened, wide), (Image.fromarray(wide, "I;16"), wide)]
    for image, array in cases:
        assert ombrel.analyse(image) == ombrel.analyse(array), image.mode
    assert plain(ombrel.analyse(opened)) == plain(ombrel.analyse_file(png))
    assert ombrel.grid_map(Image.fromarray(decoded))["main_grid"] == ombrel.grid_map(
        decoded)["main_grid"]
    with pytest.raises(TypeError, match="convert"):
        ombrel.analyse(Image.fromarray(decoded).convert("P"))
