#!/usr/bin/env python3
"""Calibration of varnolt's posterior codes (--pp) on a case set.

For every residue of every case's unfolded sequence B, takes the code the
output gives it and whether its aligned partner is the reference's: the
same residue of A for a matched residue, none for an inserted one (where
between two residues of A it stands is not asked: the code claims the
insertion there, so it claims no more than is checked). Prints, per code,
the residues that carry it, the share of them that are right and the share
the code claims, for all residues and for the matched and the inserted
ones apart.

Usage:
  calibration.py --set SETDIR --outputs OUTDIR [--outputs OUTDIR ...]
        OUTDIR/<case_id>.out holds the standard output of
        varnolt -w 0 --pp ... SETDIR/cases/<case_id>/A.fold .../B.fa
  calibration.py --set SETDIR --choose OUTDIR [OUTDIR ...]
        one OUTDIR per setting (named by its last component): chooses the
        setting leave-one-family-out, by the calibration error (the mean
        over residues of |right - claim|, claim k/10 for code k and 0.975
        for '*') on the other families, and prints each family's held-out
        error beside the error of every setting.
"""

import argparse
import os
import re
import sys

CODES = "0123456789*"
HEADER_RE = re.compile(r'^# (\d+)  (.*?)  \(length: (\d+)\)\s*$')
SCORE_RE = re.compile(r'^score: ')


def read_fasta_rows(path):
    rows, buf = [], None
    with open(path) as fh:
        for line in fh:
            line = line.strip()
            if line.startswith('>'):
                if buf is not None:
                    rows.append(''.join(buf))
                buf = []
            elif line and buf is not None:
                buf.append(line)
    if buf is not None:
        rows.append(''.join(buf))
    return rows


def partners(row_a, row_b):
    """Per residue of B: the residue of A aligned to it, or None."""
    out, i = [], 0
    for x, y in zip(row_a, row_b):
        xa, ya = x.isalpha(), y.isalpha()
        if ya:
            out.append(i if xa else None)
        i += xa
    return out


def first_record(path):
    """(unfolded line, pp line, folded line) of the first record of a
    -w 0 output with --pp, or None."""
    with open(path, errors='replace') as fh:
        lines = fh.read().splitlines()
    for k, line in enumerate(lines):
        if HEADER_RE.match(line) and k + 5 < len(lines) and SCORE_RE.match(lines[k + 1]):
            unfolded, pp, folded = lines[k + 3], lines[k + 4], lines[k + 5]
            if len(unfolded) == len(pp) == len(folded):
                return unfolded, pp, folded
    return None


def case_ids(set_dir):
    with open(os.path.join(set_dir, 'manifest.tsv')) as fh:
        rows = [line.split('\t') for line in fh.read().splitlines()[1:] if line]
    return {row[0]: row[1] for row in rows}


def claim(code):
    return 0.975 if code == '*' else int(code) / 10.0


def residues(set_dir, outdir, case):
    """(code, right) of every residue of a case, or None without a result."""
    record = first_record(os.path.join(outdir, case + '.out'))
    if record is None:
        return None
    unfolded, pp, folded = record
    ref = read_fasta_rows(os.path.join(set_dir, 'cases', case, 'ref.aln'))
    expected = partners(ref[0], ref[1])
    got = partners(folded, unfolded)
    codes = [c for u, c in zip(unfolded, pp) if u.isalpha()]
    if len(got) != len(expected) or len(codes) != len(got):
        return None
    return [(code, mine == theirs) for code, mine, theirs in zip(codes, got, expected)]


def choose(set_dir, outdirs):
    families = case_ids(set_dir)
    names = [os.path.basename(os.path.normpath(d)) for d in outdirs]
    # Per setting and family: the code counts (residues, right).
    tallies = {}
    for name, outdir in zip(names, outdirs):
        for case, family in families.items():
            for code, right in residues(set_dir, outdir, case) or []:
                t = tallies.setdefault(name, {}).setdefault(family, {}).setdefault(code, [0, 0])
                t[0] += 1
                t[1] += right

    def error(name, fams):
        merged = {}
        for f in fams:
            for code, (n, right) in tallies.get(name, {}).get(f, {}).items():
                m = merged.setdefault(code, [0, 0])
                m[0] += n
                m[1] += right
        total = sum(n for n, _ in merged.values())
        return sum(abs(right / n - claim(code)) * n for code, (n, right) in merged.items()) / total if total else 1.0

    all_families = sorted(set(families.values()))
    overall = min(names, key=lambda n: (round(error(n, all_families), 9), n))
    print("chosen on all families: %s" % overall)
    print("| family | held out | chosen without it | " + " | ".join(names) + " |")
    print("|---|---|---|" + "---|" * len(names))
    held = {}
    for f in all_families:
        others = [g for g in all_families if g != f]
        pick = min(names, key=lambda n: (round(error(n, others), 9), n))
        held[f] = pick
        print("| %s | %.3f | %s | %s |" % (f, error(pick, [f]), pick,
                                           " | ".join("%.3f" % error(n, [f]) for n in names)))
    print("| all | | | %s |" % " | ".join("%.3f" % error(n, all_families) for n in names))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--set', required=True)
    parser.add_argument('--outputs', action='append')
    parser.add_argument('--choose', nargs='+')
    args = parser.parse_args()
    if args.choose:
        return choose(args.set, args.choose)
    if not args.outputs:
        parser.error('--outputs or --choose is needed')
    counts = {kind: {c: [0, 0] for c in CODES} for kind in ("all", "matched", "inserted")}
    cases = missing = 0
    ids = list(case_ids(args.set))
    for outdir in args.outputs:
        for case in ids:
            result = residues(args.set, outdir, case)
            record = first_record(os.path.join(outdir, case + '.out'))
            if result is None:
                missing += 1
                continue
            cases += 1
            unfolded, _, folded = record
            inserted = [p is None for p in partners(folded, unfolded)]
            for (code, right), ins in zip(result, inserted):
                for kind in ("all", "inserted" if ins else "matched"):
                    counts[kind][code][0] += 1
                    counts[kind][code][1] += right
    print("cases: %d (without a result: %d)" % (cases, missing))
    print("| code | claims | residues | right | matched | right | inserted | right |")
    print("|---|---|---|---|---|---|---|---|")
    share = lambda n, right: "%.3f" % (right / n) if n else "-"
    for c in CODES:
        claim = ">= 0.95" if c == '*' else "%.1f" % (int(c) / 10.0)
        cells = []
        for kind in ("all", "matched", "inserted"):
            n, right = counts[kind][c]
            cells += [str(n), share(n, right)]
        print("| %s | %s | %s |" % (c, claim, " | ".join(cells)))
    n = sum(v[0] for v in counts["all"].values())
    right = sum(v[1] for v in counts["all"].values())
    if n:
        print("all residues: %d, right %.3f" % (n, right / n))
    return 0


if __name__ == '__main__':
    sys.exit(main())
