#!/bin/sh
# Where B is close to one member of its family: the family alignment of B
# beside B aligned to that nearest member alone, leave-B-out, on the shared
# case sets; cmalign's family alignment beside them. One markdown table per
# set on standard output. See bench/README.md, "Aligning to a family".
set -eu

usage() {
    cat <<'EOF'
usage: bench/family-near.sh [--min X] [--options "O"] [--sets "bench-data bench-data-long"]
                            BINARY OUTDIR [SHARED]

  BINARY     the varnolt to measure
  OUTDIR     as for bench/family-accuracy.sh, whose outputs there are used
             when present (else it runs first); the runs to the nearest
             member go to OUTDIR/<set>/nearest/
  SHARED     the directory of tools/ and the case sets (default: ../shared
             beside the repository)
  --min X    the least identity of B to its nearest member (default 0.9)
  --options O  more options for every run, after the fixed ones
  --sets S   the sets under SHARED to run (default: both)

The cases are those whose B has identity X or more to its nearest other
member of the seed (bench/seeds.py nearest). B aligned to that member alone:
  BINARY --recommended -w 0 --threads 1 O --name MEMBER seed.sto B.fa
(with --pk and the class of most pairs where the seed's classes cross). The
pairwise alignment is placed in the seed's columns through the member's row
(bench/seeds.py place) and scored by SHARED/tools/family.py score, as the
family run is, so both give the A-B alignment and B's structure the same way.
EOF
}

die() {
    echo "bench/family-near.sh: $*" >&2
    exit 1
}

minimum=0.9
options=""
sets="bench-data bench-data-long"
while [ $# -gt 0 ]; do
    case $1 in
        --min) [ $# -ge 2 ] || die "--min needs a value"; minimum=$2; shift ;;
        --options) [ $# -ge 2 ] || die "--options needs a value"; options=$2; shift ;;
        --sets) [ $# -ge 2 ] || die "--sets needs a value"; sets=$2; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) usage >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
[ $# -eq 2 ] || [ $# -eq 3 ] || { usage >&2; exit 2; }
binary=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
shared=${3:-$(cd "$here/../.." && pwd)/shared}
[ -x "$binary" ] || die "$binary is no executable"
case $binary in /*) ;; *) binary=$(pwd)/$binary ;; esac
tools=$shared/tools
seeds=$here/seeds.py
[ -f "$tools/family.py" ] || die "no tools/family.py in $shared"

for name in $sets; do
    set=$shared/$name
    dir=$out/$name
    if [ ! -f "$dir/family.tsv" ]; then
        "$here/family-accuracy.sh" --sets "$name" ${options:+--options "$options"} "$binary" "$out" "$shared" \
            > /dev/null
    fi
    # shellcheck disable=SC2046 # one word per seed directory
    "$seeds" nearest "$set" $(find "$set/stockholm" -name '*.sto' -exec dirname {} \; | sort -u) \
        --min "$minimum" > "$dir/nearest.tsv"
    rm -rf "$dir/nearest"
    mkdir -p "$dir/nearest"
    echo "bench/family-near.sh: $name: $(wc -l < "$dir/nearest.tsv") cases of identity $minimum or more" >&2
    export binary options dir seeds
    # shellcheck disable=SC2016 # the inner shell expands them
    xargs -P "${JOBS:-4}" -L 1 sh -c '
        case=$1 member=$2
        c=$dir/fam/cases/$case
        run() {
            # shellcheck disable=SC2086 # $options is words or none
            "$binary" --recommended -w 0 --threads 1 $options "$@" --name "$member" "$c/seed.sto" "$c/B.fa" \
                > "$dir/nearest/$case.plain" 2> "$dir/nearest/$case.err"
        }
        if run || { grep -q -e "--pk" "$dir/nearest/$case.err" && pk=$("$seeds" pk "$c/seed.sto") &&
                    [ -n "$pk" ] && run --pk "$pk"; }; then
            "$seeds" place "$c/seed.sto" "$member" "$dir/nearest/$case.plain" > "$dir/nearest/$case.out"
        else
            echo "bench/family-near.sh: $case to $member ended with status $?:" \
                 "$(head -n 1 "$dir/nearest/$case.err")" >&2
        fi' sh < "$dir/nearest.tsv"
    python3 "$tools/family.py" score "$dir/fam" "$dir/nearest" --tsv "$dir/nearest-scores.tsv" \
        > /dev/null 2>&1 || die "family.py score failed on $name"

    echo
    echo "$name, B of identity $minimum or more to its nearest member: SPS"
    echo
    echo "| case | nearest member | identity | family | nearest member alone | cmalign, family |"
    echo "|---|---|---|---|---|---|"
    baseline=$set/baseline-cmalign-family/global+pk.tsv
    [ -f "$baseline" ] || baseline=/dev/null
    awk -F '\t' '
        function read_sps(file, into,    line, f, col, c) {
            while ((getline line < file) > 0) {
                split(line, f, "\t")
                if (f[1] == "case_id") { for (c in f) col[f[c]] = c; continue }
                if (f[col["status"]] == "ok") into[f[1]] = f[col["sps"]]
            }
        }
        function cell(table, key, sum, n) {
            if (!(key in table)) return "-"
            sum[0] += table[key]; n[0]++
            return table[key]
        }
        BEGIN {
            read_sps(ARGV[1], fam); read_sps(ARGV[2], near); read_sps(ARGV[3], cm)
            ARGV[1] = ARGV[2] = ARGV[3] = ""
        }
        {
            printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, cell(fam, $1, fs, fn),
                   cell(near, $1, ns, nn), cell(cm, $1, cs, cn)
            if (($1 in fam) && ($1 in near)) {
                if (fam[$1] + 0 < near[$1] - 0.0005) ++worse
                if (fam[$1] + 0 > near[$1] + 0.0005) ++better
            }
        }
        END {
            printf "| mean (cases) | | | %.3f (%d) | %.3f (%d) | %.3f (%d) |\n", fn[0] ? fs[0] / fn[0] : 0, fn[0],
                   nn[0] ? ns[0] / nn[0] : 0, nn[0], cn[0] ? cs[0] / cn[0] : 0, cn[0]
            printf "\nfamily better than the nearest member alone on %d cases, worse on %d\n", better, worse
        }' "$dir/family.tsv" "$dir/nearest-scores.tsv" "$baseline" "$dir/nearest.tsv"
done
