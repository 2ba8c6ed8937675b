#!/bin/sh
# What chunks cost: one run of varnolt over many short records against
# scripts/varnolt-parallel with several chunk sizes, and the Snakemake
# workflow on this machine where snakemake is installed. Every chunked
# output must be that of the one run (the elapsed figures aside). See
# "Chunks" in bench/README.md.
set -eu

usage() {
    cat <<'EOF'
usage: bench/chunks.sh [--copies N] [--sizes "10 50 334"] [--jobs J] [--repeat R] [--build-dir DIR]

  --copies N       copies of examples/homologues.fa (4 records of 33 to 35 bases) in the
                   input (default 500: 2000 records)
  --sizes LIST     records per chunk (default "10 50 334")
  --jobs J         jobs at a time (default 6)
  --repeat R       runs of each, of which the median is shown (default 3)
  --build-dir DIR  Release build to use or make (default: build-bench at the top of the
                   repository)
EOF
}

die() {
    echo "bench/chunks.sh: $*" >&2
    exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
copies=500
sizes="10 50 334"
jobs=6
repeat=3
build=$repo/build-bench
while [ $# -gt 0 ]; do
    case $1 in
    --copies) copies=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 3 ;;
    esac
done

if [ ! -x "$build/varnolt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNOLT_BUILD_TESTS=OFF > /dev/null
    cmake --build "$build" -j"$jobs" --target varnolt > /dev/null
fi
# The jobs run elsewhere: the program's directory goes on the PATH whole.
build=$(cd "$build" && pwd)
PATH=$build:$PATH
export PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fold=$repo/examples/hairpin-pk.fold
i=0
while [ $i -lt "$copies" ]; do
    cat "$repo/examples/homologues.fa"
    i=$((i + 1))
done > "$work/in.fa"
records=$(grep -c '>' "$work/in.fa")

# median COMMAND...: the median wall time of repeat runs, in seconds; the
# output of the last run in $work/out.
median() {
    r=0
    while [ $r -lt "$repeat" ]; do
        start=$(date +%s.%N)
        "$@" > "$work/out" 2> "$work/err" || die "$*: $(tail -n 1 "$work/err")"
        end=$(date +%s.%N)
        echo "$end - $start" | bc
        r=$((r + 1))
    done | sort -n | awk '{ t[NR] = $1 } END { printf "%.2f", t[int((NR + 1) / 2)] }'
}
strip() { sed 's/  elapsed: [0-9.]*sec//' "$1"; }

one=$(median varnolt "$fold" "$work/in.fa")
strip "$work/out" > "$work/one"
echo "$records records of 33 to 35 bases, medians of $repeat runs, $jobs jobs at a time"
echo "| how | wall s |"
echo "|---|---|"
echo "| one run, one thread | $one |"
for n in $sizes; do
    t=$(median "$repo/scripts/varnolt-parallel" -n "$n" -j "$jobs" "$fold" "$work/in.fa")
    strip "$work/out" | cmp -s - "$work/one" || die "varnolt-parallel -n $n: not the output of one run"
    echo "| varnolt-parallel -n $n ($(( (records + n - 1) / n )) chunks) | $t |"
done
if command -v snakemake > /dev/null 2>&1; then
    for n in $sizes; do
        flow() {
            rm -rf "$work/flow" && mkdir "$work/flow" && cd "$work/flow" &&
                snakemake -s "$repo/workflow/Snakefile" --cores "$jobs" --quiet \
                    --config folded="$fold" sequences="$work/in.fa" out=o chunk="$n" > /dev/null 2>&1 &&
                cat o
        }
        t=$(median flow)
        strip "$work/out" | cmp -s - "$work/one" || die "workflow, chunk=$n: not the output of one run"
        echo "| workflow, --cores $jobs, chunk=$n | $t |"
    done
fi
