"""Enriching Dask DataFrames: a column of addresses looked up on the workers.

    from distributed import Client
    import vorlaxen.dask

    client = Client("tcp://scheduler:8786")
    # The file on every worker at the same path:
    out = vorlaxen.dask.enrich(df, "client_ip", ["country_short", "is_proxy"],
                               database="/var/lib/vorlaxen/proxy.bin")
    # Or shipped from here to every worker, also to those that join later:
    shipped = vorlaxen.dask.DatabaseFile("/data/proxy.bin")
    client.register_worker_plugin(shipped)
    out = vorlaxen.dask.enrich(df, "client_ip", ["country_short"], database=shipped)

Each worker process opens the database once (not once per partition) and
keeps it for every later task; its threads share it. In shared memory (the
default) every worker process of a machine that opens the same file uses one
copy of it: a shipped file is written once per machine, to the same path for
all its workers, so that they meet in the same area.
"""
import hashlib
import os
import tempfile
import threading

from ._database import _FIELD_INDEX, FIELDS, Database, _mode

__all__ = ["DatabaseFile", "enrich", "open_database"]

# The databases this process opened, by path and mode.
_open = {}
_open_lock = threading.Lock()
# How many times this process opened a database: a test counts them.
opened = 0


def open_database(path, mode="shared"):
    """The Database of this process for path in mode, opened at the first
    call and kept: every task of a worker process uses the same one."""
    key = (os.path.abspath(os.fspath(path)), int(_mode(mode)))
    db = _open.get(key)
    if db is not None and not db.closed:
        return db
    with _open_lock:
        db = _open.get(key)
        if db is None or db.closed:
            global opened
            # A worker lives for hours: follow a file renamed over the path.
            db = Database(key[0], key[1], follow=60)
            _open[key] = db
            opened += 1
    return db


def _machine_folder():
    # One folder per user, so that users of one machine never share files.
    folder = os.path.join(tempfile.gettempdir(), f"vorlaxen-{os.getuid()}")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    st = os.lstat(folder)
    if st.st_uid != os.getuid() or (st.st_mode & 0o022) != 0 or not os.path.isdir(folder):
        raise PermissionError(f"{folder} is not a folder of this user's alone")
    return folder


class DatabaseFile:
    """A worker plugin that ships a database file to every worker: register
    it with Client.register_worker_plugin, then give it as enrich's
    database. The file is read here once; each machine keeps one copy,
    named after its content, in a folder of the user's in the temporary
    folder, written once and shared by all the machine's workers."""

    name = "vorlaxen-database-file"

    def __init__(self, path, name=None):
        with open(path, "rb") as f:
            self._content = f.read()
        self.digest = hashlib.sha256(self._content).hexdigest()
        self.file_name = f"{self.digest}.bin"
        if name is not None:
            self.name = name
        else:
            self.name = f"vorlaxen-{self.digest[:16]}"

    def setup(self, worker=None):
        self.local_path()

    def local_path(self):
        """The copy of this machine, written when it is missing: to a
        temporary name, then renamed, so that a worker never opens half a
        file and workers that start together write it once in the end."""
        folder = _machine_folder()
        target = os.path.join(folder, self.file_name)
        if os.path.exists(target) and os.path.getsize(target) == len(self._content):
            return target
        fd, temporary = tempfile.mkstemp(dir=folder, suffix=".part")
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(self._content)
            os.chmod(temporary, 0o600)
            try:
                # A copy another worker placed first stays: it has the same
                # content, and the area of the machine is named after it.
                os.link(temporary, target)
            except FileExistsError:
                pass
        finally:
            os.unlink(temporary)
        return target

    def teardown(self, worker=None):
        pass

    def __getstate__(self):
        return {"_content": self._content, "digest": self.digest, "file_name": self.file_name, "name": self.name}

    def __setstate__(self, state):
        self.__dict__.update(state)

    def __repr__(self):
        return f"<vorlaxen.dask.DatabaseFile {self.digest[:16]} {len(self._content)} bytes>"


class _Shipped:
    """What a task carries instead of a DatabaseFile: the file's name on
    the worker's machine, not its content."""

    def __init__(self, file_name):
        self.file_name = file_name

    def path(self):
        target = os.path.join(_machine_folder(), self.file_name)
        if not os.path.exists(target):
            raise FileNotFoundError(
                f"{target}: the database file was not shipped to this worker "
                "(register the vorlaxen.dask.DatabaseFile with Client.register_worker_plugin)"
            )
        return target


def _enrich_partition(part, column, fields, database, mode, categorical, prefix):
    path = database.path() if isinstance(database, _Shipped) else database
    import pandas

    db = open_database(path, mode)
    # Database.lookup_many's columns for a Series, without a DataFrame made
    # of them only to be taken apart.
    found = db._series_columns(part[column], fields, [_FIELD_INDEX[f] for f in fields], categorical, pandas)
    # A shallow copy with the new columns: the partition's own columns are
    # not copied (assign would copy them all).
    out = part.copy(deep=False)
    for name, values in found.items():
        out[prefix + name] = values
    return out


def _meta(df, fields, categorical, prefix):
    import numpy
    import pandas

    meta = df._meta.copy()
    for name in fields:
        if name == "is_proxy":
            meta[prefix + name] = pandas.Series([], dtype=numpy.int8)
        elif categorical:
            # Categories known only once each partition is looked up.
            from dask.dataframe.utils import UNKNOWN_CATEGORIES

            meta[prefix + name] = pandas.Series(pandas.Categorical([], categories=[UNKNOWN_CATEGORIES]))
        else:
            meta[prefix + name] = pandas.Series([], dtype=object)
    return meta


def enrich(df, column, fields, database, *, mode="shared", categorical=False, prefix=""):
    """df with one column per field looked up from its column of addresses
    (prefix before each new column's name), by map_partitions.

    database: a path that names the file on every worker, or a registered
    DatabaseFile. mode: "shared" (one copy per machine), "cache" (one per
    worker process) or "file". categorical: text fields as categoricals.
    A partition's addresses are looked up as Database.lookup_many does."""
    if isinstance(fields, str):
        fields = [fields]
    fields = list(fields)
    for name in fields:
        if name not in FIELDS:
            raise ValueError(f"unknown field {name!r}: one of " + ", ".join(FIELDS))
    _mode(mode)
    if isinstance(database, DatabaseFile):
        where = _Shipped(database.file_name)
    else:
        where = os.fspath(database)
    return df.map_partitions(
        _enrich_partition,
        column,
        fields,
        where,
        mode,
        categorical,
        prefix,
        meta=_meta(df, fields, categorical, prefix),
    )
