"""Records as pandas and plain Python take them: a mapping of their fields, a DataFrame of one
schema whatever the mix of formats and errors, and functions that pickle and have signatures."""

import collections.abc
import inspect
import pickle

import numpy as np
import pandas as pd
import pytest

import ombrel
from conftest import jpeg_bytes, png_bytes


@pytest.fixture()
def mixed(tmp_path, images):
    """A PNG, a JPEG file and a missing file."""
    png = tmp_path / "a.png"
    png.write_bytes(png_bytes(images[5]))
    jpeg = tmp_path / "b.jpg"
    jpeg.write_bytes(jpeg_bytes(images[0], 75))
    return [png, jpeg, tmp_path / "missing.ppm"]


def test_a_record_is_a_mapping_of_its_fields(mixed):
    record = ombrel.analyse_file(mixed[1])
    assert isinstance(record, collections.abc.Mapping)
    assert dict(record) == record.as_dict() and list(record) == list(ombrel.FIELDS)
    assert record["verdict"] == record.verdict and record.get("jpeg_quality") == 75
    assert len(record) == len(ombrel.FIELDS) and "score" in record and "nothing" not in record
    assert record.get("nothing", 5) == 5
    with pytest.raises(KeyError):
        record["nothing"]
    assert list(record.items()) == list(record.as_dict().items())


@pytest.mark.parametrize("history", [False, True])
def test_to_frame_has_one_schema_for_every_mix_of_records(mixed, history):
    records = list(ombrel.scan(mixed, history=history))
    schema = ombrel.frame_schema(history)
    assert tuple(schema) == (ombrel.HISTORY_FIELDS if history else ombrel.FIELDS)
    frames = [ombrel.to_frame(records), ombrel.to_frame(records[2:], history=history),
              ombrel.to_frame(records[:1]), ombrel.to_frame([], history=history)]
    for frame in frames:
        assert list(frame.columns) == list(schema)
        assert [str(t) for t in frame.dtypes] == list(schema.values())
    frame = frames[0]
    assert frame["width"].dtype == "Int64" and frame["width"].isna().tolist() == [False,
                                                                                  False, True]
    assert frame["width"].tolist()[:2] == [records[0].width, records[1].width]
    assert frame["jpeg_quality"].tolist()[1] == 75
    assert frame["error"].tolist()[2] == records[2].error
    assert frame["jpeg_luma_steps"].tolist()[1] == records[1].jpeg_luma_steps
    # Frames of parts concatenate without a change of type (as Dask's partitions do).
    parts = pd.concat([ombrel.to_frame(records[:1]), ombrel.to_frame(records[1:], history)])
    assert [str(t) for t in parts.dtypes] == list(schema.values())


def test_pandas_takes_records_as_dicts(mixed):
    records = list(ombrel.scan(mixed))
    for frame in (pd.DataFrame.from_records(records), pd.DataFrame(records)):
        assert sorted(frame.columns) == sorted(ombrel.FIELDS)
        assert frame.loc[1, "jpeg_quality"] == 75 and frame.loc[2, "error"] == records[2].error


def test_the_functions_pickle_and_have_signatures():
    for function in (ombrel.analyse, ombrel.analyse_file, ombrel.scan, ombrel.grid_map,
                     ombrel.to_frame):
        assert pickle.loads(pickle.dumps(function)) is function
        assert inspect.signature(function).parameters
        assert "Parameters\n    ----------" in function.__doc__, function
    assert list(inspect.signature(ombrel.scan).parameters) == ["paths", "jobs", "history",
                                                              "hidden", "all", "ext"]
    assert pickle.loads(pickle.dumps(ombrel.analyse(np.zeros((8, 8, 3), np.uint8)))).verdict
