"""What the tests need, given by the stage that runs them
(scripts/stages/52-python.sh):

  VORLAXEN_FIXTURES  the folder vorlaxen_php_fixtures wrote
  VORLAXEN_REAL_DB   the real country set built by vorlaxen-build
  VORLAXEN_LOOKUP    vorlaxen-lookup, the reference of the differential

A test whose input is missing fails instead of being skipped."""
import json
import os

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "..", "..", "tests", "cases", "lookups.json")
MODES = ["file", "cache", "shared"]


def required(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set (run the tests through scripts/stages/52-python.sh)")
    return value


@pytest.fixture(scope="session")
def fixtures():
    folder = required("VORLAXEN_FIXTURES")
    assert os.path.isfile(os.path.join(folder, "main.bin")), folder
    return folder


@pytest.fixture(scope="session")
def cases():
    with open(CASES, encoding="utf-8") as f:
        return json.load(f)["cases"]


@pytest.fixture(params=MODES)
def mode(request):
    return request.param
