#!/usr/bin/env python3
"""Seed alignments for the family benchmarks (bench/family-*.sh).

usage:
  bench/seeds.py nearest SET SEEDDIR... [--min X]
      one line per case of SET/manifest.tsv whose B has an identity of X or
      more (default 0.9) to its nearest other member of the family's seed:
      case, nearest member, identity (tab-separated). Identity: identical
      residues in the seed's columns where both rows have one, over the
      shorter of the two sequences; the first of equal members is taken.
  bench/seeds.py share SET SEEDDIR...
      per case, the share of the pairs of residues that A's and B's rows
      of the seed align which fall in consensus columns, and the mean: what
      an output whose inserts all have columns of their own can keep of an
      alignment like the seed's (case, consensus columns, share).
  bench/seeds.py place SEED MEMBER OUTPUT
      the plain run OUTPUT (text, -w 0, one record) of B aligned to the row
      MEMBER of SEED, as one Stockholm alignment of every seed row and B's
      row on standard output: B's residues in the columns of the member's
      residues they are aligned to, B's inserts in columns of their own,
      B's structure as "#=GR B SS". So the pairwise run is read and scored
      as a family run is.
  bench/seeds.py sample SEED N RANDOM_SEED
      a seed of N members on standard output: rows of SEED drawn at random
      (RANDOM_SEED fixes the draw), each residue changed to another base
      with probability 0.1 and to a gap with probability 0.02; SS_cons and
      RF as in SEED.
  bench/seeds.py row SEED [NAME]
      the row NAME (default: the first) without its gaps, as FASTA.
  bench/seeds.py pk SEED
      the pseudoknot letter class of SS_cons with the most pairs (the first
      of equal ones), for --pk where the classes cross; nothing without one.
  bench/seeds.py consensus SEED
      the consensus of SEED as one member of the same length on standard
      output: the majority base at each consensus column (RF's non-gap
      columns, else the columns where fewer than half of the rows have a
      gap), a gap elsewhere, SS_cons and RF as in SEED. A plain run on it
      aligns to the consensus structure, as a family run does.

The seed is the first alignment of the file, blocks joined.
"""
import csv
import os
import random
import sys

GAPS = ".-~_"


class Seed:
    def __init__(self, path):
        self.names, self.rows, self.gc = [], {}, {}
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("//"):
                    break
                if not line.strip() or line.startswith("# STOCKHOLM"):
                    continue
                words = line.split()
                if words[0] == "#=GC" and len(words) == 3:
                    self.gc[words[1]] = self.gc.get(words[1], "") + words[2]
                    continue
                if line.startswith("#") or len(words) != 2:
                    continue
                if words[0] not in self.rows:
                    self.names.append(words[0])
                    self.rows[words[0]] = ""
                self.rows[words[0]] += words[1]
        if not self.names:
            sys.exit(f"seeds.py: {path}: no rows")
        self.width = len(self.rows[self.names[0]])

    def consensus_columns(self):
        rf = self.gc.get("RF", "")
        if len(rf) == self.width:
            return [c for c, x in enumerate(rf) if x not in GAPS]
        n = len(self.names)
        return [c for c in range(self.width)
                if 2 * sum(self.rows[m][c] in GAPS for m in self.names) < n]


def write(names, rows, gc, gr, out):
    """One block: rows, then the #=GR lines by row name, then #=GC."""
    width = max([len(n) for n in names] + [len("#=GR " + n + " SS") for n in gr] + [12])
    out.write("# STOCKHOLM 1.0\n\n")
    for n in names:
        out.write(f"{n:<{width}} {rows[n]}\n")
        if n in gr:
            out.write(f"{'#=GR ' + n + ' SS':<{width}} {gr[n]}\n")
    for tag, line in gc.items():
        out.write(f"{'#=GC ' + tag:<{width}} {line}\n")
    out.write("//\n")


def identity(a, b):
    same = sum(1 for x, y in zip(a, b)
               if x not in GAPS and y not in GAPS and x.upper().replace("T", "U") == y.upper().replace("T", "U"))
    shorter = min(sum(x not in GAPS for x in a), sum(y not in GAPS for y in b))
    return same / shorter if shorter else 0.0


def nearest(argv):
    minimum = 0.9
    if len(argv) >= 2 and argv[-2] == "--min":
        minimum = float(argv[-1])
        argv = argv[:-2]
    if len(argv) < 2:
        sys.exit(__doc__.strip())
    for case, seed in seeds_of(argv[0], argv[1:]):
        b = seed.rows[case["B_name"]]
        best, near = -1.0, ""
        for name in seed.names:
            if name != case["B_name"]:
                x = identity(seed.rows[name], b)
                if x > best:
                    best, near = x, name
        if best >= minimum:
            print(f"{case['case_id']}\t{near}\t{best:.3f}")


def seeds_of(setdir, seeddirs):
    """The cases of SET/manifest.tsv, each with the seed its source names."""
    with open(os.path.join(setdir, "manifest.tsv"), encoding="utf-8") as f:
        cases = list(csv.DictReader(f, delimiter="\t"))
    seeds = {}
    for case in cases:
        source = case["source"]
        if source not in seeds:
            paths = [os.path.join(d, source) for d in seeddirs if os.path.exists(os.path.join(d, source))]
            if not paths:
                sys.exit(f"seeds.py: no seed {source} in {' '.join(seeddirs)}")
            seeds[source] = Seed(paths[0])
        yield case, seeds[source]


def share(argv):
    if len(argv) < 2:
        sys.exit(__doc__.strip())
    shares = []
    for case, seed in seeds_of(argv[0], argv[1:]):
        a, b = seed.rows[case["A_name"]], seed.rows[case["B_name"]]
        consensus = seed.consensus_columns()
        kept = set(consensus)
        both = [c for c in range(seed.width) if a[c] not in GAPS and b[c] not in GAPS]
        shares.append(sum(c in kept for c in both) / len(both) if both else 1.0)
        print(f"{case['case_id']}\t{len(consensus)}\t{shares[-1]:.3f}")
    print(f"mean\t\t{sum(shares) / len(shares):.3f}")


def read_plain(path):
    """(B's name, structure, unfolded, folded) of a -w 0 text output."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    name = None
    for i, line in enumerate(lines):
        if line.startswith("# ") and "(length:" in line:
            name = line.split()[2]
        if line.startswith("score:") and name is not None and i + 3 < len(lines):
            return name, lines[i + 1], lines[i + 2], lines[i + 3]
    sys.exit(f"seeds.py: {path}: no aligned record")


def place(argv):
    if len(argv) != 3:
        sys.exit(__doc__.strip())
    seed, member, output = Seed(argv[0]), argv[1], argv[2]
    if member not in seed.rows:
        sys.exit(f"seeds.py: {argv[0]}: no row {member}")
    name, structure, unfolded, folded = read_plain(output)
    columns = [c for c, x in enumerate(seed.rows[member]) if x not in GAPS]
    if sum(x not in GAPS for x in folded) != len(columns):
        sys.exit(f"seeds.py: {output}: the folded line is not the row of {member}")
    wuss = {"(": "<", ")": ">", "[": "A", "]": "a"}
    # B's residue and structure letter at each seed column; inserts[s] go
    # just before seed column s (s = width: after the last).
    b_row = ["-"] * seed.width
    b_ss = ["."] * seed.width
    inserts = [[] for _ in range(seed.width + 1)]
    k = 0
    for s, u, f in zip(structure, unfolded, folded):
        letter = wuss.get(s, ".")
        if f not in GAPS:
            if u not in GAPS:
                b_row[columns[k]] = u
                b_ss[columns[k]] = letter
            k += 1
        elif u not in GAPS:
            slot = columns[k - 1] + 1 if k > 0 else columns[0]
            inserts[slot].append((u, letter))

    def spread(line, own=None):
        parts = []
        for c in range(seed.width + 1):
            parts.append("".join(x[own] for x in inserts[c]) if own is not None else "." * len(inserts[c]))
            if c < seed.width:
                parts.append(line[c])
        return "".join(parts)

    names = seed.names + [name]
    rows = {n: spread(seed.rows[n]) for n in seed.names}
    rows[name] = spread(b_row, 0)
    gc = {tag: spread(line) for tag, line in seed.gc.items() if len(line) == seed.width}
    write(names, rows, gc, {name: spread(b_ss, 1)}, sys.stdout)


def sample(argv):
    if len(argv) != 3:
        sys.exit(__doc__.strip())
    seed, n, rng = Seed(argv[0]), int(argv[1]), random.Random(int(argv[2]))
    names, rows = [], {}
    for i in range(n):
        row = []
        for x in seed.rows[rng.choice(seed.names)]:
            draw = rng.random()
            if x in GAPS or draw >= 0.12:
                row.append(x)
            elif draw < 0.02:
                row.append("-")
            else:
                row.append(rng.choice([b for b in "ACGU" if b != x.upper()]))
        length = sum(x not in GAPS for x in row)
        names.append(f"sampled{i + 1:04d}/1-{length}")
        rows[names[-1]] = "".join(row)
    write(names, rows, {t: l for t, l in seed.gc.items() if len(l) == seed.width}, {}, sys.stdout)


def consensus(argv):
    if len(argv) != 1:
        sys.exit(__doc__.strip())
    seed = Seed(argv[0])
    row = ["-"] * seed.width
    for c in seed.consensus_columns():
        counts = {b: 0 for b in "ACGU"}
        for m in seed.names:
            x = seed.rows[m][c].upper().replace("T", "U")
            if x in counts:
                counts[x] += 1
        row[c] = max("ACGU", key=lambda b: counts[b])
    name = f"consensus/1-{sum(x != '-' for x in row)}"
    write([name], {name: "".join(row)},
          {t: l for t, l in seed.gc.items() if len(l) == seed.width}, {}, sys.stdout)


def pk(argv):
    if len(argv) != 1:
        sys.exit(__doc__.strip())
    ss = Seed(argv[0]).gc.get("SS_cons", "")
    counts = {x: ss.count(x) for x in sorted(set(ss)) if x.isupper()}
    if counts:
        print(max(counts, key=lambda x: counts[x]))


def row(argv):
    if len(argv) not in (1, 2):
        sys.exit(__doc__.strip())
    seed = Seed(argv[0])
    name = argv[1] if len(argv) == 2 else seed.names[0]
    if name not in seed.rows:
        sys.exit(f"seeds.py: {argv[0]}: no row {name}")
    print(f">{name}\n{''.join(x for x in seed.rows[name] if x not in GAPS)}")


def main(argv):
    commands = {"nearest": nearest, "share": share, "place": place, "sample": sample, "row": row, "pk": pk,
                "consensus": consensus}
    if len(argv) < 2 or argv[1] not in commands:
        sys.exit(__doc__.strip())
    commands[argv[1]](argv[2:])


if __name__ == "__main__":
    main(sys.argv)
