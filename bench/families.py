#!/usr/bin/env python3
"""Per-family accuracy of several settings side by side.

usage: bench/families.py SET TSV...

Every TSV is the per-case table score.py --tsv wrote for one setting on the
set (named after the file, without .tsv). Prints, per family of the set's
manifest and over all cases, the mean SPS, pair F1 and pk F1 of each
setting as a markdown table; a case without a result counts 0, a figure
without pairs to score is left out of its mean.
"""
import csv
import os
import sys

METRICS = ("sps", "bp_f1", "pk_f1")


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__.strip())
    with open(os.path.join(argv[1], "manifest.tsv")) as f:
        families = {row["case_id"]: row["family"] for row in csv.DictReader(f, delimiter="\t")}
    settings = []
    for path in argv[2:]:
        rows = {}
        with open(path) as f:
            for row in csv.DictReader(f, delimiter="\t"):
                if row["case_id"] in families:
                    rows[row["case_id"]] = row
        settings.append((os.path.basename(path)[:-4], rows))

    def mean(rows, cases, metric):
        values = []
        for case in cases:
            row = rows.get(case)
            if row is None or row["status"] != "ok":
                values.append(0.0)
                continue
            try:
                values.append(float(row[metric]))
            except ValueError:
                pass  # nothing to score
        return sum(values) / len(values) if values else float("nan")

    header = ["family", "cases"] + ["%s %s" % (name, m) for name, _ in settings for m in ("SPS", "F1", "pk")]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    groups = sorted(set(families.values()))
    for group in groups + ["all"]:
        cases = [c for c, f in families.items() if group in ("all", f)]
        cells = [group, str(len(cases))]
        for _, rows in settings:
            cells += ["%.3f" % mean(rows, cases, m) for m in METRICS]
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv)
