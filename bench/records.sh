#!/bin/sh
# Records per second with many records at once: 64 homologues of about 100
# bases against one folded RNA of their family, aligned by one run of
# varnolt with --threads 1 and with --threads N, for the exact engine and,
# where the program has it, --band auto. See "Many records" in bench/README.md.
set -eu

usage() {
    cat <<'EOF'
usage: bench/records.sh [--data DIR] [--threads "1 8"] [--engines "exact auto"] [--records N]
                        [--build-dir DIR]

  --data DIR         the shared case set (default: $VARNOLT_BENCH_DATA, else
                     ../shared/bench-data beside the repository)
  --threads LIST     thread counts to run (default "1 8")
  --engines LIST     "exact" and, with a varnolt that has --band, "auto" for --band auto
                     (default: both where the program has --band)
  --records N        homologues to align (default 64)
  --build-dir DIR    Release build to use or make (default: build-bench at the top of
                     the repository)
EOF
}

die() {
    echo "bench/records.sh: $*" >&2
    exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
data=${VARNOLT_BENCH_DATA:-$repo/../shared/bench-data}
thread_list="1 8"
records=64
engines=
build_dir="$repo/build-bench"

while [ $# -gt 0 ]; do
    case $1 in
        --data) [ $# -ge 2 ] || die "--data needs a value"; data=$2; shift ;;
        --threads) [ $# -ge 2 ] || die "--threads needs a value"; thread_list=$2; shift ;;
        --engines) [ $# -ge 2 ] || die "--engines needs a value"; engines=$2; shift ;;
        --records) [ $# -ge 2 ] || die "--records needs a value"; records=$2; shift ;;
        --build-dir) [ $# -ge 2 ] || die "--build-dir needs a value"; build_dir=$2; shift ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
    shift
done

# The family: the SAM riboswitch (Rfam RF00162, an H-type pseudoknot). The
# folded RNA is that of the case SAM-02 (92 bases); the homologues are the
# first N other sequences of the family's seed alignment, in file order,
# whose ungapped length is 90 to 110 bases.
fold=$data/cases/SAM-02/A.fold
seed=$data/stockholm/rfam-3d-seed-alignments/RF00162.sto
[ -r "$fold" ] && [ -r "$seed" ] || die "no $fold or $seed: give the case set with --data"

mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
        -DVARNOLT_BUILD_TESTS=OFF -DVARNOLT_BUILD_BENCH=ON >&2
fi
cmake --build "$build_dir" -j 4 --target varnolt varnolt-measure >&2
bin=$build_dir/varnolt
measure=$build_dir/bench/varnolt-measure

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LC_ALL=C awk -v want="$records" -v skip="AF027868.1/5245-5154" '
    /^#/ || /^\/\// || NF != 2 { next }
    {
        if (!($1 in seq)) { order[++count] = $1; seq[$1] = "" }
        seq[$1] = seq[$1] $2
    }
    END {
        for (n = 1; n <= count && taken < want; n++) {
            name = order[n]
            s = toupper(seq[name])
            gsub(/[^ACGTU]/, "", s)
            gsub(/T/, "U", s)
            if (name == skip || length(s) < 90 || length(s) > 110) continue
            printf ">%s\n%s\n", name, s
            taken++
        }
    }' "$seed" >"$work/homologues.fa"
got=$(grep -c '^>' "$work/homologues.fa")
[ "$got" -eq "$records" ] || die "the family has only $got homologues of 90 to 110 bases"
lengths=$(awk '!/^>/ { n++; s += length($0); if (!min || length($0) < min) min = length($0);
                      if (length($0) > max) max = length($0) }
               END { printf "%d to %d bases, mean %.1f", min, max, s / n }' "$work/homologues.fa")

modes="exact"
if "$bin" --help 2>/dev/null | grep -q -- '--band'; then modes="exact auto"; fi
[ -z "$engines" ] || modes=$engines

echo "# Many records: $records homologues of the SAM riboswitch ($lengths) against one folded RNA of 92 bases"
echo
echo "machine: $(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | sed -n 1p), $(nproc) threads"
echo
echo "| engine | --threads | wall s | records/s | speed-up | processor s | peak RSS MB |"
echo "|---|---|---|---|---|---|---|"
for mode in $modes; do
    band=""
    [ "$mode" = exact ] || band="--band $mode"
    base_rate=""
    for t in $thread_list; do
        out=$work/$mode-$t
        # shellcheck disable=SC2086
        "$measure" "$out.stats" "$bin" --threads "$t" $band -w 0 "$fold" "$work/homologues.fa" \
            >"$out.out" 2>"$out.err" || die "the run with --threads $t $band failed: $(tail -n 2 "$out.err")"
        sed 's/  elapsed: .*//' "$out.out" >"$out.cmp"
        if [ -f "$work/$mode.first" ]; then
            cmp -s "$work/$mode.first" "$out.cmp" ||
                die "--threads $t $band gives other output than the first run"
        else
            cp "$out.cmp" "$work/$mode.first"
        fi
        read -r wall cpu user sys rss status <"$out.stats"
        rate=$(awk -v n="$records" -v w="$wall" 'BEGIN { printf "%.2f", n / w }')
        [ -n "$base_rate" ] || base_rate=$rate
        printf '| %s | %s | %.1f | %s | %.2f | %.1f | %.0f |\n' "$mode" "$t" "$wall" "$rate" \
            "$(awk -v a="$rate" -v b="$base_rate" 'BEGIN { print a / b }')" "$cpu" \
            "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
    done
done
echo
echo "Every run gave the same output (the elapsed figures aside)."
