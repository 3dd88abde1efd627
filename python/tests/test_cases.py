"""The table every binding shares (tests/cases/lookups.json), in every mode,
through every way an address can be given."""
import ipaddress
import json
import os

import numpy
import pandas
import pytest

import vorlaxen

PHRASES = {
    "invalid_address": "is not an IP address",
    "ipv6_missing": "is an IPv6 address and the database holds no IPv6 ranges",
}


def by_fixture(cases):
    grouped = {}
    for case in cases:
        grouped.setdefault(case["fixture"], []).append(case)
    return grouped


def other_forms(address):
    """The same address as ipaddress object, packed bytes and (IPv4) number;
    none for a text ipaddress does not take."""
    try:
        ip = ipaddress.ip_address(address)
    except ValueError:
        return []
    forms = [ip, ip.packed, bytearray(ip.packed)]
    if ip.version == 4:
        forms.append(int(ip))
    return forms


def test_single_lookups(fixtures, cases, mode):
    checked = 0
    for fixture, group in by_fixture(cases).items():
        path = os.path.join(fixtures, fixture)
        opening = [c for c in group if "open_error" in c]
        if opening:
            with pytest.raises(vorlaxen.InvalidDatabaseError) as e:
                vorlaxen.Database(path, mode)
            assert opening[0]["open_error"] in str(e.value), fixture
            assert isinstance(e.value, vorlaxen.Error) and isinstance(e.value, RuntimeError)
            checked += len(opening)
            continue
        with vorlaxen.Database(path, mode) as db:
            for case in group:
                address = case["address"]
                where = f"{fixture} {address!r} in {mode}"
                checked += 1
                if "error" in case:
                    for call in (db.lookup, db.is_proxy, db.network):
                        with pytest.raises(ValueError) as e:
                            call(address)
                        message = str(e.value)
                        assert message.startswith('"') and message.endswith('" ' + PHRASES[case["error"]]), where
                    continue
                expect = case["expect"]
                got = db.lookup(address)
                # The fields in the order the table has them, is_proxy last.
                assert (None if got is None else list(got.items())) == (
                    None if expect is None else list(expect.items())
                ), where
                assert db.is_proxy(address) == (-1 if expect is None else expect["is_proxy"]), where
                assert db.network(address) == (None if expect is None else case.get("network", db.network(address))), where
                for form in other_forms(address):
                    assert db.lookup(form) == expect, f"{where} as {form!r}"
                    assert db.is_proxy(form) == (-1 if expect is None else expect["is_proxy"]), where
                    if expect is not None and "network" in case:
                        assert db.network(form) == case["network"], f"{where} as {form!r}"
    assert checked == len(cases)


def test_ipv6_missing_for_packed_forms(fixtures, mode):
    with vorlaxen.Database(os.path.join(fixtures, "ipv4-only.bin"), mode) as db:
        for form in (ipaddress.ip_address("2001:db8::1"), ipaddress.ip_address("2001:db8::1").packed):
            with pytest.raises(ValueError, match=r'^"2001:db8::1" is an IPv6 address and the database holds no IPv6'):
                db.lookup(form)
        # A mapped address in its packed form is the IPv4 address it carries.
        assert db.lookup(ipaddress.ip_address("::ffff:1.2.3.4").packed)["city"] == "Brisbane"


def expected_column(group, field):
    column = []
    for case in group:
        expect = case.get("expect")
        if field == "is_proxy":
            column.append(-1 if expect is None else expect["is_proxy"])
        else:
            column.append(None if expect is None else expect.get(field))
    return column


def batch_forms(addresses):
    """Every input lookup_many takes, with the texts each can hold."""
    forms = {
        "list": (list(addresses), list(range(len(addresses)))),
        "tuple": (tuple(addresses), list(range(len(addresses)))),
        "object array": (numpy.array(addresses, dtype=object), list(range(len(addresses)))),
        "Series": (pandas.Series(addresses, index=[f"r{i}" for i in range(len(addresses))]), list(range(len(addresses)))),
    }
    # numpy's fixed-width texts cannot end in NUL characters, and pandas'
    # categories take texts that differ after a NUL for one.
    keep = [i for i, a in enumerate(addresses) if "\0" not in a]
    forms["categorical Series"] = (pandas.Series([addresses[i] for i in keep], dtype="category"), keep)
    forms["U array"] = (numpy.array([addresses[i] for i in keep]), keep)
    ascii_kept = [i for i in keep if addresses[i].isascii()]
    forms["S array"] = (numpy.array([addresses[i].encode() for i in ascii_kept]), ascii_kept)
    return forms


def test_lookup_many(fixtures, cases, mode):
    for fixture, group in by_fixture(cases).items():
        if "open_error" in group[0]:
            continue
        with vorlaxen.Database(os.path.join(fixtures, fixture), mode) as db:
            addresses = [c["address"] for c in group]
            for name, (given, kept) in batch_forms(addresses).items():
                chosen = [group[i] for i in kept]
                got = db.lookup_many(given, list(vorlaxen.FIELDS))
                if isinstance(given, pandas.Series):
                    assert isinstance(got, pandas.DataFrame) and list(got.index) == list(given.index)
                    assert list(got.columns) == list(vorlaxen.FIELDS)
                for field in vorlaxen.FIELDS:
                    values = got[field]
                    if field == "is_proxy":
                        assert numpy.asarray(values).dtype == numpy.int8
                    values = [None if v is None or (isinstance(v, float) and v != v) else v for v in list(values)]
                    assert values == expected_column(chosen, field), f"{fixture} {name} {field} in {mode}"
                cats = db.lookup_many(given, ["country_short", "city", "is_proxy"], categorical=True)
                for field in ("country_short", "city"):
                    values = cats[field]
                    if isinstance(values, pandas.Series):
                        values = values.array
                    assert isinstance(values, pandas.Categorical)
                    assert [None if isinstance(v, float) else v for v in values] == expected_column(chosen, field)
                    assert len(set(values.categories)) == len(values.categories)


def test_lookup_many_binary_forms(fixtures, cases, mode):
    """Packed bytes, ipaddress objects and IPv4 numbers answer as the texts."""
    for fixture, group in by_fixture(cases).items():
        if "open_error" in group[0]:
            continue
        usable = [c for c in group if "expect" in c and other_forms(c["address"])]
        if not usable:
            continue
        ips = [ipaddress.ip_address(c["address"]) for c in usable]
        with vorlaxen.Database(os.path.join(fixtures, fixture), mode) as db:
            for given in ([ip.packed for ip in ips], ips):
                got = db.lookup_many(given, ["country_short", "is_proxy"])
                assert list(got["country_short"]) == expected_column(usable, "country_short")
                assert list(got["is_proxy"]) == expected_column(usable, "is_proxy")
            v4 = [c for c, ip in zip(usable, ips) if ip.version == 4]
            numbers = [int(ipaddress.ip_address(c["address"])) for c in v4]
            for dtype in (numpy.uint32, numpy.int64, numpy.uint64):
                got = db.lookup_many(numpy.array(numbers, dtype=dtype), ["country_short", "is_proxy"])
                assert list(got["country_short"]) == expected_column(v4, "country_short"), dtype
                assert list(got["is_proxy"]) == expected_column(v4, "is_proxy"), dtype
            got = db.lookup_many(pandas.Series(numbers, dtype="int64"), ["country_short"])
            assert list(got["country_short"]) == expected_column(v4, "country_short")
