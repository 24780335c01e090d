"""ombrel.dask on a LocalCluster of two worker processes on the loopback interface: the bag
and the frame hold the records of ombrel.scan, in order, with the fixed schema as meta."""

import pytest
from distributed import Client, LocalCluster

import ombrel
import ombrel.dask
from conftest import jpeg_bytes, png_bytes, ppm_bytes


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as c:
        yield c


@pytest.fixture()
def paths(tmp_path, images):
    out = []
    for i, rgb in enumerate(images):
        out.append(tmp_path / f"{i}.png")
        out[-1].write_bytes(png_bytes(rgb))
        out.append(tmp_path / f"{i}.jpg")
        out[-1].write_bytes(jpeg_bytes(rgb, 60 + 4 * i))
    (tmp_path / "cut.ppm").write_bytes(ppm_bytes(images[0])[:-5])
    return out[:5] + [tmp_path / "missing.ppm", tmp_path / "cut.ppm"] + out[5:]


@pytest.mark.parametrize("history", [False, True])
def test_the_bag_and_frame_hold_the_scans_records(client, paths, history):
    expected = [r.as_dict() for r in ombrel.scan(paths, history=history)]
    bag = ombrel.dask.scan_bag(paths, history=history, batch=3, jobs=2)
    assert bag.npartitions == 6
    assert bag.compute() == expected
    frame = ombrel.dask.scan_frame(paths, history=history, batch=4, jobs=2)
    schema = ombrel.frame_schema(history)
    assert [str(t) for t in frame.dtypes] == list(schema.values())  # the meta, before running
    result = frame.compute()
    assert list(result.columns) == list(schema)
    assert [str(t) for t in result.dtypes] == list(schema.values())
    assert result.reset_index(drop=True).equals(ombrel.to_frame(expected_records(paths, history)))
    assert frame[frame.verdict == "YES"].path.compute().tolist() == [
        r["path"] for r in expected if r["verdict"] == "YES"]


def expected_records(paths, history):
    return list(ombrel.scan(paths, history=history))


def test_empty_and_bad_batches(client):
    assert ombrel.dask.scan_bag([]).compute() == []
    assert len(ombrel.dask.scan_frame([]).compute()) == 0
    with pytest.raises(ValueError, match="batch"):
        ombrel.dask.scan_bag(["a.png"], batch=0)
