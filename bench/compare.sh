#!/bin/sh
# Before and after, side by side in one run: builds the fast aligner of an
# earlier revision (default: the last one before the redesign of the core)
# and of the working tree, runs both on the same cases in turns, and reports
# the median wall time, processor time and peak resident memory of each,
# their ratio, and how much the repeats of one binary spread (the noise of
# the machine during the run). Both binaries must print the same output,
# the elapsed figure taken out. See bench/README.md.
set -eu

# The last revision before the redesign: the scoring globals, the aligner
# interface with output fields, the monolithic fast aligner.
default_base=fa6652a

usage() {
    cat <<'EOF'
usage: bench/compare.sh [--base REV] [--runs N] [--instructions] [--build-dir DIR]

  --base REV       the revision to compare with (default: the last one before
                   the redesign of the core)
  --runs N         runs per case and binary, in turns; medians are reported
                   (default 9)
  --instructions   also count the instructions of one run of each under
                   valgrind (callgrind): a figure the load of the machine
                   does not change
  --build-dir DIR  where to build the working tree in Release (default:
                   build-bench at the top of the repository)
EOF
}

die() {
    echo "bench/compare.sh: $*" >&2
    exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
base_rev=$default_base
runs=9
instructions=0
build_dir="$repo/build-bench"

while [ $# -gt 0 ]; do
    case $1 in
        --base) [ $# -ge 2 ] || die "--base needs a revision"; base_rev=$2; shift ;;
        --runs) [ $# -ge 2 ] || die "--runs needs a value"; runs=$2; shift ;;
        --instructions) instructions=1 ;;
        --build-dir) [ $# -ge 2 ] || die "--build-dir needs a directory"; build_dir=$2; shift ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
    shift
done
case $runs in ''|*[!0-9]*|0) die "--runs must be a positive integer, not '$runs'" ;; esac
for tool in git cmake awk sed cmp tar sort; do
    command -v "$tool" >/dev/null 2>&1 || die "'$tool' is needed but not installed"
done
base_commit=$(git -C "$repo" rev-parse --short "$base_rev^{commit}" 2>/dev/null) ||
    die "no revision '$base_rev' in the repository"

work=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-compare.XXXXXX")
keep_work=0
cleanup() { [ "$keep_work" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- builds ----------------------------------------------------------------

# Four jobs at most: the machine may be shared.
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 4 ] || jobs=4

echo "building $base_commit in $work/base" >&2
mkdir -p "$work/base/src"
git -C "$repo" archive "$base_commit" | tar -x -C "$work/base/src"
cmake -S "$work/base/src" -B "$work/base/build" -DCMAKE_BUILD_TYPE=Release \
    -DVARNOLT_BUILD_TESTS=OFF -DVARNOLT_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/base/build" -j "$jobs" --target varnolt >/dev/null

echo "building the working tree in $build_dir" >&2
if [ -f "$build_dir/CMakeCache.txt" ]; then
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
    [ "$type" = Release ] || die "$build_dir is a '$type' build; give a Release one with --build-dir"
    if grep -q '^VARNOLT_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt"; then
        die "$build_dir is built with sanitizers; give another one with --build-dir"
    fi
    cmake -S "$repo" -B "$build_dir" -DVARNOLT_BUILD_BENCH=ON >/dev/null
else
    cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
        -DVARNOLT_BUILD_TESTS=OFF -DVARNOLT_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build_dir" -j "$jobs" --target varnolt varnolt-measure >/dev/null

before_bin="$work/base/build/varnolt"
after_bin="$build_dir/varnolt"
measure_bin="$build_dir/bench/varnolt-measure"
for b in "$before_bin" "$after_bin" "$measure_bin"; do
    [ -x "$b" ] || die "the build did not produce $b"
done
after_rev=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ "$after_rev" != unknown ] && ! git -C "$repo" diff --quiet HEAD -- src CMakeLists.txt 2>/dev/null; then
    after_rev="$after_rev with local changes to the sources"
fi

# --- cases -----------------------------------------------------------------

awk -v L=100 -v fold="$work/synthetic-100.fold" -v fa="$work/synthetic-100.fa" \
    -f "$here/synth.awk" </dev/null
# name, folded file, unfolded file
cases="cloverleaf:$here/data/cloverleaf.fold:$here/data/cloverleaf.fa
Corona_pk3-01:$here/data/Corona_pk3-01.fold:$here/data/Corona_pk3-01.fa
synthetic-100:$work/synthetic-100.fold:$work/synthetic-100.fa"

loadavg() { cut -d ' ' -f 1 /proc/loadavg 2>/dev/null || echo "?"; }
load_start=$(loadavg)
today=$(date +%Y-%m-%d)
raw="$work/raw.tsv"
printf 'case\tbinary\trun\twall_s\tcpu_s\tmaxrss_kib\n' >"$raw"

normalise() { sed 's/  elapsed: [0-9.]*sec$//' "$1"; }

# run_one CASE WHICH RUN FOLD FA
run_one() {
    if [ "$2" = before ]; then bin=$before_bin; else bin=$after_bin; fi
    out="$work/$1.$2.$3"
    "$measure_bin" "$out.stats" "$bin" -w 0 "$4" "$5" >"$out.out" 2>"$out.err" || :
    read -r wall cpu user sys rss status <"$out.stats" || die "no measurement of $out"
    [ "$status" = 0 ] || { keep_work=1; die "$2 on $1 ended with status $status (see $out.err)"; }
    normalise "$out.out" >"$out.norm"
    if [ -f "$work/$1.expected" ]; then
        if ! cmp -s "$work/$1.expected" "$out.norm"; then
            keep_work=1
            diff "$work/$1.expected" "$out.norm" | sed -n 1,40p >&2
            die "OUTPUT MISMATCH in case $1: $2 run $3 differs (all outputs kept in $work)"
        fi
    else
        cp "$out.norm" "$work/$1.expected"
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$wall" "$cpu" "$rss" >>"$raw"
    printf '  %-14s %-6s run %s/%s: %7.3f s wall, %7.3f s cpu, %7.1f MiB\n' "$1" "$2" "$3" \
        "$runs" "$wall" "$cpu" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" >&2
}

echo "$runs runs of each binary per case, in turns" >&2
echo "$cases" | while IFS=: read -r name fold fa; do
    r=1
    while [ "$r" -le "$runs" ]; do
        # Turns change the order, so that a drift of the machine's load
        # weighs on both alike.
        if [ $((r % 2)) = 1 ]; then
            run_one "$name" before "$r" "$fold" "$fa"
            run_one "$name" after "$r" "$fold" "$fa"
        else
            run_one "$name" after "$r" "$fold" "$fa"
            run_one "$name" before "$r" "$fold" "$fa"
        fi
        r=$((r + 1))
    done
done
load_end=$(loadavg)

# Instructions of one run of each, which the load does not change.
ir="$work/instructions.tsv"
: >"$ir"
if [ "$instructions" = 1 ]; then
    command -v valgrind >/dev/null 2>&1 || die "--instructions needs valgrind"
    echo "$cases" | while IFS=: read -r name fold fa; do
        for which in before after; do
            if [ "$which" = before ]; then bin=$before_bin; else bin=$after_bin; fi
            echo "  $name $which: counting instructions" >&2
            count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin" -w 0 "$fold" "$fa" \
                2>&1 >/dev/null | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
            [ -n "$count" ] || die "valgrind gave no instruction count for $which on $name"
            printf '%s\t%s\t%s\n' "$name" "$which" "$count" >>"$ir"
        done
    done
fi

# --- report ----------------------------------------------------------------

mkdir -p "$here/results"
tsv="$here/results/$today-redesign.tsv"
md="$here/results/$today-redesign.md"
cp "$raw" "$tsv"
cpu_model=$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | sed -n 1p)
{
    echo "# Before and after the redesign of the core, $today"
    echo
    echo "before: $base_commit, after: $after_rev; fast aligner, 1 thread, \`-w 0\`; $runs runs of"
    echo "each per case, in turns. Machine: ${cpu_model:-unknown}, $(nproc 2>/dev/null || echo '?') processors; load"
    echo "average $load_start at the start, $load_end at the end (the machine is shared). Both print"
    echo "the same output in every run (elapsed figure taken out)."
    echo
    awk -F '\t' -f "$here/compare.awk" "$raw"
    if [ -s "$ir" ]; then
        echo
        echo "Instructions of one run (valgrind --tool=callgrind), the whole process:"
        echo
        echo "| case | before | after | after/before |"
        echo "|---|---|---|---|"
        awk -F '\t' '$2 == "before" { b[$1] = $3; order[++n] = $1 } $2 == "after" { a[$1] = $3 }
            END { for (i = 1; i <= n; i++) { c = order[i]
                printf "| %s | %.0f M | %.0f M | %.4f |\n", c, b[c] / 1e6, a[c] / 1e6, a[c] / b[c] } }' "$ir"
    fi
} | tee "$md"
echo "written: $md and $tsv" >&2
