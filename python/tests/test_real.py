"""A differential on the real country set: every answer of the package (one
at a time, in batches, from texts, numbers and packed bytes, in every mode)
against vorlaxen-lookup's for the same addresses: range edges, addresses
inside ranges and between them, IPv4 in IPv6 forms, and texts that are no
address."""
import csv
import ipaddress
import json
import os
import random
import subprocess

import numpy
import pytest

import vorlaxen

from conftest import required


@pytest.fixture(scope="module")
def real():
    path = required("VORLAXEN_REAL_DB")
    tool = required("VORLAXEN_LOOKUP")
    folder = required("VORLAXEN_REAL_CSV")
    rng = random.Random(20260617)
    addresses = []
    for family, name in ((4, "geolite2-country-ipv4.csv"), (6, "geolite2-country-ipv6.csv")):
        with open(os.path.join(folder, name), newline="") as f:
            rows = list(csv.reader(f))
        top = (1 << (32 if family == 4 else 128)) - 1
        for first, last, _ in rng.sample(rows, 8000):
            a, b = int(ipaddress.ip_address(first)), int(ipaddress.ip_address(last))
            for n in {a, b, max(a - 1, 0), min(b + 1, top), rng.randint(a, b)}:
                addresses.append(str(ipaddress.ip_address(n)) if family == 4 else str(ipaddress.IPv6Address(n)))
    addresses += [str(ipaddress.IPv4Address(rng.getrandbits(32))) for _ in range(30000)]
    addresses += [str(ipaddress.IPv6Address(rng.getrandbits(128))) for _ in range(5000)]
    v4 = [a for a in addresses if "." in a and ":" not in a]
    addresses += ["::ffff:" + a for a in rng.sample(v4, 5000)]
    addresses += ["2002:%02x%02x:%02x%02x::1" % tuple(int(p) for p in a.split(".")) for a in rng.sample(v4, 2000)]
    addresses += ["1.2.3", "1.2.3.256", "::g", "", "1.2.3.4 ", "01.2.3.4", "2001:db8:::1"]
    rng.shuffle(addresses)
    run = subprocess.run([tool, "--json", "--network", path], input="\n".join(addresses) + "\n",
                         capture_output=True, text=True)
    # 3: some texts were no address (the list has a few); they are answered as errors.
    assert run.returncode == 3, run.stderr
    out = run.stdout.splitlines()
    # Empty lines are skipped by the tool.
    reference = [json.loads(line) for line in out]
    asked = [a for a in addresses if a != ""]
    assert [r["address"] for r in reference] == asked
    return path, asked, reference


def test_single_lookups(real, mode):
    path, addresses, reference = real
    if mode != "cache":
        # File I/O and shared memory on every fifth address: the same reads.
        addresses, reference = addresses[::5], reference[::5]
    with vorlaxen.Database(path, mode) as db:
        for address, want in zip(addresses, reference):
            if "error" in want:
                with pytest.raises(ValueError):
                    db.lookup(address)
                continue
            if want.get("found") is False:
                assert db.lookup(address) is None
                continue
            got = db.lookup(address)
            assert got is not None, address
            for field in vorlaxen.FIELDS:
                assert got.get(field, "NOT SUPPORTED") == want[field], (address, field)
            assert db.network(address) == want["network"], address
            assert db.is_proxy(address) == want["is_proxy"], address


def test_batches(real, mode):
    path, addresses, reference = real
    fields = ["country_short", "country_long", "is_proxy"]
    expected = {
        f: [(-1 if f == "is_proxy" else None) if "error" in r or r.get("found") is False else r[f] for r in reference]
        for f in fields
    }
    with vorlaxen.Database(path, mode) as db:
        for given in (addresses, numpy.array(addresses), numpy.array(addresses, dtype="S"),
                      numpy.array(addresses, dtype=object)):
            got = db.lookup_many(given, fields)
            for f in fields:
                assert list(got[f]) == expected[f], (type(given), f)
            cats = db.lookup_many(given, ["country_short"], categorical=True)["country_short"]
            assert [None if isinstance(v, float) else v for v in cats] == expected["country_short"]
        # Numbers and packed bytes, never written as text.
        valid = [i for i, r in enumerate(reference) if "error" not in r]
        ips = [ipaddress.ip_address(addresses[i]) for i in valid]
        got = db.lookup_many([ip.packed for ip in ips], fields)
        for f in fields:
            assert list(got[f]) == [expected[f][i] for i in valid], f
        four = [(i, ip) for i, ip in zip(valid, ips) if ip.version == 4]
        got = db.lookup_many(numpy.array([int(ip) for _, ip in four], dtype=numpy.uint32), fields)
        for f in fields:
            assert list(got[f]) == [expected[f][i] for i, _ in four], f
