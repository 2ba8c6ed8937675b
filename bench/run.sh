#!/bin/sh
# Side-by-side benchmark of the fast aligner (varnolt) and the reference
# aligner (varnolt-reference): wall time, processor time and peak resident
# memory of every run, a markdown table on standard output and the raw
# numbers in bench/results/<date>.tsv. See bench/README.md.
set -eu

usage() {
    cat <<'EOF'
usage: bench/run.sh [--quick] [--runs N] [--threads "1 2 4 8"] [--lengths "20 40 60 80 100"]
                    [--build-dir DIR]

  --quick            run the reference aligner once per case (the fast one still N times)
  --runs N           runs per case and aligner; the median is reported (default 3)
  --threads LIST     also run the fast aligner with --threads T for every T of LIST on the
                     cloverleaf and on the largest synthetic case, and report the speed-up
  --lengths LIST     lengths of the synthetic scaling series (default "20 40 60 80 100")
  --build-dir DIR    where to build the project in Release (default: build-bench at the top
                     of the repository)
EOF
}

die() {
    echo "bench/run.sh: $*" >&2
    exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

runs=3
quick=0
thread_list=""
lengths="20 40 60 80 100"
build_dir="$repo/build-bench"

while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=1 ;;
        --runs) [ $# -ge 2 ] || die "--runs needs a value"; runs=$2; shift ;;
        --threads) [ $# -ge 2 ] || die "--threads needs a list"; thread_list=$2; shift ;;
        --lengths) [ $# -ge 2 ] || die "--lengths needs a list"; lengths=$2; shift ;;
        --build-dir) [ $# -ge 2 ] || die "--build-dir needs a directory"; build_dir=$2; shift ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
    shift
done

is_count() { case $1 in ''|*[!0-9]*|0) return 1 ;; *) return 0 ;; esac; }
is_count "$runs" || die "--runs must be a positive integer, not '$runs'"
for t in $thread_list; do is_count "$t" || die "--threads: '$t' is no positive integer"; done
for n in $lengths; do
    is_count "$n" || die "--lengths: '$n' is no positive integer"
    [ "$n" -ge 20 ] || die "--lengths: the synthetic cases need at least 20 bases, not $n"
done
ref_runs=$runs
[ "$quick" = 1 ] && ref_runs=1

for tool in cmake awk sed cmp diff; do
    command -v "$tool" >/dev/null 2>&1 || die "'$tool' is needed but not installed"
done

# --- build -----------------------------------------------------------------

jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
if [ -f "$build_dir/CMakeCache.txt" ]; then
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
    [ "$type" = Release ] || die "$build_dir is a '$type' build; give a Release one with --build-dir"
    if grep -q '^VARNOLT_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt"; then
        die "$build_dir is built with sanitizers; give another one with --build-dir"
    fi
    cmake -S "$repo" -B "$build_dir" -DVARNOLT_BUILD_BENCH=ON >&2
else
    echo "configuring a Release build in $build_dir" >&2
    cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
        -DVARNOLT_BUILD_TESTS=OFF -DVARNOLT_BUILD_BENCH=ON >&2
fi
cmake --build "$build_dir" -j "$jobs" --target varnolt varnolt-reference varnolt-measure >&2

fast_bin="$build_dir/varnolt"
ref_bin="$build_dir/varnolt-reference"
measure_bin="$build_dir/bench/varnolt-measure"
for b in "$fast_bin" "$ref_bin" "$measure_bin"; do
    [ -x "$b" ] || die "the build did not produce $b"
done

# --- machine ---------------------------------------------------------------

cpu_model=$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | sed -n 1p)
[ -n "$cpu_model" ] || cpu_model=$(uname -m)
mem_total=""
mem_avail=""
if command -v free >/dev/null 2>&1; then
    mem_total=$(free -b | awk '/^Mem:/ { print $2 }')
    mem_avail=$(free -b | awk '/^Mem:/ { print $7 }')
elif [ -r /proc/meminfo ]; then
    mem_total=$(awk '/^MemTotal:/ { printf "%.0f", $2 * 1024 }' /proc/meminfo)
    mem_avail=$(awk '/^MemAvailable:/ { printf "%.0f", $2 * 1024 }' /proc/meminfo)
fi
if [ -z "$mem_avail" ]; then
    echo "warning: cannot tell the available memory (no free, no /proc/meminfo);" \
         "the reference runs are not skipped for size" >&2
fi
# One-minute load average: other work on the machine slows the runs down.
loadavg() {
    if [ -r /proc/loadavg ]; then cut -d ' ' -f 1 /proc/loadavg
    else uptime 2>/dev/null | sed 's/.*load averages*: *//; s/,.*//'
    fi
}
load_start=$(loadavg)
gib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1073741824 }'; }
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
compiler=$("$cxx" --version 2>/dev/null | sed -n 1p || :)
revision=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ "$revision" != unknown ] && ! git -C "$repo" diff --quiet HEAD -- src CMakeLists.txt 2>/dev/null; then
    revision="$revision with local changes to the sources"
fi
today=$(date +%Y-%m-%d)

# --- data ------------------------------------------------------------------

work=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-bench.XXXXXX")
keep_work=0
cleanup() { [ "$keep_work" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

for n in $lengths; do
    awk -v L="$n" -v fold="$work/synthetic-$n.fold" -v fa="$work/synthetic-$n.fa" \
        -f "$here/synth.awk" </dev/null
done
largest=$(for n in $lengths; do echo "$n"; done | sort -n | tail -n 1)

mkdir -p "$here/results"
suffix=""
[ "$quick" = 1 ] && suffix="-quick"
tsv="$here/results/$today$suffix.tsv"
md="$here/results/$today$suffix.md"
raw="$work/raw.tsv"
printf 'case\taligner\tthreads\trun\tfolded_len\tunfolded_len\tnodes\tbranch\tcells\tmodel_bytes\twall_s\tcpu_s\tmaxrss_kib\tstatus\n' >"$raw"

# --- runs ------------------------------------------------------------------

# Output of a run with the processor-time figure taken out, so that runs
# of both aligners can be compared.
normalise() { sed 's/  elapsed: [0-9.]*sec$//' "$1"; }

mismatch() { # case, expected file, actual file, what
    keep_work=1
    {
        echo
        echo "bench/run.sh: OUTPUT MISMATCH in case $1: $4 differs from the first fast run"
        diff "$2" "$3" | sed -n 1,40p
        echo "(all outputs kept in $work)"
    } >&2
    exit 1
}

# run_one CASE ALIGNER THREADS RUN FOLD FA -> one row of raw.tsv; sets $status
run_one() {
    c=$1; al=$2; th=$3; r=$4; fold=$5; fa=$6
    base="$work/$c.$al.t$th.$r"
    if [ "$al" = fast ]; then bin=$fast_bin; else bin=$ref_bin; fi
    if [ "$th" = - ]; then
        "$measure_bin" "$base.stats" "$bin" -w 0 "$fold" "$fa" >"$base.out" 2>"$base.err" || :
    else
        "$measure_bin" "$base.stats" "$bin" --threads "$th" -w 0 "$fold" "$fa" >"$base.out" 2>"$base.err" || :
    fi
    read -r wall cpu user sys rss status <"$base.stats" || die "no measurement of $base"
    label=$al
    [ "$th" = - ] || label="$al, $th threads"
    printf '  %-18s %-16s run %s/%s: %8.3f s wall, %8.3f s cpu, %8.1f MiB\n' \
        "$c" "$label" "$r" "$([ "$al" = reference ] && echo "$ref_runs" || echo "$runs")" \
        "$wall" "$cpu" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" >&2
    if [ "$status" != 0 ]; then
        return 0
    fi
    normalise "$base.out" >"$base.norm"
    if [ "$r" = 1 ] && [ "$al" = fast ] && [ "$th" = - ]; then
        cp "$base.norm" "$work/$c.expected"
        nodes=$(awk '/^skeletal tree size = / { gsub(",", ""); print $5 }' "$base.out")
        branch=$(awk '/^skeletal tree size = / { gsub(",", ""); print $8 }' "$base.out")
        ulen=$(sed -n 's/.*(length: \([0-9]*\))$/\1/p' "$base.out" | sed -n 1p)
        flen=$(awk '{ gsub(/[^ACGUacgu]/, ""); n += length($0) } END { print n }' "$fold")
        [ -n "$nodes" ] && [ -n "$ulen" ] || die "case $c: no skeletal tree size or length in the output"
        cells=$(awk -v n="$nodes" -v L="$ulen" 'BEGIN { N = L + 1; printf "%.0f", n * N * (N + 1) * (N + 2) * (N + 3) / 24 }')
        model=$(awk -v c="$cells" 'BEGIN { printf "%.0f", 3 * 4 * c }')
        echo "$flen $ulen $nodes $branch $cells $model" >"$work/$c.meta"
    else
        cmp -s "$work/$c.expected" "$base.norm" ||
            mismatch "$c" "$work/$c.expected" "$base.norm" "$al (threads $th) run $r"
        read -r flen ulen nodes branch cells model <"$work/$c.meta"
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\tok\n' "$c" "$al" "$th" "$r" \
        "$flen" "$ulen" "$nodes" "$branch" "$cells" "$model" "$wall" "$cpu" "$rss" >>"$raw"
}

must_succeed() { # case aligner run
    [ "$status" = 0 ] && return 0
    keep_work=1
    {
        echo "bench/run.sh: $2 failed on case $1 (run $3, status $status):"
        sed -n 1,20p "$work/$1.$2.t-.$3.err"
        echo "(all outputs kept in $work)"
    } >&2
    exit 1
}

bench_case() { # case fold fa
    echo "case $1" >&2
    r=1
    while [ "$r" -le "$runs" ]; do
        run_one "$1" fast - "$r" "$2" "$3"
        must_succeed "$1" fast "$r"
        r=$((r + 1))
    done
    if [ -n "$mem_avail" ] && awk -v m="$model" -v a="$mem_avail" 'BEGIN { exit !(m > a) }'; then
        echo "  $1: reference skipped: its tables need $(gib "$model") GiB, $(gib "$mem_avail") GiB available" >&2
        printf '%s\treference\t-\t-\t%s\t%s\t%s\t%s\t%s\t%s\t-\t-\t-\tskipped\n' "$1" \
            "$flen" "$ulen" "$nodes" "$branch" "$cells" "$model" >>"$raw"
        return 0
    fi
    r=1
    while [ "$r" -le "$ref_runs" ]; do
        run_one "$1" reference - "$r" "$2" "$3"
        must_succeed "$1" reference "$r"
        r=$((r + 1))
    done
}

data="$here/data"
bench_case cloverleaf "$data/cloverleaf.fold" "$data/cloverleaf.fa"
bench_case Corona_pk3-01 "$data/Corona_pk3-01.fold" "$data/Corona_pk3-01.fa"
bench_case Tymo_tRNA-like-03 "$data/Tymo_tRNA-like-03.fold" "$data/Tymo_tRNA-like-03.fa"
for n in $lengths; do
    bench_case "synthetic-$n" "$work/synthetic-$n.fold" "$work/synthetic-$n.fa"
done

threads_failed=0
if [ -n "$thread_list" ]; then
    case " $thread_list " in *" 1 "*) ;; *) thread_list="1 $thread_list" ;; esac
    for item in "cloverleaf $data/cloverleaf" "synthetic-$largest $work/synthetic-$largest"; do
        c=${item%% *}
        stem=${item#* }
        echo "case $c, fast aligner with --threads" >&2
        for t in $thread_list; do
            r=1
            while [ "$r" -le "$runs" ]; do
                run_one "$c" fast "$t" "$r" "$stem.fold" "$stem.fa"
                if [ "$status" != 0 ]; then
                    read -r flen ulen nodes branch cells model <"$work/$c.meta"
                    printf '%s\tfast\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t-\t-\t-\texit-%s\n' "$c" "$t" "$r" \
                        "$flen" "$ulen" "$nodes" "$branch" "$cells" "$model" "$status" >>"$raw"
                    echo "bench/run.sh: varnolt --threads $t failed on $c (status $status):" >&2
                    sed -n 1,5p "$work/$c.fast.t$t.$r.err" >&2
                    threads_failed=1
                    break 3
                fi
                r=$((r + 1))
            done
        done
    done
fi

# --- report ----------------------------------------------------------------

load_end=$(loadavg)
cp "$raw" "$tsv"
{
    echo "# varnolt benchmark, $today$([ "$quick" = 1 ] && echo ", quick")"
    echo
    echo "- machine: $jobs processors ($cpu_model), $(gib "${mem_total:-0}") GiB memory," \
         "$(gib "${mem_avail:-0}") GiB available at the start"
    echo "- load average (1 min): ${load_start:-unknown} at the start, ${load_end:-unknown} at the end"
    echo "- build: Release, $compiler, revision $revision"
    echo "- runs per case: fast $runs, reference $ref_runs; figures are medians"
    echo "- raw numbers: bench/results/$(basename "$tsv")"
    echo
    awk -F '\t' -f "$here/report.awk" "$raw"
} >"$md"
cat "$md"
echo >&2
echo "results written to $tsv and $md" >&2

if [ "$threads_failed" = 1 ]; then
    echo "bench/run.sh: the --threads runs failed (see above); the other figures stand" >&2
    exit 1
fi
