"""One call of the package, for counting its instructions under callgrind
(bench/python_instructions.sh): the addresses of bench/python_bench.py's
first set, then the call named, or nothing ("none") or a bare loop over
the addresses ("loop") as the baselines subtracted."""
import os
import sys

import numpy
import pandas  # noqa: F401  imported by every run alike (categorical needs it)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from python_bench import sample_addresses  # noqa: E402

import vorlaxen  # noqa: E402


def main():
    db_path, csv_dir, call, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    addresses = sample_addresses(csv_dir, count)
    texts = numpy.array(addresses)
    db = vorlaxen.Database(db_path, "cache")
    lookup = db.lookup
    # Everything made once in the process is made before the call.
    db.lookup_many(texts[:100], ["country_short"], categorical=True)
    lookup(addresses[0])
    if call == "lookup":
        for a in addresses:
            lookup(a)
    elif call == "list":
        db.lookup_many(addresses, ["country_short"])
    elif call == "numpy":
        db.lookup_many(texts, ["country_short"])
    elif call == "categorical":
        db.lookup_many(texts, ["country_short"], categorical=True)
    elif call == "loop":
        for a in addresses:
            pass
    elif call != "none":
        raise SystemExit(f"unknown call {call}")


main()
