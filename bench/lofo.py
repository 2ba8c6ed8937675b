#!/usr/bin/env python3
"""Leave-one-family-out choice among scoring settings.

usage: bench/lofo.py SET TSV...

SET is a case set (its manifest.tsv names each case's family); every TSV is
the per-case table that score.py --tsv wrote for one setting on that set,
named after the setting (file name without .tsv). The objective is the mean
over cases of (SPS + pair F1 + pk F1) / 3; a case without a result counts 0.

For each family, the setting that is best on the other families is chosen
and scored on that family (held out); the setting best on all families is
scored on each family too (in sample). Prints both per family as a
markdown table, then the means over all cases.
"""
import csv
import os
import sys

METRICS = ("sps", "bp_f1", "pk_f1")


def read_families(set_dir):
    with open(os.path.join(set_dir, "manifest.tsv")) as f:
        return {row["case_id"]: row["family"] for row in csv.DictReader(f, delimiter="\t")}


def read_scores(path, families):
    def value(text):
        try:
            return float(text)
        except ValueError:
            return 0.0  # NA: nothing to score counts as nothing found
    scores = {case: (0.0, 0.0, 0.0) for case in families}
    with open(path) as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row["case_id"] in families and row["status"] == "ok":
                scores[row["case_id"]] = tuple(value(row[m]) for m in METRICS)
    return scores


def mean(scores, cases, metric=None):
    if metric is None:
        return sum(sum(scores[c]) / 3 for c in cases) / len(cases)
    return sum(scores[c][metric] for c in cases) / len(cases)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__.strip())
    families = read_families(argv[1])
    settings = {os.path.basename(p)[:-4] if p.endswith(".tsv") else os.path.basename(p):
                read_scores(p, families) for p in argv[2:]}
    cases = sorted(families)

    def best(on):
        # Ties go to the first name in sort order, so the choice is reproducible.
        return min(settings, key=lambda name: (-round(mean(settings[name], on), 9), name))

    overall = best(cases)
    print("chosen on all families: %s\n" % overall)
    print("| family | cases | in sample SPS | F1 | pk F1 | held out SPS | F1 | pk F1 | chosen without it |")
    print("|---|---|---|---|---|---|---|---|---|")
    held = {}
    for family in sorted(set(families.values())):
        test = [c for c in cases if families[c] == family]
        choice = best([c for c in cases if families[c] != family])
        for c in test:
            held[c] = settings[choice][c]
        inside = [mean(settings[overall], test, m) for m in range(3)]
        outside = [mean(settings[choice], test, m) for m in range(3)]
        print("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %s |"
              % (family, len(test), *inside, *outside, choice))
    inside = [mean(settings[overall], cases, m) for m in range(3)]
    outside = [mean(held, cases, m) for m in range(3)]
    print("| all | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | |" % (len(cases), *inside, *outside))


if __name__ == "__main__":
    main(sys.argv)
