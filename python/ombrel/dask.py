"""Scans as Dask collections: a bag of record dicts, or a dask.dataframe of the fixed schema of
:func:`ombrel.to_frame`. Each partition is one batch of paths, analysed by :func:`ombrel.scan`
on the threads of the worker that runs it; every worker must see the files under the same
paths (a shared mount, say).

    import ombrel.dask
    frame = ombrel.dask.scan_frame(paths, batch=512)     # lazy; its meta is the schema
    frame[frame.verdict == "YES"].path.compute()

Parquet needs pyarrow, which Debian 12 does not package: write ``frame.to_csv(...)``, or
``frame.compute()`` as a pandas DataFrame, instead.
"""

import typing
from typing import Any, Optional

import ombrel

# Files per partition by default: enough that a task's cost (tens of milliseconds on a
# cluster) is small beside its files' analysis (a few hundred microseconds each), few enough
# that a collection of thousands of files spreads over many workers.
DEFAULT_BATCH = 256


def _records(paths: typing.Sequence[Any], history: bool, jobs: Optional[int]) -> "list[dict[str, Any]]":
    """A partition's records: the dicts of its paths' records, in order."""
    return [record.as_dict() for record in ombrel.scan(list(paths), jobs, history)]


def _frame(paths: typing.Sequence[Any], history: bool, jobs: Optional[int]) -> Any:
    """A partition as a pandas DataFrame of the fixed schema."""
    return ombrel.to_frame(ombrel.scan(list(paths), jobs, history), history=history)


def _batches(paths: typing.Sequence[Any], batch: int) -> "list[list[Any]]":
    if batch < 1:
        raise ValueError(f"expected batch of at least 1, got {batch}")
    paths = list(paths)
    return [paths[i:i + batch] for i in range(0, len(paths), batch)]


def scan_bag(
    paths: typing.Sequence[Any], history: bool = False, batch: int = DEFAULT_BATCH,
    jobs: Optional[int] = None,
) -> Any:
    """A dask.bag of the records' dicts, one partition per batch of paths, in input order.

    Parameters
    ----------
    paths : sequence of str, bytes or os.PathLike
        Files and directories, as :func:`ombrel.scan` takes them (directories are walked by
        the worker that scans them).
    history : bool, default False
        Add the compression-history fields.
    batch : int, default 256
        Paths per partition.
    jobs : int, optional
        Threads of each partition's scan; default the worker's CPUs.

    Returns
    -------
    dask.bag.Bag
        Dicts with every field of ombrel.FIELDS (ombrel.HISTORY_FIELDS with the history).

    Examples
    --------
    >>> bag = ombrel.dask.scan_bag(paths, batch=128)  # doctest: +SKIP
    >>> bag.filter(lambda r: r["verdict"] == "YES").pluck("path").compute()  # doctest: +SKIP
    """
    import dask.bag

    batches = _batches(paths, batch)
    if not batches:
        return dask.bag.from_sequence([], npartitions=1)
    return dask.bag.from_sequence(batches, npartitions=len(batches)).map_partitions(
        lambda parts: [r for part in parts for r in _records(part, history, jobs)])


def scan_frame(
    paths: typing.Sequence[Any], history: bool = False, batch: int = DEFAULT_BATCH,
    jobs: Optional[int] = None,
) -> Any:
    """A dask.dataframe of the records, whose meta is the fixed schema of ombrel.to_frame.

    Parameters
    ----------
    paths, history, batch, jobs
        As :func:`scan_bag` takes them.

    Returns
    -------
    dask.dataframe.DataFrame
        One partition per batch, in input order; columns and dtypes those of
        ``ombrel.frame_schema(history)``, the same in every partition, error rows included.

    Examples
    --------
    >>> frame = ombrel.dask.scan_frame(paths)  # doctest: +SKIP
    >>> frame.groupby("verdict").size().compute()  # doctest: +SKIP
    """
    import dask.dataframe

    meta = ombrel.to_frame([], history=history)
    batches = _batches(paths, batch)
    if not batches:
        return dask.dataframe.from_pandas(meta, npartitions=1)
    return dask.dataframe.from_map(_frame, batches, history=history, jobs=jobs, meta=meta,
                                   label="ombrel-scan", enforce_metadata=True)
