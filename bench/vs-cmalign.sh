#!/bin/sh
# VARNOLT beside Infernal's cmalign, pair by pair in turns on one thread, so
# that the machine's load falls on both alike: per set the mean of each
# pair's median time, the ratio VARNOLT/cmalign, and VARNOLT's peak memory.
# cmalign aligns with a model it is given (built once per pair, outside the
# timed runs), as its users run it. See bench/README.md.
set -eu

usage() {
    cat <<'EOF'
usage: bench/vs-cmalign.sh [--varnolt BIN] [--runs N] [--options O] [--family] [--tools DIR]
                           [--out DIR] [SET...]

  SET          a case set (manifest.tsv, cases/<case>/{A.fold,B.fa}); default
               ../shared/bench-data and ../shared/bench-data-long beside the repository
  --varnolt B  the varnolt to time (default: build/varnolt of the repository)
  --runs N     runs of each tool per pair, in turns; the median counts (default 5)
  --options O  VARNOLT's options (default: --recommended); -w 0 --threads 1 are always given
  --family     align B to its family instead: the family's seed without B
               (family.py make), VARNOLT --family against cmalign with a model of
               that seed; skipped with a message when the binary has no --family
  --tools DIR  the directory of family.py and score.py (default: tools/ beside the first set)
  --score      also score VARNOLT's outputs of the first run with score.py
               (family.py score with --family): SPS and pair F1 per set
  --out DIR    keep the outputs, the models and pairs.tsv here (default: a
               temporary directory, removed at the end)

The pair model is built as the sets' own cmalign baselines built theirs: a
one-sequence Stockholm of A with its nested pairs as SS_cons (its [] pairs,
which cmalign cannot hold, left unpaired) and every column a match column,
`cmbuild --hand --enone`. The timed runs are
  varnolt O -w 0 --threads 1 A.fold B.fa
  cmalign -g --cpu 0 A.cm B.fa
and with --family
  varnolt --family --format stockholm O -w 0 --threads 1 seed.sto B.fa
  cmalign -g --cpu 0 seed.cm B.fa        (cmbuild -F with its defaults)
EOF
}

die() {
    echo "bench/vs-cmalign.sh: $*" >&2
    exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
varnolt="$repo/build/varnolt"
runs=5
options="--recommended"
family=0
score=0
tools=""
out=""
while [ $# -gt 0 ]; do
    case $1 in
        --varnolt) [ $# -ge 2 ] || die "--varnolt needs a binary"; varnolt=$2; shift ;;
        --runs) [ $# -ge 2 ] || die "--runs needs a value"; runs=$2; shift ;;
        --options) [ $# -ge 2 ] || die "--options needs a value"; options=$2; shift ;;
        --family) family=1 ;;
        --score) score=1 ;;
        --tools) [ $# -ge 2 ] || die "--tools needs a directory"; tools=$2; shift ;;
        --out) [ $# -ge 2 ] || die "--out needs a directory"; out=$2; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) usage >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
case $runs in ''|*[!0-9]*|0) die "--runs must be a positive integer, not '$runs'" ;; esac
[ $# -gt 0 ] || set -- "$repo/../shared/bench-data" "$repo/../shared/bench-data-long"
for s in "$@"; do
    [ -f "$s/manifest.tsv" ] || die "no case set at $s (no manifest.tsv)"
done
[ -x "$varnolt" ] || die "no varnolt at $varnolt (build it, or give --varnolt)"
[ -n "$tools" ] || tools=$(cd "$(dirname "$1")" && pwd)/tools

if ! command -v cmalign >/dev/null 2>&1 || ! command -v cmbuild >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "installing Infernal (apt-get install -y infernal)" >&2
        apt-get install -y infernal >/dev/null || die "apt-get could not install infernal"
    else
        die "cmalign and cmbuild (Infernal) are needed: apt-get install infernal"
    fi
fi
for tool in awk sed sort cmp; do
    command -v "$tool" >/dev/null 2>&1 || die "'$tool' is needed but not installed"
done

if [ "$family" = 1 ] && ! "$varnolt" --help 2>&1 | grep -q -- '--family'; then
    echo "bench/vs-cmalign.sh: $varnolt has no --family option; nothing to compare" >&2
    exit 0
fi
if [ "$family" = 1 ] || [ "$score" = 1 ]; then
    command -v python3 >/dev/null 2>&1 || die "--family and --score need python3"
    if [ ! -f "$tools/family.py" ] || [ ! -f "$tools/score.py" ]; then
        die "no family.py and score.py in $tools (give --tools)"
    fi
fi

if [ -n "$out" ]; then
    mkdir -p "$out"
    work=$(cd "$out" && pwd)
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-vs-cmalign.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
trap 'exit 130' INT TERM

# The measure: wall time on the steady clock, processor time and peak
# resident memory (ru_maxrss, the figure GNU time -v gives) of one process.
measure="$repo/build/bench/varnolt-measure"
if [ ! -x "$measure" ]; then
    measure="$work/varnolt-measure"
    ${CXX:-c++} -O2 -std=c++20 -o "$measure" "$here/measure.cpp" || die "could not build bench/measure.cpp"
fi

loadavg() { cut -d ' ' -f 1 /proc/loadavg 2>/dev/null || echo "?"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A's one-sequence Stockholm: its () pairs as SS_cons, every column a match.
pair_stockholm() {
    awk 'NR == 1 { s = $0 } NR == 2 { q = $0 }
        END { gsub(/[][]/, ".", s); r = s; gsub(/./, "x", r)
              printf "# STOCKHOLM 1.0\n\nA %s\n#=GC SS_cons %s\n#=GC RF %s\n//\n", q, s, r }' "$1"
}

# time_one STATS OUTPUT COMMAND...: runs COMMAND with its output into OUTPUT
# and appends "wall cpu maxrss" to STATS.
time_one() {
    st=$1 o=$2
    shift 2
    "$measure" "$work/last.stats" "$@" >"$o" 2>"$o.err" || :
    read -r wall cpu _ _ rss status <"$work/last.stats" || die "no measurement of $*"
    [ "$status" = 0 ] || die "'$*' ended with status $status (see $o.err)"
    echo "$wall $cpu $rss" >>"$st"
}

pairs="$work/pairs.tsv"
printf 'set\tcase\tlen_A\tlen_B\tvarnolt_wall_s\tvarnolt_cpu_s\tvarnolt_maxrss_kib\tvarnolt_memory_mb\tcmalign_wall_s\tcmalign_cpu_s\tcmalign_maxrss_kib\tcmbuild_wall_s\n' >"$pairs"
load_start=$(loadavg)
mode=pair
[ "$family" = 1 ] && mode=family
echo "$runs runs of each tool per pair, in turns; VARNOLT: $varnolt $options ($mode)" >&2

for set in "$@"; do
    set_dir=$(cd "$set" && pwd)
    name=$(basename "$set_dir")
    sw="$work/$name"
    mkdir -p "$sw/varnolt" "$sw/cmalign" "$sw/models"
    cases_dir="$set_dir/cases"
    if [ "$family" = 1 ]; then
        seeds=$(find -L "$set_dir/stockholm" -name '*.sto' -exec dirname {} \; | sort -u)
        # shellcheck disable=SC2086
        python3 "$tools/family.py" make "$set_dir" $seeds "$sw/famset" >/dev/null ||
            die "family.py make failed on $set_dir"
        cases_dir="$sw/famset/cases"
    fi
    i=0
    awk -F '\t' 'NR > 1 { print $1 "\t" $6 "\t" $7 }' "$set_dir/manifest.tsv" >"$sw/list"
    while IFS="$(printf '\t')" read -r case lenA lenB; do
        i=$((i + 1))
        d="$cases_dir/$case"
        model="$sw/models/$case.cm"
        if [ "$family" = 1 ]; then
            src="$d/seed.sto"
            build="cmbuild -F $model $src"
            folded="$src"
            vopts="--family --format stockholm $options"
        else
            src="$sw/models/$case.sto"
            pair_stockholm "$d/A.fold" >"$src"
            build="cmbuild --hand --enone -F $model $src"
            folded="$d/A.fold"
            vopts="$options"
        fi
        : >"$sw/$case.build"
        # shellcheck disable=SC2086
        time_one "$sw/$case.build" "$sw/models/$case.log" $build
        : >"$sw/$case.v"
        : >"$sw/$case.c"
        r=1
        while [ "$r" -le "$runs" ]; do
            # Which goes first alternates from run to run and from pair to pair.
            for which in $(if [ $(((i + r) % 2)) = 0 ]; then echo v c; else echo c v; fi); do
                if [ "$which" = v ]; then
                    # shellcheck disable=SC2086
                    time_one "$sw/$case.v" "$sw/varnolt/$case.$r" "$varnolt" $vopts -w 0 --threads 1 "$folded" "$d/B.fa"
                else
                    time_one "$sw/$case.c" "$sw/cmalign/$case.$r" cmalign -g --cpu 0 "$model" "$d/B.fa"
                fi
            done
            r=$((r + 1))
        done
        mv "$sw/varnolt/$case.1" "$sw/varnolt/$case.out"
        mv "$sw/cmalign/$case.1" "$sw/cmalign/$case.out"
        rm -f "$sw/varnolt/$case".[0-9]* "$sw/cmalign/$case".[0-9]*
        vw=$(cut -d ' ' -f 1 "$sw/$case.v" | median)
        vc=$(cut -d ' ' -f 2 "$sw/$case.v" | median)
        vr=$(cut -d ' ' -f 3 "$sw/$case.v" | sort -n | tail -n 1)
        cw=$(cut -d ' ' -f 1 "$sw/$case.c" | median)
        cc=$(cut -d ' ' -f 2 "$sw/$case.c" | median)
        cr=$(cut -d ' ' -f 3 "$sw/$case.c" | sort -n | tail -n 1)
        bw=$(cut -d ' ' -f 1 "$sw/$case.build")
        # The program's own figure of its tables, the largest of the records.
        vm=$(sed -n 's/.*memory: \([0-9.]*\)Mb.*/\1/p' "$sw/varnolt/$case.out" | sort -n | tail -n 1)
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$case" "$lenA" "$lenB" \
            "$vw" "$vc" "$vr" "${vm:-NA}" "$cw" "$cc" "$cr" "$bw" >>"$pairs"
        printf '  %-22s varnolt %7.3f s %7.1f MiB   cmalign %7.3f s   ratio %6.2f\n' "$name/$case" \
            "$vw" "$(awk -v k="$vr" 'BEGIN { print k / 1024 }')" "$cw" \
            "$(awk -v a="$vw" -v b="$cw" 'BEGIN { print (b > 0 ? a / b : 0) }')" >&2
    done <"$sw/list"
done
load_end=$(loadavg)

# --- report ----------------------------------------------------------------

cpu_model=$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | sed -n 1p)
rev=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
cm_version=$(cmalign -h 2>/dev/null | sed -n 's/^# INFERNAL \([^ ]*\).*/\1/p')
if [ "$family" = 1 ]; then
    echo "VARNOLT \`--family $options -w 0 --threads 1\` against cmalign ${cm_version:-?} \`-g --cpu 0\` with a"
    echo "model of the family's seed without B (\`cmbuild -F\`, its defaults)."
else
    echo "VARNOLT \`$options -w 0 --threads 1\` against cmalign ${cm_version:-?} \`-g --cpu 0\` with a"
    echo "model of A (\`cmbuild --hand --enone\` of A's one-sequence Stockholm)."
fi
echo "Repository at $rev; $runs runs of each per pair, in turns, the median per pair; times are"
echo "wall seconds, means over the pairs. Machine: ${cpu_model:-unknown}, $(nproc 2>/dev/null || echo '?')"
echo "processors; load average $load_start at the start, $load_end at the end."
echo
echo "| set | pairs | lengths | VARNOLT s | cmalign s, model given | ratio | median of pair ratios | cmalign s, model built and used | VARNOLT CPU s | cmalign CPU s | VARNOLT peak MiB, max (pair) |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
awk -F '\t' '
    NR > 1 {
        s = $1
        if (!(s in n)) order[++k] = s
        n[s]++
        vw[s] += $5; vc[s] += $6; cw[s] += $9; cc[s] += $10; bw[s] += $12 + $9
        ratio[s, n[s]] = ($9 > 0 ? $5 / $9 : 0)
        lo = ($3 < $4 ? $3 : $4); hi = ($3 > $4 ? $3 : $4)
        if (!(s in min) || lo < min[s]) min[s] = lo
        if (!(s in max) || hi > max[s]) max[s] = hi
        if ($7 > rss[s]) { rss[s] = $7; at[s] = $2 }
    }
    END {
        for (j = 1; j <= k; j++) {
            s = order[j]; m = n[s]
            for (a = 1; a <= m; a++) v[a] = ratio[s, a]
            for (a = 2; a <= m; a++) { x = v[a]; for (b = a - 1; b >= 1 && v[b] > x; b--) v[b + 1] = v[b]; v[b + 1] = x }
            med = (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
            printf "| %s | %d | %d-%d nt | %.3f | %.3f | %.2f | %.2f | %.3f | %.3f | %.3f | %.1f (%s) |\n", s, m, min[s], max[s],
                vw[s] / m, cw[s] / m, vw[s] / cw[s], med, bw[s] / m, vc[s] / m, cc[s] / m, rss[s] / 1024, at[s]
        }
    }' "$pairs"

if [ "$score" = 1 ]; then
    echo
    echo "VARNOLT's accuracy (outputs of the first run):"
    echo
    for set in "$@"; do
        set_dir=$(cd "$set" && pwd)
        name=$(basename "$set_dir")
        if [ "$family" = 1 ]; then
            python3 "$tools/family.py" score "$work/$name/famset" "$work/$name/varnolt" >"$work/$name/score.txt" ||
                die "family.py score failed on $name"
        else
            python3 "$tools/score.py" --set "$set_dir" --outputs "$work/$name/varnolt" >"$work/$name/score.txt" ||
                die "score.py failed on $name"
        fi
        echo "$name:"
        echo
        grep '^# mean' "$work/$name/score.txt" | sed 's/^/    /'
        echo
    done
fi
[ -n "$out" ] && echo "per pair: $pairs" >&2
exit 0
