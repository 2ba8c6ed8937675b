#!/bin/bash
# How close the planned peak (KORVEL::PeakMemory, what the record window and
# --plan read) comes to the peak the alignment's tables really hold, counted
# at the allocator by varnolt-plan-peak (bench/plan-peak.cpp), for every pair
# of the shared case sets under --recommended (or the options given).
#   bench/plan-accuracy.sh BUILD_DIR OUTDIR [SETDIR...] [-- OPTIONS...]
# Writes OUTDIR/<set>.tsv (case, length, planned, peak, planned/peak) and
# prints per set: pairs, pairs planned below their peak, pairs within 25 %
# above it, and the median and largest ratio.
set -u
if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR OUTDIR [SETDIR...] [-- OPTIONS...]" >&2
    exit 2
fi
BUILD=$1 OUT=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
sets=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do sets+=("$1"); shift; done
[ $# -gt 0 ] && shift
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--recommended)
[ ${#sets[@]} -gt 0 ] || sets=("$here/../../shared/bench-data" "$here/../../shared/bench-data-long")
PEAK=$BUILD/bench/varnolt-plan-peak
JOBS=${JOBS:-4}
mkdir -p "$OUT"
export PEAK OPTIONS="${options[*]}"
printf '%-18s %6s %6s %10s %10s %10s\n' set pairs below within25 median largest
for set in "${sets[@]}"; do
    name=$(basename "$set")
    export SET=$set
    awk -F'\t' 'NR > 1 { print $1 }' "$set/manifest.tsv" | xargs -P "$JOBS" -I{} bash -c '
        "$PEAK" $OPTIONS "$SET/cases/{}/A.fold" "$SET/cases/{}/B.fa" | awk -F"\t" -v c={} "{ print c \"\t\" \$2 \"\t\" \$3 \"\t\" \$4 \"\t\" \$5 }"' |
        sort > "$OUT/$name.tsv"
    sort -t$'\t' -k5,5g "$OUT/$name.tsv" | awk -F'\t' -v set="$name" '
        { r[NR] = $5; if ($3 < $4) below++; if ($3 >= $4 && $3 <= 1.25 * $4) within++ }
        END { printf "%-18s %6d %6d %10d %10.2f %10.2f\n", set, NR, below, within, r[int((NR + 1) / 2)], r[NR] }'
done
