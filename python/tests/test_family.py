"""A family of one member is that sequence: on every shared pair, --family on
a seed that holds A alone writes every line the plain run on that seed
writes, but the header's family line, in text and in Stockholm output."""
import re

import pytest

from conftest import cases, run_cli

FAMILY_LINE = re.compile(r"^(#=GF CC   )?family: \S+ \(1 member, [0-9]+ consensus columns\)$")


def wuss(structure):
    """The program's brackets as WUSS: () nested, [] pseudoknot letters."""
    return structure.translate(str.maketrans("()[]", "<>Aa"))


def one_member_seed(case, path):
    structure, bases = (case / "A.fold").read_text().split()[:2]
    path.write_text(f"# STOCKHOLM 1.0\nA            {bases}\n#=GC SS_cons {wuss(structure)}\n//\n")


def without_family_line(text):
    lines = text.splitlines()
    kept = [line for line in lines if not FAMILY_LINE.match(line)]
    assert len(kept) == len(lines) - 1, "one family line"
    return kept


def test_a_family_of_one_member_gives_the_plain_run(tmp_path):
    found = cases()
    if not found:
        pytest.skip("no shared cases: VARNOLT_CASES names no directory of cases with A.fold and B.fa, nor is there shared/bench-data beside the repository")
    for case in found:
        seed = tmp_path / f"{case.name}.sto"
        one_member_seed(case, seed)
        for args in (["--recommended", "--pp"], ["--recommended", "--format", "stockholm", "-w", "0"]):
            plain = run_cli(*args, seed, case / "B.fa").splitlines()
            family = without_family_line(run_cli("--family", *args, seed, case / "B.fa"))
            assert family == plain, (case.name, args)
