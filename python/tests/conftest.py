"""Where the tests find the module, the program and the shared pairs.

VARNOLT: the program the results are compared with (CTest sets it);
VARNOLT_CASES: a directory of cases, each with A.fold and B.fa (default: the
shared short set, bench-data/cases in the shared folder beside the
repository, where there is one); the tests that need either are skipped,
with the reason, where it is not there."""
import os
import pathlib
import re
import subprocess

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def program():
    path = os.environ.get("VARNOLT")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("VARNOLT does not name the program to compare with")
    return path


def run_cli(*args):
    """Standard output of the program, with the elapsed time, which no two
    runs share, masked."""
    done = subprocess.run([program(), *map(str, args)], capture_output=True, check=True)
    return mask(done.stdout.decode())


def mask(text):
    return re.sub(r"elapsed: [0-9.]+sec", "elapsed: -", text)


SHARED_CASES = pathlib.Path(__file__).resolve().parents[3] / "shared" / "bench-data" / "cases"


def cases():
    root = os.environ.get("VARNOLT_CASES") or str(SHARED_CASES)
    if not root or not os.path.isdir(root):
        return []
    return sorted(p for p in pathlib.Path(root).iterdir() if (p / "A.fold").exists() and (p / "B.fa").exists())


@pytest.fixture
def examples():
    return EXAMPLES
