"""Lookups in a vorlaxen proxy-intelligence database file.

>>> import vorlaxen
>>> with vorlaxen.Database("/var/lib/vorlaxen/proxy.bin", "cache") as db:
...     db.lookup("192.0.2.1")               # a dict, or None when no range holds it
...     db.lookup_many(addresses, ["country_short"])   # one array per field

vorlaxen.dask enriches Dask DataFrames on a cluster.
"""
from ._native import Error, InvalidDatabaseError
from ._database import CACHE_MEMORY, FIELDS, FILE_IO, SHARED_MEMORY, Database, Mode, RangeIterator

__all__ = [
    "CACHE_MEMORY",
    "FIELDS",
    "FILE_IO",
    "SHARED_MEMORY",
    "Database",
    "Error",
    "InvalidDatabaseError",
    "Mode",
    "RangeIterator",
]
