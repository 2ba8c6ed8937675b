#!/usr/bin/env python3
"""Inputs and sequence-only checks of the fourth accuracy round (bench/README.md).

Needs numpy (Debian: python3-numpy) and the measuring tools (their score.py
reads the cases). Not part of the program; research.patch holds the
research build that reads what this writes.

  round4.py --tools DIR posterior SET OUTDIR   posterior match probabilities
                                               of a sequence-only pair HMM, one
                                               file per case (VARNOLT_POST)
  round4.py --tools DIR tables T FILE          the RIBOSUM85-60 tables at
                                               divergence T (VARNOLT_TABLES)
  round4.py --tools DIR sequence SET [CASE...]  SPS of sequence-only alignments
                                               per case: Viterbi, Viterbi with
                                               the posterior bonus, MEA, and
                                               two-piece gaps
"""
import argparse
import math
import os
import sys

import numpy as np

BASES = 'ACGU'
CODE = {b: i for i, b in enumerate(BASES)}
# The pair HMM's gap opening and extension probabilities.
DELTA, EPSILON = 0.02, 0.7


def ribosum(path):
    """The single (4 x 4) and pair (16 x 16) tables in bits."""
    single, pair = np.zeros((4, 4)), np.zeros((16, 16))
    names = [a + b for a in BASES for b in BASES]
    table = None
    with open(path) as fh:
        for line in fh:
            f = line.split()
            if not f or f[0].startswith('#'):
                continue
            if f[0] in ('single', 'pair'):
                table = f[0]
                continue
            if table == 'single' and f[0] in CODE:
                i = CODE[f[0]]
                for k, v in enumerate(f[1:]):
                    single[i, k] = single[k, i] = float(v)
            elif table == 'pair' and f[0] in names:
                i = names.index(f[0])
                for k, v in enumerate(f[1:]):
                    pair[i, k] = pair[k, i] = float(v)
    return single, pair


def posterior(a, b, single):
    """P[i, j]: the probability that a[i] and b[j] are matched (forward-backward)."""
    n, m = len(a), len(b)
    ai = [CODE[c] for c in a]
    bi = [CODE[c] for c in b]
    E = np.zeros((n + 1, m + 1))
    E[1:, 1:] = 2.0 ** single[np.ix_(ai, bi)]
    mm, mg, gg, gm = 1 - 2 * DELTA, DELTA, EPSILON, 1 - EPSILON
    fM, fX, fY = (np.zeros((n + 1, m + 1)) for _ in range(3))
    logs = np.zeros(n + 1)
    fM[0, 0] = 1.0
    for i in range(n + 1):            # rows scaled to sum 1, their logs kept
        if i:
            fM[i, 1:] = E[i, 1:] * (mm * fM[i - 1, :-1] + gm * (fX[i - 1, :-1] + fY[i - 1, :-1]))
            fY[i, :] = mg * fM[i - 1, :] + gg * fY[i - 1, :]
        for j in range(1, m + 1):
            fX[i, j] = mg * fM[i, j - 1] + gg * fX[i, j - 1]
        s = fM[i].sum() + fX[i].sum() + fY[i].sum()
        fM[i] /= s; fX[i] /= s; fY[i] /= s
        logs[i] = math.log(s) + (logs[i - 1] if i else 0)
    logZ = math.log(fM[n, m] + fX[n, m] + fY[n, m]) + logs[n]
    bM, bX, bY = (np.zeros((n + 1, m + 1)) for _ in range(3))
    logb = np.zeros(n + 2)
    for i in range(n, -1, -1):
        if i == n:
            bM[n, m] = bX[n, m] = bY[n, m] = 1.0
        else:
            nm = np.zeros(m + 1)
            nm[:-1] = E[i + 1, 1:] * bM[i + 1, 1:]
            bM[i, :] = mm * nm + mg * bY[i + 1, :]
            bX[i, :] = gm * nm
            bY[i, :] = gm * nm + gg * bY[i + 1, :]
        for j in range(m - 1, -1, -1):
            bM[i, j] += mg * bX[i, j + 1]
            bX[i, j] += gg * bX[i, j + 1]
        s = bM[i].sum() + bX[i].sum() + bY[i].sum()
        bM[i] /= s; bX[i] /= s; bY[i] /= s
        logb[i] = math.log(s) + (logb[i + 1] if i < n else 0)
    P = fM * bM * np.exp(logs + logb[:n + 1] - logZ)[:, None]
    return P[1:, 1:]


def power(scores, t, background=None):
    """The log-odds table of the substitution process run for t times its span."""
    R = 2.0 ** scores
    p = np.linalg.solve(R, np.ones(len(scores))) if background is None else background
    p = p / p.sum()
    M = p[None, :] * R
    M = M / M.sum(1, keepdims=True)
    D = np.sqrt(p)
    A = D[:, None] * M / D[None, :]
    w, V = np.linalg.eigh((A + A.T) / 2)
    Mt = (V @ np.diag(np.clip(w, 1e-12, None) ** t) @ V.T) / D[:, None] * D[None, :]
    return np.log2(np.clip(Mt, 1e-300, None) / p[None, :])


def tables_at(single, pair, t):
    """Both tables at divergence t, shifted so that t = 1 gives them unchanged."""
    p4 = np.linalg.solve(2.0 ** single, np.ones(4))
    p16 = np.outer(p4 / p4.sum(), p4 / p4.sum()).flatten()
    return (single + power(single, t) - power(single, 1),
            pair + power(pair, t, p16) - power(pair, 1, p16))


def viterbi(a, b, single, gaps, bonus=None, weight=0.0):
    """Global alignment with gaps of length k scored max over the pieces
    (open + (k - 1) extend); returns the matched (i, j)."""
    n, m = len(a), len(b)
    S = single[np.ix_([CODE[c] for c in a], [CODE[c] for c in b])]
    if bonus is not None:
        S = S + weight * bonus
    S = S.tolist()
    pieces = len(gaps)
    states = 1 + 2 * pieces           # match, then an insert and a delete per piece
    NEG = -1e18
    T = [[[NEG] * states for _ in range(m + 1)] for _ in range(n + 1)]
    back = [[[0] * states for _ in range(m + 1)] for _ in range(n + 1)]
    T[0][0][0] = 0.0
    for i in range(n + 1):
        for j in range(m + 1):
            cell, bcell = T[i][j], back[i][j]
            if i and j:
                prev = T[i - 1][j - 1]
                k = max(range(states), key=lambda s: prev[s])
                cell[0], bcell[0] = prev[k] + S[i - 1][j - 1], k
            for g, (go, ge) in enumerate(gaps):
                for side, (di, dj) in enumerate(((0, 1), (1, 0))):
                    if (di and not i) or (dj and not j):
                        continue
                    s = 1 + 2 * g + side
                    prev = T[i - di][j - dj]
                    cand = [prev[r] + (ge if r == s else go) for r in range(states)]
                    k = max(range(states), key=lambda r: cand[r])
                    cell[s], bcell[s] = cand[k], k
    i, j = n, m
    st = max(range(states), key=lambda s: T[n][m][s])
    out = set()
    while i > 0 or j > 0:
        k = back[i][j][st]
        if st == 0:
            out.add((i - 1, j - 1)); i -= 1; j -= 1
        elif (st - 1) % 2 == 0:
            j -= 1
        else:
            i -= 1
        st = k
    return out


def mea(P):
    n, m = P.shape
    V = np.zeros((n + 1, m + 1))
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            V[i, j] = max(V[i - 1, j - 1] + P[i - 1, j - 1], V[i - 1, j], V[i, j - 1])
    i, j, out = n, m, set()
    while i > 0 and j > 0:
        if V[i, j] == V[i - 1, j - 1] + P[i - 1, j - 1]:
            out.add((i - 1, j - 1)); i -= 1; j -= 1
        elif V[i, j] == V[i - 1, j]:
            i -= 1
        else:
            j -= 1
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--tools', required=True, help='the measuring tools (score.py)')
    ap.add_argument('--data', help='the RIBOSUM85-60 file (default: TOOLS/../data/RIBOSUM85-60.txt)')
    ap.add_argument('what', choices=['posterior', 'tables', 'sequence'])
    ap.add_argument('args', nargs='+')
    o = ap.parse_args()
    sys.path.insert(0, o.tools)
    import score
    single, pair = ribosum(o.data or os.path.join(o.tools, '..', 'data', 'RIBOSUM85-60.txt'))
    if o.what == 'tables':
        s, p = tables_at(single, pair, float(o.args[0]))
        with open(o.args[1], 'w') as fh:
            fh.write(' '.join('%.4f' % v for v in s.flatten()) + '\n')
            fh.write(' '.join('%.4f' % v for v in p.flatten()) + '\n')
        return
    setdir = o.args[0]
    only = set(o.args[1:]) if o.what == 'sequence' else set()
    for row in score.read_manifest(setdir):
        if only and row['case_id'] not in only:
            continue
        c = score.load_case(os.path.join(setdir, 'cases', row['case_id']))
        P = posterior(c.A, c.B, single)
        if o.what == 'posterior':
            with open(os.path.join(o.args[1], c.id + '.txt'), 'w') as fh:
                fh.write('%d %d\n' % P.shape)
                for r in P:
                    fh.write(' '.join('%.4f' % v for v in r) + '\n')
            continue
        sps = lambda al: len(al & c.ref_pairs) / len(c.ref_pairs)
        figures = [sps(viterbi(c.A, c.B, single, [(-7, -1)])),
                   sps(viterbi(c.A, c.B, single, [(-7, -1)], P, 2.0)),
                   sps(mea(P)),
                   sps(viterbi(c.A, c.B, single, [(-7, -1), (-15, -0.25)]))]
        print(c.id + '\t' + '\t'.join('%.3f' % v for v in figures), flush=True)


if __name__ == '__main__':
    main()
