#!/bin/sh
# Accuracy of aligning to a whole family, leave-B-out, on the shared case
# sets, beside the family figures of cmalign for the same cases: one markdown
# table on standard output. See bench/README.md, "Aligning to a family".
set -eu

usage() {
    cat <<'EOF'
usage: bench/family-accuracy.sh [--options "O"] [--sets "bench-data bench-data-long"]
                                BINARY OUTDIR [SHARED]

  BINARY     the varnolt to measure
  OUTDIR     where the family sets and the outputs go: OUTDIR/<set>/fam (the
             leave-B-out cases), OUTDIR/<set>/family/<case>.out and .err, and
             the scores OUTDIR/<set>/family.tsv and family.summary
  SHARED     the directory of tools/ and the case sets (default: ../shared
             beside the repository)
  --options O  more options for every run, after the fixed ones
  --sets S   the sets under SHARED to run (default: both)

Each case runs as
  BINARY --family --recommended --format stockholm -w 0 --threads 1 O seed.sto B.fa
where seed.sto is the family's seed without B, made by SHARED/tools/family.py
make from the seeds under the set's stockholm/ directory; family.py score
reads A's and B's rows of the output. JOBS (default 4) cases run at once.
Where the seed's pseudoknot classes cross and the run asks for --pk, the case
runs again with --pk and the class of most pairs (as the case files chose
theirs); standard error names those cases. A run that still ends with a status
other than 0 is named on standard error and its case is not scored.
EOF
}

die() {
    echo "bench/family-accuracy.sh: $*" >&2
    exit 1
}

options=""
sets="bench-data bench-data-long"
while [ $# -gt 0 ]; do
    case $1 in
        --options) [ $# -ge 2 ] || die "--options needs a value"; options=$2; shift ;;
        --sets) [ $# -ge 2 ] || die "--sets needs a value"; sets=$2; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) usage >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
[ $# -eq 2 ] || [ $# -eq 3 ] || { usage >&2; exit 2; }
binary=$1 out=$2
shared=${3:-$(cd "$(dirname "$0")/../.." && pwd)/shared}
[ -x "$binary" ] || die "$binary is no executable"
case $binary in /*) ;; *) binary=$(pwd)/$binary ;; esac
tools=$shared/tools
seeds=$(cd "$(dirname "$0")" && pwd)/seeds.py
[ -f "$tools/family.py" ] || die "no tools/family.py in $shared"
mkdir -p "$out"

# The directories under SET/stockholm that hold seeds, for family.py make.
seed_dirs() {
    find "$1/stockholm" -name '*.sto' -exec dirname {} \; | sort -u
}

rows=""
for name in $sets; do
    set=$shared/$name
    [ -f "$set/manifest.tsv" ] || die "$set has no manifest.tsv"
    dir=$out/$name
    rm -rf "$dir/fam" "$dir/family"
    mkdir -p "$dir/family"
    # shellcheck disable=SC2046 # one word per seed directory
    python3 "$tools/family.py" make "$set" $(seed_dirs "$set") "$dir/fam" > "$dir/make.log" 2>&1 ||
        die "family.py make failed on $name: $(tail -n 1 "$dir/make.log")"
    echo "bench/family-accuracy.sh: $name: aligning $(tail -n +2 "$set/manifest.tsv" | wc -l) cases" >&2
    started=$(date +%s)
    export binary options dir seeds
    # shellcheck disable=SC2016 # the inner shell expands them
    tail -n +2 "$dir/fam/manifest.tsv" | cut -f1 | xargs -P "${JOBS:-4}" -I{} sh -c '
        c=$dir/fam/cases/{}
        run() {
            # shellcheck disable=SC2086 # $options is words or none
            "$binary" --family --recommended --format stockholm -w 0 --threads 1 $options "$@" \
                "$c/seed.sto" "$c/B.fa" > "$dir/family/{}.out" 2> "$dir/family/{}.err"
        }
        run && exit 0
        status=$?
        # Pseudoknot classes that cross: keep the one with most pairs, as the case files do.
        if grep -q -e "--pk" "$dir/family/{}.err" && pk=$("$seeds" pk "$c/seed.sto") && [ -n "$pk" ]; then
            echo "{} $pk" > "$dir/family/{}.pk"
            run --pk "$pk" && exit 0
            status=$?
        fi
        echo "{} $status" > "$dir/family/{}.failed"'
    echo "bench/family-accuracy.sh: $name: $(( $(date +%s) - started )) s" >&2
    # shellcheck disable=SC2012 # names without blanks
    picked=$(ls "$dir"/family/*.pk 2>/dev/null | wc -l)
    [ "$picked" -eq 0 ] || echo "bench/family-accuracy.sh: $name: $picked cases with --pk (crossing classes):" \
        "$(cat "$dir"/family/*.pk | tr '\n' ' ')" >&2
    for failed in "$dir"/family/*.failed; do
        [ -e "$failed" ] || continue
        read -r case status < "$failed"
        echo "bench/family-accuracy.sh: $name: $case ended with status $status:" \
             "$(head -n 1 "$dir/family/$case.err")" >&2
        rm -f "$dir/family/$case.out" "$failed"
    done
    python3 "$tools/family.py" score "$dir/fam" "$dir/family" --tsv "$dir/family.tsv" \
        > "$dir/family.summary" 2> "$dir/family.score-err" || die "family.py score failed on $name"
    cases=$(tail -n +2 "$set/manifest.tsv" | wc -l)
    rows="$rows$(awk -v set="$name ($cases pairs)" -v options="${options:+ $options}" '
        $2 == "mean" { value[$3] = $4; n[$3] = $5 }
        END {
            sub(/\(n=/, "", n["sps"]); sub(/\)/, "", n["sps"])
            printf "| %s | VARNOLT `--family --recommended%s` | %s | %s | %s | %s |\n", set, options,
                   n["sps"], value["sps"], value["bp_f1"], value["pk_f1"]
        }' "$dir/family.summary")
"
    if [ -f "$set/baseline-cmalign-family/summary.tsv" ]; then
        rows="$rows$(awk -F '\t' -v set="$name ($cases pairs)" '
            NR == 1 { for (c = 1; c <= NF; ++c) col[$c] = c; next }
            $1 == "global+pk" {
                printf "| %s | cmalign -g, family model, pk pairs of A carried over | %s | %s | %s | %s |\n",
                       set, $(col["scored"]), $(col["mean_sps"]), $(col["mean_bp_f1"]), $(col["mean_pk_f1"])
            }' "$set/baseline-cmalign-family/summary.tsv")
"
    fi
done

echo "| set | aligner | cases scored | SPS | pair F1 | pk F1 |"
echo "|---|---|---|---|---|---|"
printf '%s' "$rows"
