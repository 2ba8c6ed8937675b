"""The module against the program: the same output for the same options,
exceptions for every failure, and alignments that Ctrl-C stops."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import varnolt
from conftest import EXAMPLES, cases, mask, run_cli

FOLDED = EXAMPLES / "hairpin-pk.sto"
RECORDS = EXAMPLES / "homologues.fa"


def whole_text(results):
    return mask(varnolt.text(results))


# The options of the comparisons, as keywords and as the command line.
OPTION_SETS = [
    ({}, []),
    ({"recommended": True, "pp": True}, ["--recommended", "--pp"]),
    ({"band": 3, "decode": "mea", "free_ends": True}, ["--band", "3", "--decode", "mea", "--free-ends"]),
    ({"band": 1, "free_flanks": True}, ["--band", "1", "--free-flanks"]),
    ({"scoring": "ribosum85-60", "gap_open": -9, "gap_extend": -2, "width": 20},
     ["--scoring", "ribosum85-60", "-d", "-9", "-e", "-2", "-w", "20"]),
    ({"recommended": True, "band": "auto", "max_memory": "1G", "threads": 3},
     ["--recommended", "--band", "auto", "--max-memory", "1G", "--threads", "3"]),
]


@pytest.mark.parametrize("keywords,args", OPTION_SETS)
def test_the_examples_give_what_the_program_writes(keywords, args):
    folded = varnolt.Folded.from_file(FOLDED)
    results = list(varnolt.align_many(folded, RECORDS, **keywords))
    assert whole_text(results) == run_cli(*args, FOLDED, RECORDS)
    stockholm = run_cli(*args, "--format", "stockholm", FOLDED, RECORDS)
    assert varnolt.stockholm(results) == stockholm


def test_one_record_gives_its_text_stockholm_and_svg(tmp_path):
    folded = varnolt.Folded.from_file(FOLDED, folded_format="stockholm")
    record = varnolt.read_fasta(RECORDS)[2]
    single = tmp_path / "one.fa"
    single.write_text(f">{record.name}\n{record.sequence}\n")
    result = varnolt.align(folded, record, pp=True, band=4)
    assert mask(result.text()) == run_cli("--pp", "--band", "4", FOLDED, single)
    assert result.stockholm() == run_cli("--pp", "--band", "4", "--format", "stockholm", FOLDED, single)
    run_cli("--pp", "--band", "4", "--svg", tmp_path / "one.svg", FOLDED, single)
    assert result.svg() == (tmp_path / "one.svg").read_text()


def test_a_result_holds_the_lines_pairs_and_posteriors():
    folded = varnolt.Folded("GGGAAACCCAGCGAUUCGCU", "(((...)))((((...))))", name="two")
    r = varnolt.align(folded, "GGGAAUCCCAGCGAUUCGCU", pp=True)
    assert r.name == "1" and r.number == 1
    assert r.structure == "(((...)))((((...))))"
    assert r.pairs == [(0, 8), (1, 7), (2, 6), (9, 19), (10, 18), (11, 17), (12, 16)]
    assert len(r.unfolded_line) == len(r.folded_line) == len(r.structure_line) == len(r.pp_line)
    assert len(r.posteriors) == 20 and all(0 <= p <= 1 for p in r.posteriors)
    assert r.band is None and r.memory > 0
    assert r.score == pytest.approx(float(r.text().split("score: ")[1].split()[0]))
    assert "score" in repr(r) and "<svg" in r._repr_html_()
    assert varnolt.align(folded, "GGGAAUCCCAGCGAUUCGCU").posteriors is None
    # A record's structure follows its gaps.
    short = varnolt.align(folded, "GGGAAACCCGCGAUUCGC")
    assert len(short.structure) == 18
    assert all(short.structure[i] == "(" and short.structure[j] == ")" for i, j in short.pairs)


def test_the_shared_pairs_give_what_the_program_writes():
    found = cases()
    if not found:
        pytest.skip("no shared cases: VARNOLT_CASES names no directory of cases with A.fold and B.fa, nor is there shared/bench-data beside the repository")
    for case in found:
        # The engines of real RNA: the band, the posteriors, free ends; the
        # exact engine's tables of these pairs take gigabytes, and it is
        # compared on the examples above.
        for keywords, args in [({"recommended": True, "pp": True}, ["--recommended", "--pp"]),
                               ({"band": "auto", "free_ends": True, "threads": 1},
                                ["--band", "auto", "--free-ends", "--threads", "1"])]:
            folded = varnolt.Folded.from_file(case / "A.fold")
            results = list(varnolt.align_many(folded, case / "B.fa", **keywords))
            assert whole_text(results) == run_cli(*args, case / "A.fold", case / "B.fa"), case.name


def test_threads_give_the_same_results_in_order():
    folded = varnolt.Folded.from_file(FOLDED)
    records = varnolt.read_fasta(RECORDS) * 8
    one = [(r.name, r.score, r.unfolded_line) for r in varnolt.align_many(folded, records, band="auto")]
    many = [(r.name, r.score, r.unfolded_line)
            for r in varnolt.align_many(folded, iter(records), band="auto", threads=4)]
    assert many == one
    assert [n for n, _, _ in one] == [r.name for r in records]


# Each failure, the exception and what its message names.
BAD_OPTIONS = [
    ({"band": "wide"}, ValueError, "band wide"),
    ({"band": -1}, ValueError, "band -1"),
    ({"max_memory": "lots"}, ValueError, "K, M, G or T"),
    ({"decode": "best"}, ValueError, "score or mea"),
    ({"scoring": "none"}, ValueError, "ribosum85-60"),
    ({"threads": 5000}, ValueError, "threads 5000"),
    ({"gap_open": "x" * 0}, ValueError, "gap_open takes a value"),
    ({"pp": 1}, TypeError, "True or False"),
    ({"colour": True}, TypeError, "colour"),
]


@pytest.mark.parametrize("keywords,error,named", BAD_OPTIONS)
def test_a_bad_option_is_refused_naming_it(keywords, error, named):
    folded = varnolt.Folded.from_file(FOLDED)
    with pytest.raises(error, match=named):
        varnolt.align(folded, "GCGGAUAACCUGAG", **keywords)


def test_bad_input_is_a_value_error_naming_what_is_wrong(tmp_path):
    with pytest.raises(FileNotFoundError, match="no-such"):
        varnolt.Folded.from_file(tmp_path / "no-such.fold")
    with pytest.raises(ValueError, match="invalid folded sequence"):
        varnolt.Folded("GGGAAACCC", "(((...))")
    with pytest.raises(ValueError, match="nosuch"):
        varnolt.Folded.from_file(FOLDED, name="nosuch")
    folded = varnolt.Folded.from_file(FOLDED)
    with pytest.raises(ValueError, match="'T' at position 4 is no RNA base; --dna"):
        varnolt.align(folded, "GCGTAUAACCUGAG")
    assert varnolt.align(folded, "GCGTAUAACCUGAG", dna=True).score != 0
    # A record that fails leaves the others to align.
    results = list(varnolt.align_many(folded, ["GCGGAUAACC", "GCGXAUAACC", "GCGGAUAACC"], errors="yield"))
    assert [type(r).__name__ for r in results] == ["Result", "ValueError", "Result"]


def test_the_memory_budget_raises_unexecutable():
    folded = varnolt.Folded.from_file(FOLDED)
    with pytest.raises(varnolt.Unexecutable, match="beyond --max-memory 1K") as raised:
        varnolt.align(folded, "GCGGAUAACCUGAGAAUCCGCAACAAUCAGGA", band=3, max_memory=1024)
    assert isinstance(raised.value, MemoryError)
    assert raised.value.need > 1024 and raised.value.budget == 1024
    assert varnolt.align(folded, "GCGGAUAACCUGAGAAUCCGCAACAAUCAGGA").score > 0


# A long alignment in a child interpreter (some seconds, in the posterior
# passes after the banded fill), once whole and timed, then again: it
# announces the second start, another thread ticks while it aligns, and it
# reports how long the interrupted call took against the whole one.
LONG = textwrap.dedent("""
    import time, threading
    import varnolt
    stem = "GGGGCCCCAAAAUUUU" * 4
    folded = varnolt.Folded(stem + "GAAA" + stem[::-1].translate(str.maketrans("GCAU", "CGUA")),
                            "(" * len(stem) + "...." + ")" * len(stem))
    record = folded.sequence[:60] + "AUAUAU" + folded.sequence[60:]
    start = time.monotonic()
    varnolt.align(folded, record, band=30, pp=True)
    whole = time.monotonic() - start
    ticks = []
    threading.Thread(target=lambda: [ticks.append(time.sleep(0.05)) for _ in range(20)], daemon=True).start()
    print("started", flush=True)
    start = time.monotonic()
    try:
        varnolt.align(folded, record, band=30, pp=True)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", len(ticks) > 1, flush=True)
    print("early", time.monotonic() - start < whole / 2, flush=True)
    print(isinstance(varnolt.align(folded, record[:40], band=3).score, float), flush=True)
""")


def test_ctrl_c_stops_a_long_alignment_and_the_interpreter_goes_on():
    child = subprocess.Popen([sys.executable, "-c", LONG], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    assert child.stdout.readline() == "started\n"
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    rest = child.stdout.read()
    child.wait(timeout=120)
    # Another thread ran while it aligned; the interrupted call ended long
    # before a whole one would have (a share of the same run's own time, so
    # that the machine's load weighs on both); the interpreter aligns again.
    assert rest == "interrupted True\nearly True\nTrue\n" and child.returncode == 0


def test_another_thread_runs_while_it_aligns():
    folded = varnolt.Folded.from_file(FOLDED)
    records = varnolt.read_fasta(RECORDS) * 40
    counted = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counted.append(1)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    before = len(counted)
    results = list(varnolt.align_many(folded, records, band="auto", pp=True))
    stop.set()
    counter.join()
    assert len(results) == len(records) and len(counted) - before > 1


def test_help_gives_the_docstrings():
    for thing in (varnolt, varnolt.Folded, varnolt.Folded.from_file, varnolt.align, varnolt.align_many,
                  varnolt.Result, varnolt.Unexecutable):
        assert thing.__doc__ and len(thing.__doc__) > 40, thing
    assert varnolt.__version__.count(".") == 2
