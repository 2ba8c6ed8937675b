#!/bin/sh
# What aligning to a family costs: (a) making a family's scores from a seed
# of 1,000 members, (b) aligning to a family beside aligning to one member of
# the same length, same engine and band. Markdown tables on standard output.
# See bench/README.md, "Aligning to a family".
set -eu

usage() {
    cat <<'EOF'
usage: bench/family-cost.sh [--runs N] [--build-dir DIR] OUTDIR [SHARED]

  OUTDIR       where the made seeds and the run figures go
  SHARED       the directory of the shared case sets (default: ../shared
               beside the repository)
  --runs N     runs of each measurement; the tables give medians (default 5)
  --build-dir DIR  the Release build with varnolt and varnolt-measure
               (default: build at the top of the repository)

(a) A seed of 1,000 members drawn from the long set's RNase P seed
(stockholm/RF00010.sto, 463 members, 999 columns) by bench/seeds.py sample
with the random seed 1. varnolt-family-bench, when built, times read_family
and family_profile on it alone. The command line gives the same less the
rest of a run: processor time of
  varnolt -w 0 --threads 1 --band 0 --family SEED1000.sto one.fa
less that of the same run on a seed of one of those members (whose consensus
is its own bases); one record of 20 bases.
(b) Processor time of aligning one member of the seed to the family
(--family SEED) and to the seed's consensus as one sequence (bench/seeds.py
consensus: the same consensus columns and structure, so the same skeletal
tree), with the same options, in turns; the ratio family / one member. The
exact engine on Corona_pk3 (examples/) and the SAM seed of the short set
(RF00162), the band on those and on RNase P.
EOF
}

die() {
    echo "bench/family-cost.sh: $*" >&2
    exit 1
}

runs=5
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
while [ $# -gt 0 ]; do
    case $1 in
        --runs) [ $# -ge 2 ] || die "--runs needs a value"; runs=$2; shift ;;
        --build-dir) [ $# -ge 2 ] || die "--build-dir needs a value"; build=$2; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) usage >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
[ $# -eq 1 ] || [ $# -eq 2 ] || { usage >&2; exit 2; }
out=$1
shared=${2:-$(cd "$here/../.." && pwd)/shared}
varnolt=$build/varnolt
measure=$build/bench/varnolt-measure
seeds=$here/seeds.py
{ [ -x "$varnolt" ] && [ -x "$measure" ]; } || die "no varnolt and varnolt-measure in $build"
rnasep=$shared/bench-data-long/stockholm/RF00010.sto
[ -f "$rnasep" ] || die "no $rnasep"
mkdir -p "$out"

# The median processor seconds of RUNS runs of a command (its output to
# OUTDIR/last.out, which the caller may read).
median_cpu() {
    : > "$out/cpu"
    r=0
    while [ "$r" -lt "$runs" ]; do
        "$measure" "$out/stats" "$@" > "$out/last.out" 2> "$out/last.err" ||
            die "$* ended with status $?: $(tail -n 1 "$out/last.err")"
        cut -f2 "$out/stats" >> "$out/cpu"
        r=$((r + 1))
    done
    sort -g "$out/cpu" | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# (a) The scores of 1,000 members.
"$seeds" sample "$rnasep" 1000 1 > "$out/seed1000.sto"
"$seeds" sample "$rnasep" 1 1 > "$out/seed1.sto"
"$seeds" row "$out/seed1000.sto" | awk 'NR == 1 { print; next } { print substr($0, 1, 20) }' > "$out/one.fa"
echo "(a) Making a family's scores, processor seconds, median of $runs"
echo
if [ -x "$build/bench/varnolt-family-bench" ]; then
    echo "| seed | members | consensus columns | read_family | family_profile | both |"
    echo "|---|---|---|---|---|---|"
    "$build/bench/varnolt-family-bench" --runs "$runs" "$out/seed1000.sto" | sed "s|$out/||"
    echo
fi
many=$(median_cpu "$varnolt" -w 0 --threads 1 --band 0 --family "$out/seed1000.sto" "$out/one.fa")
header=$(grep -m 1 'family:' "$out/last.out" || true)
one=$(median_cpu "$varnolt" -w 0 --threads 1 --band 0 --family "$out/seed1.sto" "$out/one.fa")
echo "| run | processor s |"
echo "|---|---|"
echo "| \`--family seed1000.sto\` (${header:-no family header}) | $many |"
echo "| \`--family seed1.sto\`, one member | $one |"
echo "| difference: the scores of 999 more members | $(awk -v a="$many" -v b="$one" 'BEGIN { printf "%.3f", a - b }') |"

# (b) A family against one member of the same length, in turns (family, one
# member; then one member, family; ...) so that the machine's load weighs on
# both alike.
# The median processor seconds of the values in a file.
median_of() {
    sort -g "$1" | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# One run: the label (family or member), the options, the folded operands.
turn() {
    label=$1 options=$2
    shift 2
    # shellcheck disable=SC2086 # $options is words or none
    "$measure" "$out/stats" "$varnolt" -w 0 --threads 1 $options "$@" > "$out/$label.out" 2> "$out/last.err" ||
        die "$label run ended with status $?: $(tail -n 1 "$out/last.err")"
    cut -f2 "$out/stats" >> "$out/$label.cpu"
}
echo
echo "(b) Aligning to a family and to one member of the same length, processor seconds, median of $runs, in turns"
echo
echo "| seed | members | consensus columns | options | record | family | one member | family / one member |"
echo "|---|---|---|---|---|---|---|---|"
short=$here/../examples/RF00165_Corona_pk3.sto
sam=$shared/bench-data/stockholm/rfam-3d-seed-alignments/RF00162.sto
for row in "$short|" "$sam|" "$short|--scoring ribosum85-60 --band 5" "$sam|--scoring ribosum85-60 --band 10" \
           "$rnasep|--scoring ribosum85-60 --band 5"; do
    seed=${row%%|*} options=${row#*|}
    [ -f "$seed" ] || die "no $seed"
    name=$(basename "$seed" .sto)
    "$seeds" consensus "$seed" > "$out/$name.consensus.sto"
    "$seeds" row "$seed" > "$out/$name.fa"
    : > "$out/family.cpu"
    : > "$out/member.cpu"
    r=0
    while [ "$r" -lt "$runs" ]; do
        if [ $((r % 2)) -eq 0 ]; then
            turn family "$options" --family "$seed" "$out/$name.fa"
            turn member "$options" "$out/$name.consensus.sto" "$out/$name.fa"
        else
            turn member "$options" "$out/$name.consensus.sto" "$out/$name.fa"
            turn family "$options" --family "$seed" "$out/$name.fa"
        fi
        r=$((r + 1))
    done
    family=$(median_of "$out/family.cpu")
    member=$(median_of "$out/member.cpu")
    counts=$(sed -n 's/.*family: .*(\([0-9]*\) members, \([0-9]*\) consensus columns).*/\1 \2/p' "$out/family.out")
    length=$(sed -n 's/^# 1 .*(length: \([0-9]*\)).*/\1/p' "$out/member.out")
    consensus=$(sed -n 's/^consensus\/1-\([0-9]*\) .*/\1/p' "$out/$name.consensus.sto")
    echo "| $name | ${counts%% *} | ${counts#* } | \`${options:-(exact)}\` | $length nt | $family | $member |" \
         "$(awk -v a="$family" -v b="$member" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') |"
    [ "${counts#* }" = "$consensus" ] ||
        echo "bench/family-cost.sh: $name: the family has ${counts#* } consensus columns, the one member $consensus" >&2
done
rm -f "$out"/*.cpu "$out"/*.out "$out/cpu" "$out/stats" "$out/last.err"
