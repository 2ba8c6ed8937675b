#!/bin/sh
# What the posteriors and the accuracy decoding cost against the alignment
# alone, on the same band: per case the three settings run in turns, RUNS
# times, one at a time and with one thread, so that a change in the load of
# the machine falls on all three alike. Reports per setting the sum over
# cases of each case's median wall time, its ratio to the alignment alone,
# and the median and largest ratio of one case. See bench/README.md.
set -eu

usage() {
    cat <<'EOF'
usage: bench/posterior-cost.sh BINARY SET [RUNS [aligner options...]]

  BINARY    the varnolt to measure
  SET       a case set (a directory with manifest.tsv and cases/)
  RUNS      runs per case and setting, in turns; medians are taken (default 3)
  options   passed to every run (default: --scoring ribosum85-60 --band auto)

Settings: plain (the alignment alone), pp (--pp), mea (--pp --decode mea).
Times are taken by varnolt-measure (bench/measure.cpp), from MEASURE or else
beside BINARY in bench/ (as in a build directory).
EOF
}

[ $# -ge 2 ] || { usage >&2; exit 2; }
binary=$1 set=$2
runs=${3:-3}
if [ $# -ge 3 ]; then shift 3; else shift 2; fi
options=${*:-"--scoring ribosum85-60 --band auto"}
case $runs in '' | *[!0-9]*) usage >&2; exit 2 ;; esac
measure=${MEASURE:-$(dirname "$binary")/bench/varnolt-measure}
[ -x "$measure" ] || { echo "bench/posterior-cost.sh: no varnolt-measure at $measure (give MEASURE)" >&2; exit 2; }

times=$(mktemp) stats=$(mktemp)
trap 'rm -f "$times" "$stats"' EXIT
tail -n +2 "$set/manifest.tsv" | cut -f1 | while read -r case_id; do
    r=0
    while [ "$r" -lt "$runs" ]; do
        for setting in plain pp mea; do
            case $setting in
                plain) extra="" ;;
                pp) extra="--pp" ;;
                mea) extra="--pp --decode mea" ;;
            esac
            # shellcheck disable=SC2086 # options and extra are lists of words
            "$measure" "$stats" "$binary" -w 0 --threads 1 $options $extra \
                "$set/cases/$case_id/A.fold" "$set/cases/$case_id/B.fa" > /dev/null 2>&1 ||
                echo "bench/posterior-cost.sh: $case_id, $setting: the run failed" >&2
            printf '%s %s %s\n' "$case_id" "$setting" "$(cut -f1 "$stats")" >> "$times"
        done
        r=$((r + 1))
    done
done

awk '
    function median(list,    n, v, i, j, t) {
        n = split(list, v, " ")
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { key = $1 SUBSEP $2; runs[key] = runs[key] " " $3; cases[$1] = 1 }
    END {
        split("plain pp mea", settings, " ")
        for (c in cases)
            for (s = 1; s <= 3; s++) {
                t[c, settings[s]] = median(runs[c, settings[s]])
                total[settings[s]] += t[c, settings[s]]
            }
        print "| setting | seconds, all cases | against plain | per case: median | largest |"
        print "|---|---|---|---|---|"
        for (s = 1; s <= 3; s++) {
            name = settings[s]; list = ""; largest = 0
            for (c in cases) {
                ratio = t[c, "plain"] > 0 ? t[c, name] / t[c, "plain"] : 0
                list = list " " ratio
                if (ratio > largest) largest = ratio
            }
            printf "| %s | %.2f | %.2f | %.2f | %.2f |\n", name, total[name], total[name] / total["plain"],
                median(list), largest
        }
    }' "$times"
