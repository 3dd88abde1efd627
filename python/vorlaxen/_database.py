"""vorlaxen.Database: the native lookups with Python's argument conventions,
and lookup_many's conversions from and to numpy and pandas, which are
imported only when given or asked for."""
import enum
import os
import sys

from . import _native

# The fields a lookup can give, in the order a record holds them.
FIELDS = _native.RECORD_FIELDS
_FIELD_INDEX = {name: i for i, name in enumerate(FIELDS)}
_STATUS = "is_proxy"


class Mode(enum.IntEnum):
    """Where lookups read: the file, a private copy in memory, or one copy in
    shared memory for every process of the machine that opens the same file."""

    FILE_IO = 0
    CACHE_MEMORY = 1
    SHARED_MEMORY = 2


FILE_IO = Mode.FILE_IO
CACHE_MEMORY = Mode.CACHE_MEMORY
SHARED_MEMORY = Mode.SHARED_MEMORY
_MODE_NAMES = {"file": Mode.FILE_IO, "cache": Mode.CACHE_MEMORY, "shared": Mode.SHARED_MEMORY}

RangeIterator = _native.RangeIterator


def _mode(mode):
    if isinstance(mode, str):
        try:
            return _MODE_NAMES[mode]
        except KeyError:
            raise ValueError(f"mode must be 'file', 'cache' or 'shared' (or a vorlaxen.Mode), not {mode!r}") from None
    if isinstance(mode, bool) or not isinstance(mode, int):
        raise TypeError(f"mode must be a str or a vorlaxen.Mode, not {type(mode).__name__}")
    try:
        return Mode(mode)
    except ValueError:
        raise ValueError(f"mode must be 'file', 'cache' or 'shared' (or a vorlaxen.Mode), not {mode!r}") from None


def _loaded(name):
    """A module the caller has imported already, or None: the types of the
    arguments tell which conversions apply without importing anything."""
    return sys.modules.get(name)


def _numpy():
    try:
        import numpy
    except ImportError:
        return None
    return numpy


class Database:
    """An open database file.

    Database(path, mode="file", *, follow=0): mode "file" (Mode.FILE_IO),
    "cache" (Mode.CACHE_MEMORY) or "shared" (Mode.SHARED_MEMORY); follow,
    seconds between checks whether the path names another file (0: never).
    Raises InvalidDatabaseError for a file that cannot be used, Error for a
    mode that cannot be had. A context manager; close() closes it, after
    which every call raises Error.

    An address is a str (IPv4 or IPv6 text), bytes (an address packed in
    network order, 4 or 16 bytes, as ipaddress and socket.inet_pton give),
    an int (an IPv4 number) or an ipaddress.IPv4Address/IPv6Address.
    """

    def __init__(self, path, mode="file", *, follow=0):
        path = os.fspath(path)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        if "\0" in path:
            raise ValueError("the path holds a NUL character")
        # Made absolute without resolving links: a site that switches a link
        # to a new release keeps the path, which follow watches.
        absolute = os.path.abspath(path) if path else path
        self._mode = _mode(mode)
        if isinstance(follow, bool) or not isinstance(follow, (int, float)):
            raise TypeError("follow is a number of seconds")
        if not follow >= 0:
            raise ValueError("follow must be 0 or more seconds")
        self._native = _native.NativeDatabase(absolute, int(self._mode), float(follow))
        self._path = absolute
        # The lookups go straight to the native methods, without a Python frame.
        self.lookup, self.is_proxy = self._native.quick_calls()
        self.network = self._native.network

    def lookup(self, address):
        """The fields the database's type stores and is_proxy, as a dict; None
        when no range holds the address. ValueError for what is no address
        or IPv6 on a file without IPv6 ranges; TypeError for another type."""
        return self._native.lookup(address)

    def is_proxy(self, address):
        """The proxy status: -1 unknown (also when no range holds it), 0 not a
        proxy, 1 a proxy, 2 a data centre or search engine."""
        return self._native.is_proxy(address)

    def network(self, address):
        """The range the address matched ("family", "first", "last") and the
        largest CIDR block in it that holds the address ("block"); None when
        no range holds it."""
        return self._native.network(address)

    def metadata(self):
        """The header's values, the mode in force, the shared area, and the
        file as it was opened."""
        return self._native.metadata()

    def ranges(self, family=4):
        """Every range of a family (4 or 6) in order, one dict at a time:
        "first", "last", then the fields as lookup gives them."""
        if isinstance(family, bool) or not isinstance(family, int):
            raise TypeError("family is 4 or 6")
        return self._native.ranges(family)

    def refresh(self):
        """Checks now whether the path names another file, and switches to it;
        True when it switched."""
        return self._native.refresh()

    def close(self):
        """Closes the database; every later call raises Error. Closing a closed
        database does nothing."""
        if not self._native.closed:
            self._native.close()

    @property
    def closed(self):
        return self._native.closed

    @property
    def path(self):
        return self._path

    @property
    def mode(self):
        return self._mode

    def __enter__(self):
        if self._native.closed:
            raise Error("the database is closed")
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self._native.closed else self._mode.name.lower()
        return f"<vorlaxen.Database {self._path!r} {state}>"

    def __reduce__(self):
        raise TypeError("a vorlaxen.Database cannot be pickled: open the file where it is used")

    def fields(self):
        """The fields lookup gives on this file, in order: those its type
        stores, then is_proxy."""
        kind = self.metadata()["type"]
        stored = _native.STORED_FIELDS[kind] if kind < len(_native.STORED_FIELDS) else ()
        return tuple(f for f in FIELDS if f in stored) + (_STATUS,)

    def lookup_many(self, addresses, fields=None, *, categorical=False):
        """Many lookups at once, in order: a dict of one array per field (a
        pandas DataFrame with the Series' index for a Series).

        addresses: a list or tuple of addresses (as lookup takes them); a
        numpy array of texts (S, U or object) or of IPv4 numbers (any integer
        type); a pandas Series of any of these (a categorical Series is
        looked up once per category). fields: names from FIELDS (default:
        those lookup gives on this file). An element that is no address, that
        no range holds, or IPv6 on a file without IPv6 ranges gets None (and
        -1 for is_proxy), as does a field the type does not store: one bad
        element never fails the call.

        Text fields come as numpy object arrays of str (lists without numpy);
        with categorical=True as pandas.Categorical, whose categories are the
        distinct texts met. is_proxy comes as int8. The lookups run without
        the GIL, so threads add throughput.
        """
        if isinstance(addresses, (str, bytes, bytearray)):
            raise TypeError("addresses are a list, tuple, numpy array or pandas Series, not one address: use lookup")
        names = self._field_names(fields)
        indexes = [_FIELD_INDEX[n] for n in names]
        pandas = _loaded("pandas")
        if pandas is not None and isinstance(addresses, pandas.DataFrame):
            raise TypeError("addresses are one column of a DataFrame (a Series), not the DataFrame")
        series = pandas is not None and isinstance(addresses, pandas.Series)
        if categorical and pandas is None:
            try:
                import pandas
            except ImportError:
                raise ImportError("categorical=True gives pandas.Categorical: pandas is not installed") from None
        if series:
            return pandas.DataFrame(self._series_columns(addresses, names, indexes, categorical, pandas),
                                    index=addresses.index)
        return self._many(addresses, names, indexes, categorical, pandas)

    def _series_columns(self, series, names, indexes, categorical, pandas):
        """The columns of lookup_many for a Series, by field: arrays (or
        categoricals) without the DataFrame around them."""
        if isinstance(series.dtype, pandas.CategoricalDtype):
            return self._many_categorical(series.array, names, indexes, categorical, pandas)
        values = series.to_numpy(dtype=object if series.dtype.kind not in "iu" else None)
        return self._many(values, names, indexes, categorical, pandas)

    def _field_names(self, fields):
        if fields is None:
            return list(self.fields())
        if isinstance(fields, str):
            fields = [fields]
        names = list(fields)
        for name in names:
            if name not in _FIELD_INDEX:
                raise ValueError(f"unknown field {name!r}: one of " + ", ".join(FIELDS))
        return names

    def _many(self, addresses, names, indexes, categorical, pandas):
        numpy = _numpy()
        results = self._native.many(addresses, indexes, categorical, numpy is not None)
        columns = {}
        for name, result in zip(names, results):
            if categorical and name != _STATUS:
                codes, categories = result
                result = pandas.Categorical.from_codes(codes, categories=pandas.Index(categories, dtype=object))
            columns[name] = result
        return columns

    def _many_categorical(self, values, names, indexes, categorical, pandas):
        # Each category once, then its answers spread by the codes.
        numpy = _numpy()
        found = self._many(numpy.asarray(values.categories, dtype=object), names, indexes, categorical, pandas)
        codes = values.codes
        missing = codes < 0
        columns = {}
        for name, answers in found.items():
            if isinstance(answers, pandas.Categorical):
                spread = numpy.where(missing, -1, answers.codes[codes])
                columns[name] = pandas.Categorical.from_codes(spread, dtype=answers.dtype)
            elif name == _STATUS:
                columns[name] = numpy.where(missing, numpy.int8(-1), numpy.asarray(answers)[codes]).astype(numpy.int8)
            else:
                spread = numpy.asarray(answers, dtype=object)[codes]
                spread[missing] = None
                columns[name] = spread
        return columns


Error = _native.Error
