import os
from typing import Any, Optional, Sequence, Union

from . import Database, ModeArgument

opened: int

def open_database(path: Union[str, os.PathLike], mode: ModeArgument = "shared") -> Database: ...

class DatabaseFile:
    name: str
    digest: str
    file_name: str
    def __init__(self, path: Union[str, os.PathLike], name: Optional[str] = None) -> None: ...
    def setup(self, worker: Any = None) -> None: ...
    def teardown(self, worker: Any = None) -> None: ...
    def local_path(self) -> str: ...

def enrich(
    df: Any,
    column: str,
    fields: Union[str, Sequence[str]],
    database: Union[str, os.PathLike, DatabaseFile],
    *,
    mode: ModeArgument = "shared",
    categorical: bool = False,
    prefix: str = "",
) -> Any: ...
