#!/bin/sh
# Many tiny records: 100,000 records of 1 to 6 bases (a fixed seed) against
# examples/hairpin-pk.fold, one run of varnolt per thread count, in turns;
# the median wall, user and system time of each, and, with --syscalls, the
# system calls per record that strace counts (map, unmap, hint, futex).
# Given --base, an earlier binary runs in turn with this one. Every run must
# print the same output, the elapsed figures aside. See "Many tiny records"
# in bench/README.md.
set -eu

usage() {
    cat <<'EOF'
usage: bench/tiny.sh [--records N] [--threads "1 3 8"] [--runs N] [--base BIN] [--syscalls]
                     [--build-dir DIR]

  --records N      records to align (default 100000)
  --threads LIST   thread counts to run (default "1 3 8")
  --runs N         runs per binary and thread count, in turns; medians are
                   reported (default 3)
  --base BIN       an earlier varnolt to run in turn with this one
  --syscalls       also count the system calls of one run per thread count
                   (strace -c -f)
  --build-dir DIR  Release build to use or make (default: build-bench at the
                   top of the repository)
EOF
}

die() {
    echo "bench/tiny.sh: $*" >&2
    exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
records=100000
thread_list="1 3 8"
runs=3
base=
syscalls=0
build_dir="$repo/build-bench"

while [ $# -gt 0 ]; do
    case $1 in
        --records) [ $# -ge 2 ] || die "--records needs a value"; records=$2; shift ;;
        --threads) [ $# -ge 2 ] || die "--threads needs a value"; thread_list=$2; shift ;;
        --runs) [ $# -ge 2 ] || die "--runs needs a value"; runs=$2; shift ;;
        --base) [ $# -ge 2 ] || die "--base needs a value"; base=$2; shift ;;
        --syscalls) syscalls=1 ;;
        --build-dir) [ $# -ge 2 ] || die "--build-dir needs a value"; build_dir=$2; shift ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
    shift
done
case $runs in ''|*[!0-9]*|0) die "--runs must be a positive integer, not '$runs'" ;; esac
case $records in ''|*[!0-9]*|0) die "--records must be a positive integer, not '$records'" ;; esac
[ -z "$base" ] || [ -x "$base" ] || die "no program $base"
[ "$syscalls" -eq 0 ] || command -v strace >/dev/null || die "--syscalls needs strace"

mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
        -DVARNOLT_BUILD_TESTS=OFF -DVARNOLT_BUILD_BENCH=ON >&2
fi
cmake --build "$build_dir" -j 4 --target varnolt varnolt-measure >&2
bin=$build_dir/varnolt
measure=$build_dir/bench/varnolt-measure
fold=$repo/examples/hairpin-pk.fold

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LC_ALL=C awk -v n="$records" 'BEGIN {
    srand(1); b = "ACGU"
    for (r = 0; r < n; r++) {
        printf ">r%d\n", r
        len = 1 + int(rand() * 6)
        for (i = 0; i < len; i++) printf "%s", substr(b, 1 + int(rand() * 4), 1)
        printf "\n"
    }
}' >"$work/tiny.fa"

binaries="this"
[ -z "$base" ] || binaries="base this"
program() { if [ "$1" = base ]; then echo "$base"; else echo "$bin"; fi; }

# name threads run: one measured run, its output checked against the first.
one() {
    out=$work/$1-$2-$3
    "$measure" "$out.stats" "$(program "$1")" --threads "$2" "$fold" "$work/tiny.fa" \
        >"$out.out" 2>"$out.err" || die "$1 with --threads $2 failed: $(tail -n 2 "$out.err")"
    sed 's/  elapsed: .*//' "$out.out" >"$out.cmp"
    rm -f "$out.out"
    if [ -f "$work/first" ]; then
        cmp -s "$work/first" "$out.cmp" || die "$1 with --threads $2 gives other output than the first run"
        rm -f "$out.cmp"
    else
        mv "$out.cmp" "$work/first"
    fi
}

run=1
while [ "$run" -le "$runs" ]; do
    for t in $thread_list; do
        for name in $binaries; do one "$name" "$t" "$run"; done
    done
    run=$((run + 1))
done

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "# Many tiny records: $records records of 1 to 6 bases against examples/hairpin-pk.fold"
echo
echo "machine: $(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | sed -n 1p), $(nproc) threads;" \
    "load $(cut -d' ' -f1-3 /proc/loadavg) at the end; medians of $runs runs"
echo
echo "| binary | --threads | wall s | user s | system s |"
echo "|---|---|---|---|---|"
for name in $binaries; do
    for t in $thread_list; do
        wall=$(cat "$work/$name-$t"-*.stats | awk '{ print $1 }' | median)
        user=$(cat "$work/$name-$t"-*.stats | awk '{ print $3 }' | median)
        sys=$(cat "$work/$name-$t"-*.stats | awk '{ print $4 }' | median)
        echo "| $name | $t | $wall | $user | $sys |"
    done
done

[ "$syscalls" -eq 1 ] || exit 0
echo
echo "| binary | --threads | mmap | munmap | madvise | futex (per record) |"
echo "|---|---|---|---|---|---|"
for name in $binaries; do
    for t in $thread_list; do
        strace -c -f -o "$work/strace" "$(program "$name")" --threads "$t" "$fold" "$work/tiny.fa" \
            >/dev/null 2>&1 || die "$name with --threads $t failed under strace"
        awk -v n="$records" -v name="$name" -v t="$t" '
            $NF == "mmap" || $NF == "munmap" || $NF == "madvise" || $NF == "futex" { c[$NF] = $4 }
            END { printf "| %s | %s | %.2f | %.2f | %.2f | %.2f |\n", name, t,
                  c["mmap"] / n, c["munmap"] / n, c["madvise"] / n, c["futex"] / n }' "$work/strace"
    done
done
