#!/bin/sh
# Accuracy of every scoring scheme on a case set, next to cmalign's figures
# for the same set: one markdown table on standard output, the per-case
# scores in OUTDIR/<scheme>.tsv. See bench/README.md.
set -eu

usage() {
    cat <<'EOF'
usage: bench/accuracy.sh [--band auto] [--options "--recommended"] [--schemes "gorodkin ribosum85-60"]
                        BINARY TOOLS SET OUTDIR

  BINARY    the varnolt to measure
  TOOLS     the directory of run-set.sh and score.py (../shared/tools next to the repository)
  SET       a case set (a directory with manifest.tsv, cases/ and baseline-cmalign/)
  OUTDIR    where the outputs of every scheme go, one directory each
  --band B  pass --band B to every run (the long set needs the banded aligner)
  --options O  pass the options O to every run, before --scoring (a row then names them)
  --schemes the schemes to run (default: every scheme the binary lists in --help)

JOBS (default 4) cases run at once, each with one thread.
EOF
}

die() {
    echo "bench/accuracy.sh: $*" >&2
    exit 1
}

band=""
options=""
schemes=""
while [ $# -gt 0 ]; do
    case $1 in
        --band) [ $# -ge 2 ] || die "--band needs a value"; band="--band $2"; shift ;;
        --schemes) [ $# -ge 2 ] || die "--schemes needs a value"; schemes=$2; shift ;;
        --options) [ $# -ge 2 ] || die "--options needs a value"; options=$2; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) usage >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
[ $# -eq 4 ] || { usage >&2; exit 2; }
binary=$1 tools=$2 set=$3 out=$4
[ -x "$binary" ] || die "$binary is no executable"
[ -x "$tools/run-set.sh" ] && [ -f "$tools/score.py" ] || die "no run-set.sh and score.py in $tools"
[ -f "$set/manifest.tsv" ] || die "$set has no manifest.tsv"
if [ -z "$schemes" ]; then
    # "  --scoring s  scoring scheme: a, b (default: a)"
    schemes=$("$binary" --help | sed -n 's/^  --scoring s  scoring scheme: \(.*\) (default.*/\1/p' | tr -d ,)
    [ -n "$schemes" ] || die "$binary lists no scoring schemes"
fi
mkdir -p "$out"

echo "| scoring | cases scored | SPS | pair F1 | pk F1 |"
echo "|---|---|---|---|---|"
for scheme in $schemes; do
    # shellcheck disable=SC2086 # $options and $band are words or none
    JOBS=${JOBS:-4} "$tools/run-set.sh" "$binary" "$set" "$out/$scheme" --threads 1 \
        $options --scoring "$scheme" $band
    python3 "$tools/score.py" --set "$set" --outputs "$out/$scheme" --tsv "$out/$scheme.tsv" \
        > "$out/$scheme.summary"
    awk -v scheme="$scheme" -v options="${options:+$options }" '
        $2 == "mean" { value[$3] = $4; n[$3] = $5 }
        END {
            printf "| `%s--scoring %s` | %s | %s | %s | %s |\n", options, scheme, n["sps"], value["sps"],
                   value["bp_f1"], value["pk_f1"]
        }' "$out/$scheme.summary" | sed 's/(n=\([0-9]*\))/\1/'
done
# cmalign with the pseudoknot pairs carried through its alignment.
awk -F '\t' '
    NR == 1 { for (c = 1; c <= NF; ++c) col[$c] = c; next }
    $1 ~ /\+pk$/ {
        printf "| cmalign, %s | %s | %s | %s | %s |\n", $1, $(col["scored"]), $(col["mean_sps"]),
               $(col["mean_bp_f1"]), $(col["mean_pk_f1"])
    }' "$set/baseline-cmalign/summary.tsv"
