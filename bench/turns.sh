#!/bin/sh
# Two builds timed on every pair of the shared sets, in turns on one thread,
# so that the machine's load falls on both alike: per set the mean of each
# pair's median wall and processor time, their ratio NEW/OLD and the median
# of the pairs' own ratios. See bench/README.md.
set -eu

usage() {
    cat <<'EOF'
usage: bench/turns.sh [--runs N] [--options O] OLD NEW [SET...]

  OLD, NEW     the two varnolt binaries
  SET          case sets (default ../shared/bench-data and ../shared/bench-data-long
               beside the repository)
  --runs N     runs of each per pair, in turns (OLD first in odd runs); the median
               counts (default 3)
  --options O  the options of every run (default: --recommended); -w 0 --threads 1
               are always given

Times come from varnolt-measure (MEASURE, default build/bench/varnolt-measure).
Prints one markdown row a set. Stops when a run fails.
EOF
}

die() {
    echo "bench/turns.sh: $*" >&2
    exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
runs=3
options="--recommended"
while [ $# -gt 0 ]; do
    case $1 in
        --runs) [ $# -ge 2 ] || die "--runs needs a value"; runs=$2; shift ;;
        --options) [ $# -ge 2 ] || die "--options needs a value"; options=$2; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) usage >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
[ $# -ge 2 ] || { usage >&2; exit 2; }
case $runs in ''|*[!0-9]*|0) die "--runs must be a positive integer, not '$runs'" ;; esac
old=$1 new=$2
shift 2
for b in "$old" "$new"; do
    [ -x "$b" ] || die "no binary at $b"
done
[ $# -gt 0 ] || set -- "$repo/../shared/bench-data" "$repo/../shared/bench-data-long"

work=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-turns.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
measure=${MEASURE:-$repo/build/bench/varnolt-measure}
[ -x "$measure" ] || die "no varnolt-measure at $measure (build bench/, or set MEASURE)"

echo "| set | pairs | OLD wall s | NEW wall s | NEW/OLD | median of pair ratios | OLD cpu s | NEW cpu s | NEW/OLD |"
echo "|---|---|---|---|---|---|---|---|---|"
tab=$(printf '\t')
for set in "$@"; do
    [ -f "$set/manifest.tsv" ] || die "no case set at $set (no manifest.tsv)"
    set_dir=$(cd "$set" && pwd)
    : >"$work/runs"
    awk -F '\t' 'NR > 1 { print $1 }' "$set_dir/manifest.tsv" | while read -r c; do
        d="$set_dir/cases/$c"
        r=1
        while [ "$r" -le "$runs" ]; do
            if [ $((r % 2)) = 1 ]; then order="old new"; else order="new old"; fi
            for who in $order; do
                if [ "$who" = old ]; then b=$old; else b=$new; fi
                # shellcheck disable=SC2086
                "$measure" "$work/stats" "$b" $options -w 0 --threads 1 "$d/A.fold" "$d/B.fa" \
                    >/dev/null 2>&1 || die "$b failed on $c"
                read -r wall cpu _ <"$work/stats"
                printf '%s\t%s\t%s\t%s\n' "$c" "$who" "$wall" "$cpu" >>"$work/runs"
            done
            r=$((r + 1))
        done
    done
    # Per pair and build the median of its runs: of the wall time (field
    # 3) or of the processor time (4), one row "pair, build, median".
    medians() {
        sort -t "$tab" -k1,1 -k2,2 -k"$1","$1"g "$work/runs" | awk -F '\t' -v f="$1" '
            function flush() { if (n) print key "\t" (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2); n = 0 }
            ($1 "\t" $2) != key { flush(); key = $1 "\t" $2 }
            { v[++n] = $f }
            END { flush() }'
    }
    medians 3 >"$work/wall"
    medians 4 >"$work/cpu"
    awk -F '\t' -v set="$(basename "$set_dir")" '
        FNR == NR { if ($2 == "old") ow[$1] = $3; else nw[$1] = $3; next }
        { if ($2 == "old") oc[$1] = $3; else nc[$1] = $3 }
        END {
            for (p in ow) { m++; sow += ow[p]; snw += nw[p]; soc += oc[p]; snc += nc[p]; r[m] = nw[p] / ow[p] }
            for (i = 2; i <= m; i++) {
                x = r[i]
                for (j = i - 1; j >= 1 && r[j] > x; j--) r[j + 1] = r[j]
                r[j + 1] = x
            }
            med = m % 2 ? r[(m + 1) / 2] : (r[m / 2] + r[m / 2 + 1]) / 2
            printf "| %s | %d | %.4f | %.4f | %.3f | %.3f | %.4f | %.4f | %.3f |\n", set, m, sow / m, snw / m,
                snw / sow, med, soc / m, snc / m, snc / soc
        }' "$work/wall" "$work/cpu"
done
