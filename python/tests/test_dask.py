"""Dask distributed: a LocalCluster of worker processes on loopback enriches
a million addresses; every answer is compared with single lookups. The file
is shipped by the worker plugin, opened once per worker process, and shared
memory holds one copy for all the workers of the machine."""
import os
import signal
import time

import numpy
import pandas
import pytest

import vorlaxen
import vorlaxen.dask

import dask.dataframe as dask_dataframe
import distributed

WORKERS = 3
ROWS = 1_000_000


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=WORKERS, threads_per_worker=2, processes=True, host="127.0.0.1", dashboard_address=None,
        protocol="tcp", silence_logs=50,
    )
    c = distributed.Client(cluster)
    pids = list(c.run(os.getpid).values())
    nannies = [n.process.process.pid for n in cluster.workers.values() if getattr(n, "process", None)]
    yield c
    c.close()
    cluster.close()
    # Every process the cluster started is gone, or is stopped by its id.
    left = []
    for pid in pids + nannies:
        for _ in range(50):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        else:
            left.append(pid)
            os.kill(pid, signal.SIGKILL)
    assert left == []


def addresses(count, seed):
    rng = numpy.random.default_rng(seed)
    numbers = rng.integers(0, 2**32, size=count, dtype=numpy.uint64)
    texts = [f"{n >> 24}.{(n >> 16) & 255}.{(n >> 8) & 255}.{n & 255}" for n in numbers.tolist()]
    # Some IPv6, some no address at all.
    for i in range(0, count, 97):
        texts[i] = "2001:%x::%x" % (int(numbers[i]) & 0xFFFF, i)
    for i in range(5, count, 1009):
        texts[i] = "not an address"
    return texts


def test_enrich_a_million(client, fixtures):
    path = os.environ.get("VORLAXEN_REAL_DB") or os.path.join(fixtures, "main.bin")
    texts = addresses(ROWS, 7)
    frame = pandas.DataFrame({"ip": texts, "n": numpy.arange(ROWS)})
    df = dask_dataframe.from_pandas(frame, npartitions=24)
    shipped = vorlaxen.dask.DatabaseFile(path)
    client.register_worker_plugin(shipped)
    out = vorlaxen.dask.enrich(df, "ip", ["country_short", "is_proxy"], database=shipped, mode="shared",
                               prefix="geo_")
    assert list(out.columns) == ["ip", "n", "geo_country_short", "geo_is_proxy"]
    got = out.compute()
    assert list(got["n"]) == list(range(ROWS))

    with vorlaxen.Database(path) as db:
        want_country = []
        want_status = []
        for text in texts:
            try:
                record = db.lookup(text)
            except ValueError:
                record = None
            want_country.append(None if record is None else record["country_short"])
            want_status.append(-1 if record is None else record["is_proxy"])
    assert list(got["geo_country_short"]) == want_country
    assert list(got["geo_is_proxy"]) == want_status
    assert got["geo_is_proxy"].dtype == numpy.int8

    # Categoricals, and a path present on every worker, in cache memory.
    cats = vorlaxen.dask.enrich(df.partitions[:3], "ip", "country_short", database=path, mode="cache",
                                categorical=True).compute()
    n = len(cats)
    assert [None if isinstance(v, float) else v for v in cats["country_short"]] == want_country[:n]

    # Each worker process opened the shipped file once (and the given path
    # once), whatever the number of partitions; all share one area.
    opened = client.run(lambda: vorlaxen.dask.opened)
    assert all(count <= 2 for count in opened.values()), opened
    areas = client.run(
        lambda: sorted({db.metadata()["area"] for (p, m), db in vorlaxen.dask._open.items() if m == 2})
    )
    assert len({tuple(a) for a in areas.values()}) == 1, areas
    (area,) = next(iter(areas.values()))
    assert os.path.exists("/dev/shm/" + area.lstrip("/"))
    paths = client.run(lambda: sorted(p for (p, m) in vorlaxen.dask._open if m == 2))
    assert len({tuple(p) for p in paths.values()}) == 1


def test_unshipped_file_is_named(client, fixtures):
    frame = pandas.DataFrame({"ip": ["1.2.3.4"]})
    df = dask_dataframe.from_pandas(frame, npartitions=1)
    never = vorlaxen.dask.DatabaseFile(os.path.join(fixtures, "type3.bin"))
    with pytest.raises(FileNotFoundError, match="was not shipped"):
        vorlaxen.dask.enrich(df, "ip", "city", database=never).compute()
    with pytest.raises(ValueError):
        vorlaxen.dask.enrich(df, "ip", "town", database=never)
