#!/usr/bin/env python3
"""Calibration of varnolt's posterior codes (--pp) on a case set.

For every residue of every case's unfolded sequence B, takes the code the
output gives it and whether its aligned partner is the reference's: the
same residue of A for a matched residue, or, for an inserted one, no
partner and the same place (as many residues of A before it). Prints, per
code, the residues that carry it, the share of them that are right and the
share the code claims.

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


def fates(row_a, row_b):
    """Per residue of B: ('m', A residue) or ('i', A residues before it)."""
    out, i = [], 0
    for x, y in zip(row_a, row_b):
        xa, ya = x.isalpha(), y.isalpha()
        if ya:
            out.append(('m', i) if xa else ('i', i))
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
    counts = {c: [0, 0] for c in CODES}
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
            expected = fates(ref[0], ref[1])
            got = fates(folded, unfolded)
            codes = [c for u, c in zip(unfolded, pp) if u.isalpha()]
            if len(got) != len(expected) or len(codes) != len(got):
                missing += 1
                continue
            cases += 1
            for code, mine, theirs in zip(codes, got, expected):
                counts[code][0] += 1
                counts[code][1] += mine == theirs
    print("cases: %d (without a result: %d)" % (cases, missing))
    print("| code | claims | residues | right |")
    print("|---|---|---|---|")
    for c in CODES:
        n, right = counts[c]
        claim = ">= 0.95" if c == '*' else "%.1f" % (int(c) / 10.0)
        share = "%.3f" % (right / n) if n else "-"
        print("| %s | %s | %d | %s |" % (c, claim, n, share))
    total = sum(n for n, _ in counts.values())
    right = sum(r for _, r in counts.values())
    if total:
        print("all residues: %d, right %.3f" % (total, right / total))
    return 0


if __name__ == '__main__':
    sys.exit(main())
