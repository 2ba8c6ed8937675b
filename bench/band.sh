#!/bin/sh
# Banded alignment against the exact engine, and against cmalign on long RNAs,
# measured with the shared case sets and their tools. See bench/README.md.
#
#   bench/band.sh [--shared DIR] [--build-dir DIR] [--jobs N] [--out DIR] [--only a|b]
#
# (a) the short set (bench-data), one thread per case: the exact engine and
#     --band auto side by side: the share of pairs where the band reaches
#     the exact score, mean SPS of both, total wall time of both.
# (b) the long set (bench-data-long), one thread per case, --band auto under
#     a 4 GB address-space limit: every pair's wall time and peak memory, the
#     mean time per pair, SPS and base-pair F1 beside cmalign's.
set -eu

die() {
    echo "bench/band.sh: $*" >&2
    exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
shared=${VARNOLT_SHARED:-$repo/../shared}
build_dir="$repo/build-bench"
jobs=2
out=""
only=""
while [ $# -gt 0 ]; do
    case $1 in
        --shared) shared=$2; shift ;;
        --build-dir) build_dir=$2; shift ;;
        --jobs) jobs=$2; shift ;;
        --out) out=$2; shift ;;
        --only) only=$2; shift ;;
        -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) die "unknown option $1" ;;
    esac
    shift
done
[ -d "$shared/bench-data" ] && [ -d "$shared/bench-data-long" ] && [ -d "$shared/tools" ] ||
    die "no case sets and tools under $shared (give --shared DIR or VARNOLT_SHARED)"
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
runset="$shared/tools/run-set.sh"
score="$shared/tools/score.py"

# Per-case table of a run: case_id, status, score, sps, bp_f1, wall_s, rss.
scored() { # set outputs
    python3 "$score" --set "$1" --outputs "$2" --tsv "$2.tsv" > /dev/null
}

if [ "$only" != b ]; then
    set_a="$shared/bench-data"
    echo "(a) exact and --band auto on $(basename "$set_a"), one thread per case, $jobs at once" >&2
    JOBS=$jobs "$runset" "$bin" "$set_a" "$out/a-exact" --threads 1 > /dev/null
    JOBS=$jobs "$runset" "$bin" "$set_a" "$out/a-band" --threads 1 --band auto > /dev/null
    scored "$set_a" "$out/a-exact"
    scored "$set_a" "$out/a-band"
    awk -F '\t' '
        FNR == 1 { file++; for (c = 1; c <= NF; c++) col[file, $c] = c; next }
        /^#/ { next }
        {
            id = $1; score[file, id] = $(col[file, "score"]); sps[file, id] = $(col[file, "sps"])
            wall[file] += $(col[file, "wall_s"]); n[file]++; s[file] += $(col[file, "sps"])
            if (file == 2) ids[id] = 1
        }
        END {
            for (id in ids) { total++; if (score[1, id] == score[2, id]) same++ }
            printf "| (a) %d pairs | exact | --band auto |\n|---|---|---|\n", total
            printf "| pairs at the exact score | | %d (%.1f %%) |\n", same, 100 * same / total
            printf "| mean SPS | %.4f | %.4f (%+.4f) |\n", s[1] / n[1], s[2] / n[2], s[2] / n[2] - s[1] / n[1]
            printf "| total wall time | %.1f s | %.1f s (%.1f times less) |\n", wall[1], wall[2], wall[1] / wall[2]
        }' "$out/a-exact.tsv" "$out/a-band.tsv"
    echo
fi

if [ "$only" != a ]; then
    set_b="$shared/bench-data-long"
    echo "(b) --band auto on $(basename "$set_b"), one thread per case, 4 GB limit, $jobs at once" >&2
    (ulimit -v 4194304; JOBS=$jobs "$runset" "$bin" "$set_b" "$out/b-band" --threads 1 --band auto > /dev/null)
    scored "$set_b" "$out/b-band"
    cm="$set_b/baseline-cmalign"
    # cmalign's figures over the same pairs: its per-case table of the default
    # mode with the pk pairs carried over.
    awk -F '\t' '
        FNR == 1 { file++; for (c = 1; c <= NF; c++) col[file, $c] = c; next }
        /^#/ { next }
        file == 1 { cases++; t += $3; if ($2 == 0) ok++; if ($3 > maxw) maxw = $3; if ($4 > maxr) maxr = $4; next }
        file == 2 {
            if ($(col[2, "status"]) != "ok") next
            scored[$1] = 1; n++
            sps += $(col[2, "sps"]); f1 += $(col[2, "bp_f1"]); pk += $(col[2, "pk_f1"])
            next
        }
        file == 3 {
            cw += $(col[3, "wall_s"]); cn++
            if (!($1 in scored)) next
            cs += $(col[3, "sps"]); cf += $(col[3, "bp_f1"]); cp += $(col[3, "pk_f1"])
        }
        END {
            printf "| (b) %d pairs | --band auto | cmalign (default, pk carried) |\n|---|---|---|\n", cases
            printf "| pairs aligned | %d | %d |\n", ok, cn
            printf "| mean wall time per pair | %.2f s | %.2f s |\n", t / cases, cw / cn
            printf "| slowest pair | %.2f s | |\n", maxw
            printf "| largest peak memory | %.2f GB | |\n", maxr / 1024 / 1024
            printf "| mean SPS over the %d pairs aligned | %.3f | %.3f |\n", n, sps / n, cs / n
            printf "| mean bp F1 over them | %.3f | %.3f |\n", f1 / n, cf / n
            printf "| mean pk F1 over them | %.3f | %.3f |\n", pk / n, cp / n
        }' "$out/b-band/times.tsv" "$out/b-band.tsv" "$cm/default+pk.tsv"
fi
echo "outputs in $out" >&2
