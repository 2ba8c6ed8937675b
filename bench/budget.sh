#!/bin/sh
# The memory budget of --band auto against accuracy, time and memory on the
# long shared case set, one run of the set per budget. See bench/README.md.
#
#   bench/budget.sh [--shared DIR] [--build-dir DIR] [--jobs N] [--out DIR]
#                   [--budgets "512M 1G 2G"] [--set NAME] [-- varnolt options]
#
# Every case runs with --threads 1 --max-memory B and the options after --
# (default: --dna --scoring ribosum85-60 --band auto), N at once (default 2).
# Per budget: mean SPS, base-pair F1 and pk F1 (the shared score.py), mean
# and largest wall time, the largest processor time (user and system), the
# largest peak resident memory, the pairs over 5 s (wall) and over 2 GB, and
# the widths the pairs settled at.
set -eu

die() {
    echo "bench/budget.sh: $*" >&2
    exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
shared=${VARNOLT_SHARED:-$repo/../shared}
build_dir="$repo/build-bench"
jobs=2
out=""
budgets="512M 1G 1.5G 2G"
set_name=bench-data-long
while [ $# -gt 0 ]; do
    case $1 in
        --shared) shared=$2; shift ;;
        --build-dir) build_dir=$2; shift ;;
        --jobs) jobs=$2; shift ;;
        --out) out=$2; shift ;;
        --budgets) budgets=$2; shift ;;
        --set) set_name=$2; shift ;;
        --) shift; break ;;
        -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) die "unknown option $1" ;;
    esac
    shift
done
if [ $# -gt 0 ]; then options="$*"; else options="--dna --scoring ribosum85-60 --band auto"; fi
set_dir="$shared/$set_name"
[ -f "$set_dir/manifest.tsv" ] && [ -d "$shared/tools" ] ||
    die "no case set $set_name and tools under $shared (give --shared DIR or VARNOLT_SHARED)"
for tool in python3 awk /usr/bin/time; do
    command -v "$tool" > /dev/null 2>&1 || die "needs $tool"
done
[ -n "$out" ] || out=$(mktemp -d)
mkdir -p "$out"

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    echo "configuring a Release build in $build_dir" >&2
    cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVARNOLT_BUILD_TESTS=OFF >&2
fi
cmake --build "$build_dir" -j4 --target varnolt >&2
bin="$build_dir/varnolt"
"$bin" --help | grep -q -- '--max-memory' || die "$bin has no --max-memory"

# The binary as run-set.sh runs it, through GNU time, for the processor
# time of every case beside run-set.sh's wall time: the machine may be
# shared, and processor time is the steadier figure.
timed="$out/varnolt-timed"
cat > "$timed" <<EOF
#!/bin/sh
for last in "\$@"; do folded=\$previous; previous=\$last; done
exec /usr/bin/time -f '%U %S' -o "\$CPU_DIR/\$(basename "\$(dirname "\$folded")")" "$bin" "\$@"
EOF
chmod +x "$timed"

echo "| budget | SPS | pair F1 | pk F1 | mean s | slowest s | slowest processor s | largest peak GB | over 5 s | over 2 GB | widths |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for budget in $budgets; do
    dir="$out/$budget"
    mkdir -p "$dir.cpu"
    echo "$set_name with --max-memory $budget $options, $jobs at once" >&2
    # shellcheck disable=SC2086 # the options are words
    CPU_DIR="$dir.cpu" JOBS=$jobs "$shared/tools/run-set.sh" "$timed" "$set_dir" "$dir" --threads 1 \
        --max-memory "$budget" $options > /dev/null
    cpu=$(cat "$dir.cpu"/* | awk '{ s = $1 + $2; if (s > most) most = s } END { printf "%.2f", most }')
    python3 "$shared/tools/score.py" --set "$set_dir" --outputs "$dir" --tsv "$dir.tsv" > "$dir.summary"
    # The width each pair settled at, from its score line.
    widths=$(cat "$dir"/*.out | sed -n 's/^score: .*  band: \([0-9a-z]*\)$/\1/p' | sort | uniq -c |
        sort -k2 -n | awk '{ printf "%s%s×%s", sep, $2, $1; sep = ", " }')
    mean() { sed -n "s/^# mean $1 *\([0-9.]*\).*/\1/p" "$dir.summary"; }
    awk -F '\t' -v budget="$budget" -v widths="$widths" -v sps="$(mean sps)" -v f1="$(mean bp_f1)" \
        -v pk="$(mean pk_f1)" -v cpu="$cpu" '
        FNR == 1 { next }
        {
            n++; t += $3; if ($3 > slowest) slowest = $3; if ($4 > rss) rss = $4
            if ($3 > 5) slow++
            if ($4 * 1024 > 2e9) big++
        }
        END {
            printf "| %s | %s | %s | %s | %.2f | %.2f | %s | %.2f | %d | %d | %s |\n", budget, sps, f1,
                pk, t / n, slowest, cpu, rss * 1024 / 1e9, slow, big, widths
        }' "$dir/times.tsv"
done
echo "outputs in $out" >&2
