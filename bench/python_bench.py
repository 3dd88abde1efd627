"""The Python package against its peer, Python's maxminddb (the C reader of
Debian's python3-maxminddb), on the real country set and its MMDB twin, in
one run: ratios of lookups per second, never timings alone.

    /usr/bin/python3 bench/python_bench.py DB MMDB CSV_DIR [--rows N] [--dask-rows N] [--workers N]

bench/python.sh fetches the data, builds DB and the package, and runs this.
The addresses: a random row of the CSV pair for each (85% IPv4, 15% IPv6),
a random address inside it; then, for one core, random IPv4 addresses over
the whole space; the same addresses for both readers.
"""
import argparse
import csv
import ipaddress
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

import maxminddb
import numpy

import vorlaxen


def sample_addresses(csv_dir, count, seed=1):
    rng = random.Random(seed)
    out = []
    for name, share in (("geolite2-country-ipv4.csv", 0.85), ("geolite2-country-ipv6.csv", 0.15)):
        with open(os.path.join(csv_dir, name), newline="") as f:
            rows = [(int(ipaddress.ip_address(a)), int(ipaddress.ip_address(b))) for a, b, _ in csv.reader(f)]
        make = ipaddress.IPv4Address if "ipv4" in name else ipaddress.IPv6Address
        for _ in range(int(count * share)):
            first, last = rows[rng.randrange(len(rows))]
            out.append(str(make(rng.randint(first, last))))
    rng.shuffle(out)
    return out


def uniform_addresses(count, seed=2):
    """Random IPv4 addresses over the whole space: most fall in a few large
    ranges, so that the searches' rows stay in the caches."""
    rng = random.Random(seed)
    return [str(ipaddress.IPv4Address(rng.getrandbits(32))) for _ in range(count)]


def best_rate(call, items, repeats):
    """Items per second: the best of repeats runs."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return items / min(times)


def processor():
    info = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    keep = ("Model name", "CPU(s):", "L1d", "L2", "L3", "Thread(s) per core")
    return [line.strip() for line in info.splitlines() if line.strip().startswith(keep)]


def one_core(db_path, mmdb_path, addresses, repeats):
    reader = maxminddb.open_database(mmdb_path, maxminddb.MODE_MMAP_EXT)
    get = reader.get
    texts = numpy.array(addresses)
    rows = []
    peer = best_rate(lambda: [get(a) for a in addresses], len(addresses), repeats)
    rows.append(("maxminddb get, one call per address", peer, 1.0))
    for mode in ("cache", "shared", "file"):
        with vorlaxen.Database(db_path, mode) as db:
            lookup = db.lookup
            # File I/O reads the file for each address: a tenth of them.
            part = addresses if mode != "file" else addresses[: len(addresses) // 10]
            per_call = best_rate(lambda: [lookup(a) for a in part], len(part), repeats)
            rows.append((f"{mode}: lookup, one call per address", per_call, per_call / peer))
            if mode == "file":
                continue
            many_list = best_rate(lambda: db.lookup_many(addresses, ["country_short"]), len(addresses), repeats)
            rows.append((f"{mode}: lookup_many, a list of str", many_list, many_list / peer))
            many_texts = best_rate(lambda: db.lookup_many(texts, ["country_short"]), len(addresses), repeats)
            rows.append((f"{mode}: lookup_many, a numpy array of texts (U)", many_texts, many_texts / peer))
            categorical = best_rate(
                lambda: db.lookup_many(texts, ["country_short"], categorical=True), len(addresses), repeats
            )
            rows.append((f"{mode}: lookup_many, numpy texts, categorical", categorical, categorical / peer))
    reader.close()
    return rows


def threads(db_path, addresses, count, repeats):
    """Lookups per second of count threads on one Database, each with its
    own slices of a numpy array of texts, against one thread."""
    texts = numpy.array(addresses)
    chunks = numpy.array_split(texts, 64)
    with vorlaxen.Database(db_path, "cache") as db:

        def run(n):
            parts = [chunks[i::n] for i in range(n)]

            def work(mine):
                for chunk in mine:
                    db.lookup_many(chunk, ["country_short"])

            def all_threads():
                ts = [threading.Thread(target=work, args=(p,)) for p in parts]
                for t in ts:
                    t.start()
                for t in ts:
                    t.join()

            return best_rate(all_threads, len(texts), repeats)

        one = run(1)
        many = run(count)
    return one, many


def _peer_partition(part, path, run):
    import maxminddb as peer

    cache = _peer_partition.__dict__.setdefault("readers", {})
    reader = cache.get(path)
    if reader is None:
        reader = cache[path] = peer.open_database(path, peer.MODE_MMAP_EXT)
    get = reader.get
    codes = []
    for a in part["ip"]:
        record = get(a)
        country = record.get("country_code") if record else None
        codes.append(country)
    return part.assign(country_short=codes)


def dask(db_path, mmdb_path, addresses, workers, rows, repeats):
    import dask.dataframe as dd
    import distributed
    import pandas

    import vorlaxen.dask

    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=50)
    client = distributed.Client(cluster)
    try:
        reps = rows // len(addresses) + 1
        column = (addresses * reps)[:rows]
        partitions = workers * 8
        # Lines of a web server's log: the address among the fields of a request.
        rng = numpy.random.default_rng(3)
        frame = pandas.DataFrame({
            "time": 1767225600 + numpy.arange(rows) // 1000,
            "ip": column,
            "method": numpy.where(rng.random(rows) < 0.9, "GET", "POST"),
            "path": [f"/item/{k}" for k in rng.integers(0, 100000, size=rows)],
            "status": rng.choice([200, 200, 200, 304, 404], size=rows),
            "bytes": rng.integers(200, 50000, size=rows),
            "agent": rng.choice(["Mozilla/5.0 (X11; Linux x86_64)", "curl/7.88.1", "python-requests/2.28"], size=rows),
        })
        df = dd.from_pandas(frame, npartitions=partitions).persist()
        distributed.wait(df)
        shipped = vorlaxen.dask.DatabaseFile(db_path)
        client.register_worker_plugin(shipped)
        meta = df._meta.assign(country_short=pandas.Series([], dtype=object))

        def forget(out):
            client.cancel(out)
            time.sleep(0.5)

        # Each run with a key of its own, so that none is served from a result
        # the cluster still holds.
        def timed(make):
            best = None
            for run in range(repeats):
                start = time.perf_counter()
                out = make(run).persist()
                distributed.wait(out)
                elapsed = time.perf_counter() - start
                forget(out)
                del out
                best = elapsed if best is None else min(best, elapsed)
            return rows / best

        # The first run of each opens the readers on the workers; the best counts.
        ours = timed(lambda run: vorlaxen.dask.enrich(df, "ip", "country_short", database=shipped, prefix=f"r{run}_"))
        peer = timed(lambda run: df.map_partitions(_peer_partition, mmdb_path, run, meta=meta))

        folder = tempfile.mkdtemp()
        try:
            files = max(workers * 2, 1)
            per = rows // files
            for i in range(files):
                frame.iloc[i * per : (i + 1) * per].to_csv(os.path.join(folder, f"part-{i}.csv"), index=False)
            pattern = os.path.join(folder, "part-*.csv")
            csv_rows = per * files

            runs = iter(range(1_000_000))

            def from_csv(enrich, repeats):
                best = None
                for _ in range(repeats):
                    run = next(runs)
                    start = time.perf_counter()
                    table = dd.read_csv(pattern, blocksize=None)
                    if enrich:
                        table = vorlaxen.dask.enrich(table, "ip", "country_short", database=shipped,
                                                     prefix=f"r{run}_")
                    out = table.persist()
                    distributed.wait(out)
                    elapsed = time.perf_counter() - start
                    forget(out)
                    del out
                    best = elapsed if best is None else min(best, elapsed)
                return csv_rows / best

            # Alternated, so that both meet the same state of the page cache
            # and the machine.
            ceiling = with_lookups = 0
            for _ in range(repeats):
                ceiling = max(ceiling, from_csv(False, 1))
                with_lookups = max(with_lookups, from_csv(True, 1))
        finally:
            for name in os.listdir(folder):
                os.unlink(os.path.join(folder, name))
            os.rmdir(folder)
    finally:
        client.close()
        cluster.close()
    return ours, peer, ceiling, with_lookups


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("db")
    parser.add_argument("mmdb")
    parser.add_argument("csv_dir")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--dask-rows", type=int, default=16_000_000)
    parser.add_argument("--no-dask", action="store_true")
    parser.add_argument("--rows-only", action="store_true", help="no run on uniform random IPv4 addresses")
    args = parser.parse_args()

    print("command: " + " ".join([os.path.basename(sys.executable)] + sys.argv))
    for line in processor():
        print("processor: " + line)
    addresses = sample_addresses(args.csv_dir, args.rows)
    sets = [("a random address of a random row (85% IPv4, 15% IPv6)", addresses)]
    if not args.rows_only:
        sets.append(("random IPv4 addresses over the whole space", uniform_addresses(args.rows)))
    for description, chosen in sets:
        print()
        print(f"addresses: {len(chosen)}, {description}")
        print(f"{'one core':58} {'M lookups/s':>12} {'x maxminddb':>12}")
        for name, rate, ratio in one_core(args.db, args.mmdb, chosen, args.repeats):
            print(f"{name:58} {rate / 1e6:12.2f} {ratio:12.2f}")
    print()
    print(f"threads and Dask: the addresses of the first set ({sets[0][0]})")
    one, many = threads(args.db, addresses, args.threads, args.repeats)
    print(f"threads, lookup_many on numpy texts, cache memory: 1 thread {one / 1e6:.2f} M/s, "
          f"{args.threads} threads {many / 1e6:.2f} M/s: {many / one:.2f}x one thread")
    if not args.no_dask:
        ours, peer, ceiling, with_lookups = dask(args.db, args.mmdb, addresses, args.workers, args.dask_rows,
                                                 args.repeats)
        print()
        print(f"Dask, {args.workers} worker processes, {args.dask_rows} rows:")
        print(f"  persisted partitions: vorlaxen.dask.enrich {ours / 1e6:.2f} M rows/s, maxminddb "
              f"{peer / 1e6:.2f} M rows/s: {ours / peer:.2f}x the peer")
        print(f"  from CSV: read_csv alone {ceiling / 1e6:.2f} M rows/s, with enrich {with_lookups / 1e6:.2f} "
              f"M rows/s: {100 * with_lookups / ceiling:.0f}% of the ceiling")


if __name__ == "__main__":
    main()
