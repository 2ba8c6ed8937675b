#!/bin/sh
# Instructions per pair of two builds, counted by valgrind (callgrind) on a
# fixed subset of the shared sets' pairs: a figure the machine's load does
# not change, so that a gain can be told from the noise of timed runs.
# Beside them, the band each run ended at, its tables' memory figure, and
# the cells its fills filled where varnolt-cells (bench/cells.cpp) is built
# beside the binary (BUILD/bench/ for BUILD/varnolt). See bench/README.md.
set -eu

usage() {
    cat <<'EOF'
usage: bench/instructions.sh [--options O] [--pairs "N M"] OLD NEW [SET...]

  OLD, NEW     the two varnolt binaries
  SET          case sets (default ../shared/bench-data and ../shared/bench-data-long
               beside the repository)
  --options O  the options of every run (default: --recommended); -w 0 --threads 1
               are always given, so that the count is that of one thread
  --pairs L    how many pairs of each set, in the order of the sets (default "10 5"):
               for N of M pairs, the middle one of each of N equal runs of the manifest

JOBS (default 4) runs under valgrind at once. Prints one markdown row a pair
(instructions of each in millions, NEW/OLD, the band and memory figure of
each, the cells filled and the fills made where BUILD/bench/varnolt-cells is
there for BUILD/varnolt, whether their outputs agree, the elapsed figure taken
out) and one a set.
EOF
}

die() {
    echo "bench/instructions.sh: $*" >&2
    exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
options="--recommended"
counts="10 5"
while [ $# -gt 0 ]; do
    case $1 in
        --options) [ $# -ge 2 ] || die "--options needs a value"; options=$2; shift ;;
        --pairs) [ $# -ge 2 ] || die "--pairs needs a value"; counts=$2; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) usage >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
[ $# -ge 2 ] || { usage >&2; exit 2; }
old=$1 new=$2
shift 2
for b in "$old" "$new"; do
    [ -x "$b" ] || die "no binary at $b"
done
[ $# -gt 0 ] || set -- "$repo/../shared/bench-data" "$repo/../shared/bench-data-long"
command -v valgrind >/dev/null 2>&1 || die "valgrind is needed (apt-get install valgrind)"
jobs=${JOBS:-4}
case $jobs in ''|*[!0-9]*|0) die "JOBS must be a positive integer, not '$jobs'" ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-instructions.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The chosen pairs: set name, case, folded file, unfolded file, lengths.
: >"$work/pairs"
k=1
for set in "$@"; do
    [ -f "$set/manifest.tsv" ] || die "no case set at $set (no manifest.tsv)"
    set_dir=$(cd "$set" && pwd)
    n=$(echo "$counts" | awk -v k="$k" '{ print (k <= NF ? $k : $NF) }')
    awk -F '\t' -v n="$n" -v s="$(basename "$set_dir")" -v d="$set_dir/cases" '
        NR > 1 { c[++m] = $1; a[m] = $6; b[m] = $7 }
        END {
            if (n > m) n = m
            for (t = 1; t <= n; t++) {
                i = 1 + int((t - 0.5) * m / n)
                printf "%s\t%s\t%s/%s/A.fold\t%s/%s/B.fa\t%s\t%s\n", s, c[i], d, c[i], d, c[i], a[i], b[i]
            }
        }' "$set_dir/manifest.tsv" >>"$work/pairs"
    k=$((k + 1))
done

# count WHICH BINARY NAME FOLD FA: the instructions into NAME.WHICH.ir, the
# output with its elapsed figure taken out into NAME.WHICH.out.
count() {
    # shellcheck disable=SC2086
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$2" $options -w 0 --threads 1 "$4" "$5" \
        >"$work/$3.$1.raw" 2>"$work/$3.$1.err" || :
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$work/$3.$1.err" >"$work/$3.$1.ir"
    sed 's/  elapsed: [0-9.]*sec//' "$work/$3.$1.raw" >"$work/$3.$1.out"
    # cells filled and fills, summed over the records; NA without the
    # counter, or where it does not follow the planner (a record marked)
    cells="$(dirname "$2")/bench/varnolt-cells"
    if [ -x "$cells" ]; then
        # shellcheck disable=SC2086
        "$cells" $options "$4" "$5" 2>/dev/null | awk -F '\t' '
            NF >= 8 { c += $5; f += $3 } NF != 8 { bad = 1 }
            END { print (NR && !bad ? c " " f : "NA NA") }' >"$work/$3.$1.cells"
    else
        echo "NA NA" >"$work/$3.$1.cells"
    fi
}

total=$(($(wc -l <"$work/pairs") * 2))
echo "counting the instructions of $total runs under valgrind, $jobs at once" >&2
running=0
while IFS="$(printf '\t')" read -r set case fold fa la lb; do
    for which in old new; do
        if [ "$which" = old ]; then bin=$old; else bin=$new; fi
        count "$which" "$bin" "$set.$case" "$fold" "$fa" &
        running=$((running + 1))
        if [ "$running" -ge "$jobs" ]; then
            wait
            running=0
        fi
    done
done <"$work/pairs"
wait

# band and memory figure of an output (the largest of its records)
figure() { sed -n "s/.*$2: \([0-9.]*\).*/\1/p" "$1" | sort -n | tail -n 1; }

echo "OLD: $old, NEW: $new; \`$options -w 0 --threads 1\`, instructions of the whole process"
echo "(valgrind --tool=callgrind), in millions."
echo
echo "| set | pair | lengths | OLD M | NEW M | NEW/OLD | band OLD / NEW | memory MB OLD / NEW | Mcells filled OLD / NEW (fills) | output |"
echo "|---|---|---|---|---|---|---|---|---|---|"
: >"$work/rows"
while IFS="$(printf '\t')" read -r set case fold fa la lb; do
    p="$work/$set.$case"
    io=$(cat "$p.old.ir") in=$(cat "$p.new.ir")
    [ -n "$io" ] || die "valgrind gave no count for OLD on $case (see its error: $(sed -n 1,3p "$p.old.err"))"
    [ -n "$in" ] || die "valgrind gave no count for NEW on $case (see its error: $(sed -n 1,3p "$p.new.err"))"
    if cmp -s "$p.old.out" "$p.new.out"; then same=same; else same=differs; fi
    read -r co fo <"$p.old.cells"
    read -r cn fn <"$p.new.cells"
    printf '%s\t%s\t%s-%s\t%s\t%s\t%s / %s\t%s / %s\t%s\n' "$set" "$case" "$la" "$lb" "$io" "$in" \
        "$(figure "$p.old.out" band)" "$(figure "$p.new.out" band)" \
        "$(figure "$p.old.out" memory)" "$(figure "$p.new.out" memory)" "$same" |
        awk -F '\t' -v co="$co" -v fo="$fo" -v cn="$cn" -v fn="$fn" 'BEGIN { OFS = FS }
            function m(c) { return c == "NA" ? c : sprintf("%.2f", c / 1e6) }
            { $8 = m(co) " (" fo ") / " m(cn) " (" fn ")\t" $8 "\t" co "\t" cn; print }' >>"$work/rows"
done <"$work/pairs"
awk -F '\t' '
    {
        printf "| %s | %s | %s | %.1f | %.1f | %.4f | %s | %s | %s | %s |\n", $1, $2, $3, $4 / 1e6, $5 / 1e6, $5 / $4, $6, $7, $8, $9
        if (!($1 in o)) order[++k] = $1
        o[$1] += $4; n[$1] += $5; c[$1]++; lr[$1] += log($5 / $4)
        all_o += $4; all_n += $5
        if ($10 == "NA" || $11 == "NA") na[$1] = na["all"] = 1
        co[$1] += $10; cn[$1] += $11; co["all"] += $10; cn["all"] += $11
    }
    function cells(s) { return (s in na) ? "" : sprintf("%.2f / %.2f, NEW/OLD %.4f", co[s] / 1e6, cn[s] / 1e6, co[s] > 0 ? cn[s] / co[s] : 0) }
    END {
        for (j = 1; j <= k; j++) {
            s = order[j]
            printf "| %s | all %d | | %.1f | %.1f | %.4f (geometric mean of pairs %.4f) | | | %s | |\n", s, c[s], o[s] / 1e6, n[s] / 1e6, n[s] / o[s], exp(lr[s] / c[s]), cells(s)
        }
        printf "| all | | | %.1f | %.1f | %.4f | | | %s | |\n", all_o / 1e6, all_n / 1e6, all_n / all_o, cells("all")
    }' "$work/rows"
