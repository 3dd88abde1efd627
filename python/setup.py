"""Builds vorlaxen._native from the glue in src/ and the lookup library's
sources (../lookup), which it compiles in: nothing is fetched."""
import os
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

# Paths relative to this folder, as setuptools wants them.
here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(here)
lookup = os.path.join("..", "lookup")


def listed(name):
    with open(os.path.join(here, lookup, name)) as f:
        return [os.path.join(lookup, line.strip()) for line in f if line.strip()]




def version():
    with open(os.path.join(top, "CMakeLists.txt")) as f:
        return re.search(r"project\(vorlaxen VERSION ([0-9.]+)", f.read()).group(1)


# VORLAXEN_JOBS compilers at once (default 2).
ParallelCompile("VORLAXEN_JOBS", default=2).install()

native = Pybind11Extension(
    "vorlaxen._native",
    sorted(os.path.join("src", n) for n in os.listdir(os.path.join(here, "src")) if n.endswith(".cpp"))
    + listed("sources.txt")
    + listed("sources_posix.txt"),
    include_dirs=[os.path.join(lookup, "include"), lookup],
    cxx_std=17,
    extra_compile_args=["-O2"],
    libraries=["rt"],
)

setup(version=version(), ext_modules=[native])
