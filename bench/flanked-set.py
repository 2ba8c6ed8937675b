#!/usr/bin/env python3
"""Flanked copies of case sets, and the aligner's accuracy on them.

usage:
  bench/flanked-set.py make OUT SET...
  bench/flanked-set.py run [--unflanked] [--variants "one-30 both-300"] BINARY TOOLS OUT RESULTS [-- OPTIONS...]

make writes, for every SET (a case set: manifest.tsv and cases/<id>/ with
A.fold, B.fa, B.ref.fold and ref.aln), OUT/<set>/<variant>/, a case set of the
same shape whose unfolded sequences B carry random bases beside them:

  one-F    F bases on one side of B: the 5' side or the 3' side, drawn per case
  both-F   F bases on each side of B

for F = 30, 100 and 300. The bases are drawn uniformly from ACGU by a
generator seeded with the seed below, the variant and the case, so a rebuild
gives the same files. The reference alignment (ref.aln) gets the flanks in
B's row against gaps in A's, and B's reference structure (B.ref.fold) marks
them unpaired: a flank's residues are unaligned, and SPS (the share of the
reference's aligned residue pairs the output also aligns) is measured on the
unflanked pair's pairs, shifted by the flank. A.fold is the same file;
manifest.tsv gets B's new length (len_B) and the flank (flank_5, flank_3).

run aligns every variant of every set under OUT with BINARY -w 0 --threads 1
and the OPTIONS, through TOOLS/run-set.sh (JOBS cases at once), scores it
with TOOLS/score.py, and prints one markdown table: cases scored, SPS, pair
F1, pk F1, the wall seconds of all the cases, the most any one took and the
largest resident set. RESULTS/<set>/<variant>/ keeps the outputs and
score.tsv. --unflanked runs the sets the flanked ones were made from as
well (their paths as make saw them, recorded in OUT/<set>/source), and
--variants chooses among the variants.
"""

import os
import random
import shutil
import subprocess
import sys

SEED = 20270103
FLANKS = (30, 100, 300)
VARIANTS = ['%s-%d' % (side, f) for side in ('one', 'both') for f in FLANKS]
BASES = 'ACGU'


def read_fasta(path):
    recs, name, buf = [], None, []
    with open(path) as fh:
        for line in fh:
            line = line.rstrip('\n')
            if line.startswith('>'):
                if name is not None:
                    recs.append((name, ''.join(buf)))
                name, buf = line[1:], []
            elif line.strip():
                buf.append(line.strip())
    if name is not None:
        recs.append((name, ''.join(buf)))
    return recs


def read_manifest(set_dir):
    with open(os.path.join(set_dir, 'manifest.tsv')) as fh:
        head = fh.readline().rstrip('\n').split('\t')
        rows = [dict(zip(head, l.rstrip('\n').split('\t'))) for l in fh if l.strip()]
    return head, rows


def flanks_of(variant, case_id):
    """The two flanks (5', 3') of one case of a variant."""
    side, length = variant.split('-')
    length = int(length)
    rng = random.Random('%d:%s:%s' % (SEED, variant, case_id))
    def draw(n):
        return ''.join(rng.choice(BASES) for _ in range(n))
    if side == 'both':
        return draw(length), draw(length)
    if rng.random() < 0.5:
        return draw(length), ''
    return '', draw(length)


def write_case(src, dst, left, right):
    os.makedirs(dst, exist_ok=True)
    shutil.copyfile(os.path.join(src, 'A.fold'), os.path.join(dst, 'A.fold'))
    (name, b), = read_fasta(os.path.join(src, 'B.fa'))
    with open(os.path.join(dst, 'B.fa'), 'w') as fh:
        fh.write('>%s\n%s\n' % (name, left + b + right))
    with open(os.path.join(src, 'B.ref.fold')) as fh:
        struct, bases = [l.strip() for l in fh if l.strip()][:2]
    dots = lambda s: '.' * len(s)
    with open(os.path.join(dst, 'B.ref.fold'), 'w') as fh:
        fh.write('%s\n%s\n' % (dots(left) + struct + dots(right), left + bases + right))
    (na, ra), (nb, rb) = read_fasta(os.path.join(src, 'ref.aln'))[:2]
    gaps = lambda s: '-' * len(s)
    with open(os.path.join(dst, 'ref.aln'), 'w') as fh:
        fh.write('>%s\n%s\n>%s\n%s\n' % (na, gaps(left) + ra + gaps(right), nb, left + rb + right))
    return len(b)


def make(out, sets):
    for set_dir in sets:
        name = os.path.basename(os.path.normpath(set_dir))
        head, rows = read_manifest(set_dir)
        cols = head + [c for c in ('flank_5', 'flank_3') if c not in head]
        os.makedirs(os.path.join(out, name), exist_ok=True)
        with open(os.path.join(out, name, 'source'), 'w') as fh:
            fh.write(os.path.abspath(set_dir) + '\n')
        for variant in VARIANTS:
            vdir = os.path.join(out, name, variant)
            lines = ['\t'.join(cols)]
            for row in rows:
                cid = row['case_id']
                left, right = flanks_of(variant, cid)
                length = write_case(os.path.join(set_dir, 'cases', cid), os.path.join(vdir, 'cases', cid),
                                    left, right)
                row = dict(row, len_B=str(length + len(left) + len(right)),
                           flank_5=str(len(left)), flank_3=str(len(right)))
                lines.append('\t'.join(row.get(c, '') for c in cols))
            with open(os.path.join(vdir, 'manifest.tsv'), 'w') as fh:
                fh.write('\n'.join(lines) + '\n')
            print('%s/%s: %d cases' % (name, variant, len(rows)), file=sys.stderr)


def summary(score_tsv):
    """(scored, cases, SPS, pair F1, pk F1, wall sum, wall max, RSS max in MB) of score.py's table."""
    with open(score_tsv) as fh:
        lines = [l.rstrip('\n') for l in fh]
    head = lines[0].split('\t')
    rows = [dict(zip(head, l.split('\t'))) for l in lines[1:] if l and not l.startswith('#')]
    ok = [r for r in rows if r['status'] == 'ok']
    def mean(col):
        vals = [float(r[col]) for r in ok if r.get(col, 'NA') != 'NA']
        return sum(vals) / len(vals) if vals else float('nan')
    walls = [float(r['wall_s']) for r in rows if r.get('wall_s', 'NA') != 'NA']
    rss = [int(r['max_rss_kb']) for r in rows if r.get('max_rss_kb', 'NA') != 'NA']
    return (len(ok), len(rows), mean('sps'), mean('bp_f1'), mean('pk_f1'), sum(walls),
            max(walls, default=0.0), max(rss, default=0) / 1024.0)


def run(args):
    unflanked, variants = False, VARIANTS
    while args and args[0].startswith('--') and args[0] != '--':
        if args[0] == '--unflanked':
            unflanked, args = True, args[1:]
        elif args[0] == '--variants' and len(args) > 1:
            variants, args = args[1].split(), args[2:]
        else:
            sys.exit(__doc__)
    if len(args) < 4:
        sys.exit(__doc__)
    binary, tools, out, results = args[:4]
    options = args[4:]
    if options and options[0] == '--':
        options = options[1:]
    print('options: `%s`\n' % ' '.join(['-w 0', '--threads 1'] + options))
    print('| set | flanks | cases scored | SPS | pair F1 | pk F1 | seconds, all | most seconds | largest MB |')
    print('|---|---|---|---|---|---|---|---|---|')
    for name in sorted(os.listdir(out)):
        base = os.path.join(out, name)
        if not os.path.isfile(os.path.join(base, 'source')):
            continue
        todo = []
        if unflanked:
            with open(os.path.join(base, 'source')) as fh:
                todo.append(('none', fh.read().strip()))
        todo += [(v, os.path.join(base, v)) for v in variants]
        for variant, set_dir in todo:
            res = os.path.join(results, name, variant)
            if os.path.isdir(res):
                shutil.rmtree(res)
            subprocess.run([os.path.join(tools, 'run-set.sh'), binary, set_dir, res, '--threads', '1'] + options,
                           check=True)
            tsv = os.path.join(res, 'score.tsv')
            subprocess.run([sys.executable, os.path.join(tools, 'score.py'), '--set', set_dir, '--outputs', res,
                            '--tsv', tsv], check=True, stdout=subprocess.DEVNULL)
            s = summary(tsv)
            print('| %s | %s | %d of %d | %.3f | %.3f | %.3f | %.1f | %.1f | %.0f |' % ((name, variant) + s),
                  flush=True)


def main(argv):
    if len(argv) >= 3 and argv[0] == 'make':
        make(argv[1], argv[2:])
    elif argv and argv[0] == 'run':
        run(argv[1:])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv[1:])
