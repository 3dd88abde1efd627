"""The Database object's contracts beyond the table: opening, modes, closing,
metadata, ranges, following the path, threads, and life without numpy."""
import ipaddress
import os
import pickle
import shutil
import subprocess
import sys
import threading
import time

import numpy
import pandas
import pytest

import vorlaxen


def fixture(fixtures, name):
    return os.path.join(fixtures, name)


@pytest.mark.parametrize(
    "mode, number",
    [("file", 0), ("cache", 1), ("shared", 2), (vorlaxen.Mode.SHARED_MEMORY, 2), (1, 1), (vorlaxen.CACHE_MEMORY, 1)],
)
def test_modes(fixtures, mode, number):
    with vorlaxen.Database(fixture(fixtures, "main.bin"), mode) as db:
        meta = db.metadata()
        assert meta["mode"] == number and db.mode == number
        assert (meta["area"] is not None) == (number == 2)
        assert meta["shared_refused"] is None


@pytest.mark.parametrize("mode, error", [("memory", ValueError), (3, ValueError), (-1, ValueError), (1.0, TypeError), (True, TypeError)])
def test_bad_modes(fixtures, mode, error):
    with pytest.raises(error):
        vorlaxen.Database(fixture(fixtures, "main.bin"), mode)


def test_opening(fixtures, tmp_path):
    main = fixture(fixtures, "main.bin")
    cases = {
        "missing.bin": "cannot open {}/missing.bin: No such file or directory",
        "inner": "cannot open {}/inner: is a directory",
        "empty.bin": "{}/empty.bin is not a sound database: the file is shorter than a database header",
        "damaged/type-200.bin": "{}/damaged/type-200.bin is not a sound database: the database type is above 10 (type 200, 12 columns)",
    }
    for name, message in cases.items():
        for mode in ("file", "cache", "shared"):
            with pytest.raises(vorlaxen.InvalidDatabaseError) as e:
                vorlaxen.Database(fixture(fixtures, name), mode)
            assert str(e.value) == message.format(fixtures)
    with pytest.raises(ValueError):
        vorlaxen.Database(main + "\0x")
    # Relative paths and path objects, made absolute without resolving links.
    link = tmp_path / "current.bin"
    link.symlink_to(main)
    os.chdir(tmp_path)
    with vorlaxen.Database("current.bin") as db:
        assert db.metadata()["path"] == str(link) and db.path == str(link)
    with vorlaxen.Database(link) as db:
        assert db.lookup("1.2.3.4")["city"] == "Brisbane"
    with vorlaxen.Database(os.fsencode(str(link))) as db:
        assert db.is_proxy("1.2.4.0") == 2


def test_closing(fixtures):
    db = vorlaxen.Database(fixture(fixtures, "main.bin"), "cache")
    lookup = db.lookup
    ranges = db.ranges(4)
    assert next(ranges)["first"] == "0.0.0.0"
    with db:
        pass
    assert db.closed
    db.close()  # closing again does nothing
    for call in (lambda: db.lookup("1.2.3.4"), lambda: lookup("1.2.3.4"), lambda: db.is_proxy("1.2.3.4"),
                 lambda: db.network("1.2.3.4"), db.metadata, lambda: db.lookup_many(["1.2.3.4"]), db.refresh,
                 lambda: db.ranges(4), lambda: next(ranges)):
        with pytest.raises(vorlaxen.Error, match="^the database is closed$"):
            call()
    with pytest.raises(vorlaxen.Error):
        with db:
            pass
    # The bound lookup keeps the native object, not the file, alive.
    lookup = vorlaxen.Database(fixture(fixtures, "main.bin")).lookup
    assert lookup("1.2.3.4")["country_short"] == "AU"
    with pytest.raises(TypeError):
        pickle.dumps(vorlaxen.Database(fixture(fixtures, "main.bin")))


def test_wrong_types_and_messages(fixtures):
    with vorlaxen.Database(fixture(fixtures, "main.bin")) as db:
        for wrong in (1.5, None, ["1.2.3.4"], object()):
            with pytest.raises(TypeError):
                db.lookup(wrong)
        for bad, message in [
            ("1.2.3.4\n", r'"1.2.3.4\x0a" is not an IP address'),
            ("a\\b", r'"a\\b" is not an IP address'),
            ("a" * 70, '"' + "a" * 64 + '..." is not an IP address'),
            (b"\x01\x02\x03", "a packed IP address is 4 or 16 bytes, not 3"),
            (2**32, "an IPv4 address number is 0 to 4294967295"),
            (-1, "an IPv4 address number is 0 to 4294967295"),
        ]:
            with pytest.raises(ValueError) as e:
                db.lookup(bad)
            assert str(e.value) == message
        with pytest.raises(ValueError, match="unknown field 'town'"):
            db.lookup_many(["1.2.3.4"], ["town"])
        with pytest.raises(TypeError):
            db.lookup_many(numpy.array([1.5, 2.5]))
        for whole in ("1.2.3.4", b"\x01\x02\x03\x04", pandas.DataFrame({"ip": ["1.2.3.4"]})):
            with pytest.raises(TypeError):
                db.lookup_many(whole)
        with pytest.raises(ValueError):
            db.lookup_many(numpy.array([["1.2.3.4"]]))
        # Elements of any other type are no address, and fail nothing.
        got = db.lookup_many(["1.2.3.4", None, 1.5, b"\x01\x02\x03\x04", 16909060], ["city", "is_proxy"])
        assert list(got["city"]) == ["Brisbane", None, None, "Brisbane", "Brisbane"]
        assert list(got["is_proxy"]) == [1, -1, -1, 1, 1]
        assert db.lookup_many([], ["city"])["city"].shape == (0,)
    # A field the type does not store: None throughout; strided arrays.
    with vorlaxen.Database(fixture(fixtures, "type1.bin")) as db:
        assert db.fields() == ("country_short", "country_long", "is_proxy")
        assert list(db.lookup_many(["1.2.3.4"], "city")["city"]) == [None]
        texts = numpy.array(["1.2.3.4", "x", "1.2.4.0", "y"])[::2]
        assert list(db.lookup_many(texts, "country_short")["country_short"]) == ["AU", "JP"]
        for kind in (object, "U", "S"):
            backwards = numpy.array(["x", "1.2.3.4", "y", "1.2.4.0"], dtype=kind)[::-2]
            assert list(db.lookup_many(backwards, "country_short")["country_short"]) == ["JP", "AU"], kind
        # Texts of every length around the widths numpy texts are read in,
        # in arrays of several widths, each text also last in its array.
        texts = ["1.2.3.4", "001.2.3.4", "::ffff:1.2.3.4", "::ffff:001.002.003.004", "0:0:0:0:0:ffff:102:304",
                 "0000:0000:0000:0000:0000:ffff:1.2.3.4", "0000:0000:0000:0000:0000:ffff:0102:0304",
                 "2001:0db8:0000:0000:0000:0000:0000:0001", "1.2.4." + "0" * 30, "1.2.4.0" + " " * 40, "1.2.4.0\u00e9"]
        texts += [t[:k] for t in texts[:3] for k in range(len(t))]
        want = [db.lookup_many([t], "country_short")["country_short"][0] for t in texts]
        for width in ("U", "U40", "U64", "U100"):
            array = numpy.array(texts, dtype=width)
            assert list(db.lookup_many(array, "country_short")["country_short"]) == want, width
            for t, w in zip(texts, want):
                assert list(db.lookup_many(numpy.array(["9.9.9.9", t], dtype=width), "country_short")["country_short"]) \
                    == [db.lookup("9.9.9.9")["country_short"], w], (width, t)
        numbers = numpy.array([[16909060, 0], [16909316, 0]], dtype=numpy.uint32)[:, 0]
        assert list(db.lookup_many(numbers, "country_short")["country_short"]) == ["AU", "JP"]
        # A list that Python code empties while it is read (an ipaddress
        # subclass's packed): the elements gone are no address.
        addresses = ["1.2.3.4"]

        class Emptying(ipaddress.IPv4Address):
            @property
            def packed(self):
                addresses.clear()
                return super().packed

        addresses += [Emptying("1.2.4.0"), "1.2.4.0", "1.2.3.4"]
        assert list(db.lookup_many(addresses, "country_short")["country_short"]) == ["AU", "JP", None, None]


def _references(make):
    """The references to None and to the first element that a result holds,
    counted without assertions in between (pytest's hold None)."""
    got = make()
    first = got[0]
    nones = sys.getrefcount(None)
    firsts = sys.getrefcount(first)
    del got
    return nones - sys.getrefcount(None), firsts - sys.getrefcount(first)


def test_references(fixtures, mode):
    """Each element of a result holds a reference of its own: none lost,
    none left over once the result goes."""
    with vorlaxen.Database(fixture(fixtures, "main.bin"), mode) as db:
        texts = numpy.array(["1.2.3.4", "bad", "1.2.4.0", "1.2.3.4", "bad", "1.2.3.4"] * 1000)
        for _ in range(3):
            assert _references(lambda: db.lookup_many(texts, ["city", "is_proxy"])["city"]) == (2000, 3000)


def test_repeated_lookups(fixtures, mode):
    """The same answer many times over: equal dicts, each its own."""
    with vorlaxen.Database(fixture(fixtures, "main.bin"), mode) as db:
        for address in ["1.2.3.4", "1.2.4.0", "2001:db8:1::5", "198.51.100.7", "1.2.3.4"]:
            first = db.lookup(address)
            assert list(first) == list(db.fields())
            for _ in range(4):
                got = db.lookup(address)
                assert got == first and got is not first
                got["city"] = "elsewhere"
                got.clear()
            assert db.lookup(address) == first


def test_metadata(fixtures):
    with vorlaxen.Database(fixture(fixtures, "type0.bin"), "shared") as db:
        meta = db.metadata()
        st = os.stat(fixture(fixtures, "type0.bin"))
        assert meta["opened"] == {"device": st.st_dev, "inode": st.st_ino, "size": st.st_size,
                                  "modified": int(st.st_mtime), "changed": int(st.st_ctime)}
        assert {k: meta[k] for k in ("type", "columns", "date", "ipv4_rows", "ipv6_rows", "ipv4_indexed",
                                     "header_sound", "header_problem", "mode")} == {
            "type": 0, "columns": 1, "date": "2025-07-04", "ipv4_rows": 7, "ipv6_rows": 0, "ipv4_indexed": False,
            "header_sound": True, "header_problem": None, "mode": 2}
        assert meta["area"].startswith("/Vorlaxen_")
        assert os.path.exists("/dev/shm/" + meta["area"][1:])


def test_ranges(fixtures):
    with vorlaxen.Database(fixture(fixtures, "networks.bin")) as db:
        four = list(db.ranges(4))
        assert [(r["first"], r["last"], r["country_short"]) for r in four] == [
            ("0.0.0.0", "10.0.0.4", "-"), ("10.0.0.5", "10.0.0.5", "SA"), ("10.0.0.6", "10.0.0.200", "UA"),
            ("10.0.0.201", "255.255.255.253", "-"), ("255.255.255.254", "255.255.255.255", "TP")]
        assert list(four[1]) == ["first", "last", "country_short", "country_long", "is_proxy"]
        assert [r["first"] for r in db.ranges(6)][-1] == "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0"
        for family in (5, 0):
            with pytest.raises(ValueError):
                db.ranges(family)
    with vorlaxen.Database(fixture(fixtures, "ipv4-only.bin")) as db:
        assert list(db.ranges(6)) == []
    with vorlaxen.Database(fixture(fixtures, "many-ranges.bin"), "cache") as db:
        it = iter(db.ranges())
        assert sum(1 for _ in it) == 100000
        with pytest.raises(StopIteration):
            next(it)


def test_following_the_path(fixtures, tmp_path, mode):
    path = tmp_path / "proxy.bin"
    shutil.copy(fixture(fixtures, "main.bin"), path)
    still = vorlaxen.Database(path, mode)
    # Answers met several times before the switch are not given after it.
    for _ in range(4):
        assert still.lookup("1.2.3.4")["city"] == "Brisbane"
    db = vorlaxen.Database(path, mode, follow=1e-9)
    ranges = db.ranges(4)
    assert db.refresh() is False
    replacement = tmp_path / "new.bin"
    shutil.copy(fixture(fixtures, "other.bin"), replacement)
    os.rename(replacement, path)
    # Checked before a lookup once the interval has passed on a clock a few
    # milliseconds coarse: the newer file answers.
    time.sleep(0.02)
    assert db.lookup("1.2.3.4")["city"] == "Oevfonar"
    assert list(db.lookup_many(["1.2.3.4"], "city")["city"]) == ["Oevfonar"]
    assert still.lookup("1.2.3.4")["city"] == "Brisbane"
    assert still.refresh() is True and still.lookup("1.2.3.4")["city"] == "Oevfonar"
    # An iteration stays on the file it began on.
    assert [r["city"] for r in ranges][0] == "-"
    # A file that cannot be used leaves the object on its file.
    with open(tmp_path / "bad.bin", "wb") as f:
        f.write(b"\xff" * 64)
    os.rename(tmp_path / "bad.bin", path)
    assert still.refresh() is False and still.lookup("1.2.3.4")["city"] == "Oevfonar"
    with pytest.raises(ValueError):
        vorlaxen.Database(path, mode, follow=-1)


def test_threads(fixtures, mode):
    """Threads share one object: every answer right, and a close meanwhile
    ends their calls with Error, never a crash."""
    db = vorlaxen.Database(fixture(fixtures, "main.bin"), mode)
    texts = numpy.array(["1.2.3.4", "1.2.4.0", "2001:db8:1::5", "bad", "198.51.100.7"] * 20000)
    want = ["AU", "JP", "FR", None, "US"] * 20000
    failures = []

    def work(rounds):
        try:
            for _ in range(rounds):
                assert list(db.lookup_many(texts, "country_short")["country_short"]) == want
                assert db.lookup("1.2.4.0")["country_short"] == "JP"
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=work, args=(5,)) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []

    def until_closed():
        try:
            while True:
                db.lookup_many(texts, "country_short")
        except vorlaxen.Error as e:
            failures.append(str(e))

    threads = [threading.Thread(target=until_closed) for _ in range(3)]
    for t in threads:
        t.start()
    db.lookup_many(texts, "country_short")
    db.close()
    for t in threads:
        t.join()
    assert failures == ["the database is closed"] * 3


def test_without_numpy_and_pandas(fixtures):
    code = """
import sys
sys.modules["numpy"] = None
sys.modules["pandas"] = None
import vorlaxen
db = vorlaxen.Database(sys.argv[1])
got = db.lookup_many(["1.2.3.4", "x"], ["city", "is_proxy"])
assert got == {"city": ["Brisbane", None], "is_proxy": [1, -1]}, got
# Each element a reference of its own.
got = db.lookup_many(["1.2.3.4", "x", "1.2.3.4", "x", "x"], "city")["city"]
nones = sys.getrefcount(None)
assert sys.getrefcount(got[0]) == 2 + 1
del got
assert sys.getrefcount(None) == nones - 3
try:
    db.lookup_many(["1.2.3.4"], categorical=True)
except ImportError as e:
    assert "pandas" in str(e)
else:
    raise AssertionError("categorical without pandas")
print("ok")
"""
    out = subprocess.run([sys.executable, "-c", code, fixture(fixtures, "main.bin")], capture_output=True, text=True)
    assert out.stdout == "ok\n", out.stderr


def test_nothing_printed(fixtures, capfd):
    for name in ("main.bin", "missing.bin", "damaged/noise.bin"):
        try:
            with vorlaxen.Database(fixture(fixtures, name), "shared") as db:
                db.lookup_many(["1.2.3.4", "x"])
        except vorlaxen.Error:
            pass
    assert capfd.readouterr() == ("", "")
