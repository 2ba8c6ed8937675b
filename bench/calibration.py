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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--set', required=True)
    parser.add_argument('--outputs', required=True, action='append')
    args = parser.parse_args()
    counts = {kind: {c: [0, 0] for c in CODES} for kind in ("all", "matched", "inserted")}
    cases = missing = 0
    with open(os.path.join(args.set, 'manifest.tsv')) as fh:
        ids = [line.split('\t')[0] for line in fh.read().splitlines()[1:] if line]
    for outdir in args.outputs:
        for case in ids:
            record = first_record(os.path.join(outdir, case + '.out'))
            if record is None:
                missing += 1
                continue
            unfolded, pp, folded = record
            ref = read_fasta_rows(os.path.join(args.set, 'cases', case, 'ref.aln'))
            expected = partners(ref[0], ref[1])
            got = partners(folded, unfolded)
            codes = [c for u, c in zip(unfolded, pp) if u.isalpha()]
            if len(got) != len(expected) or len(codes) != len(got):
                missing += 1
                continue
            cases += 1
            for code, mine, theirs in zip(codes, got, expected):
                for kind in ("all", "matched" if mine is not None else "inserted"):
                    counts[kind][code][0] += 1
                    counts[kind][code][1] += mine == theirs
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
