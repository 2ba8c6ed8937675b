#!/bin/sh
# Posteriors on a case set: every decoding setting run with --pp, scored
# (score.py, on the output without its lines of codes), the calibration of
# the codes (calibration.py) and the time against the best-scoring
# alignment without --pp. See bench/README.md.
set -eu

usage() {
    cat <<'EOF'
usage: bench/posteriors.sh BINARY TOOLS SET OUTDIR [aligner options...]

  BINARY    the varnolt to measure
  TOOLS     the directory of run-set.sh and score.py (../shared/tools next to the repository)
  SET       a case set (a directory with manifest.tsv and cases/)
  OUTDIR    one directory per setting, its per-case table <setting>.tsv and
            calibration <setting>.calibration beside it
  options   passed to every run (default: --scoring ribosum85-60 --band auto)

Settings (SETTINGS, default all): plain (no --pp: the time baseline), score,
mea, score-free, mea-free (--free-ends). JOBS (default 4) cases run at once,
each with one thread.
EOF
}

[ $# -ge 4 ] || { usage >&2; exit 2; }
binary=$1 tools=$2 set=$3 out=$4
shift 4
options=${*:-"--scoring ribosum85-60 --band auto"}
here=$(cd "$(dirname "$0")" && pwd)
settings=${SETTINGS:-"plain score mea score-free mea-free"}
mkdir -p "$out"

echo "| setting | SPS | pair F1 | pk F1 | seconds, all cases | largest resident set, MB |"
echo "|---|---|---|---|---|---|"
for setting in $settings; do
    case $setting in
        plain) extra="" ;;
        score) extra="--pp" ;;
        mea) extra="--pp --decode mea" ;;
        score-free) extra="--pp --free-ends" ;;
        mea-free) extra="--pp --decode mea --free-ends" ;;
        *) echo "bench/posteriors.sh: no setting $setting" >&2; exit 2 ;;
    esac
    # shellcheck disable=SC2086 # options and extra are lists of words
    JOBS=${JOBS:-4} "$tools/run-set.sh" "$binary" "$set" "$out/$setting" --threads 1 $options $extra
    # score.py reads three lines a block: the codes, under the unfolded line, go.
    mkdir -p "$out/$setting.scored"
    for f in "$out/$setting"/*.out; do
        awk -v pp="$extra" 'pp == "" { print; next }
             /^score: / { print; n = 0; next }
             n >= 0 { n++; if (n == 3) next }
             { print }' n=-1 "$f" > "$out/$setting.scored/$(basename "$f")"
    done
    cp "$out/$setting/times.tsv" "$out/$setting.scored/"
    python3 "$tools/score.py" --set "$set" --outputs "$out/$setting.scored" --tsv "$out/$setting.tsv" \
        > "$out/$setting.summary"
    [ -n "$extra" ] && python3 "$here/calibration.py" --set "$set" --outputs "$out/$setting" \
        > "$out/$setting.calibration"
    awk -v s="$setting" '
        $2 == "mean" { value[$3] = $4 }
        END { printf "| %s | %.3f | %.3f | %.3f |", s, value["sps"], value["bp_f1"], value["pk_f1"] }' \
        "$out/$setting.summary"
    awk 'NR > 1 { t += $3; if ($4 > m) m = $4 } END { printf " %.1f | %.0f |\n", t, m / 1024 }' \
        "$out/$setting/times.tsv"
done
