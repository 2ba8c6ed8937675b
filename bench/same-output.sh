#!/bin/bash
# Whether two builds give the same standard output, standard error and
# status on every pair of the shared case sets under the settings that
# reach every engine, pair by pair; a refactoring must leave all of them
# unchanged. Times (elapsed:, "making skeletal tree...0.01s") are masked.
# The exact engine (no options) runs only on pairs whose tables the case
# set's manifest puts at MAX_EXACT_MB (default 1000) or less.
#   bench/same-output.sh OLD_BINARY NEW_BINARY OUTDIR [SETDIR...]
# Prints one line a setting and set ("same" or the pairs that differ) and
# exits 1 when any differs.
set -u
if [ $# -lt 3 ]; then
    echo "usage: $0 OLD_BINARY NEW_BINARY OUTDIR [SETDIR...]" >&2
    exit 2
fi
OLD=$1 NEW=$2 OUT=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=("$here/../../shared/bench-data" "$here/../../shared/bench-data-long")
MAX_EXACT_MB=${MAX_EXACT_MB:-1000}
JOBS=${JOBS:-$(nproc)}
mkdir -p "$OUT"
settings=(
    ""
    "--recommended"
    "--recommended --pp"
    "--recommended --decode mea"
    "--recommended --free-ends"
    "--recommended --format stockholm"
    "--recommended --svg SVG"
)
mask() { sed -E -e 's/elapsed: [0-9.]+sec/elapsed: T/' -e 's/\.\.\.[0-9.e+-]+s/...T/g' -e 's/\.(old|new)\.svg/.svg/g' "$1"; }
export -f mask
status=0
for set in "${sets[@]}"; do
    name=$(basename "$set")
    for setting in "${settings[@]}"; do
        tag=$(printf '%s' "${setting:-none}" | tr -c 'a-z0-9' '_')
        dir="$OUT/$name/$tag"
        mkdir -p "$dir"
        export OLD NEW SET="$set" DIR="$dir" SETTING="$setting"
        awk -F'\t' -v exact="${setting:-yes}" -v most="$MAX_EXACT_MB" \
            'NR > 1 && (exact != "yes" || $NF <= most) { print $1 }' "$set/manifest.tsv" | xargs -P "$JOBS" -I{} bash -c '
            for side in old new; do
                bin=$OLD; [ $side = new ] && bin=$NEW
                opts=${SETTING//SVG/$DIR/{}.$side.svg}
                "$bin" -w 0 $opts "$SET/cases/{}/A.fold" "$SET/cases/{}/B.fa" \
                    > "$DIR/{}.$side.out" 2> "$DIR/{}.$side.err"
                echo "status $?" >> "$DIR/{}.$side.out"
                mask "$DIR/{}.$side.err" > "$DIR/{}.$side.err.m"
                mask "$DIR/{}.$side.out" > "$DIR/{}.$side.out.m"
            done
            if cmp -s "$DIR/{}.old.out.m" "$DIR/{}.new.out.m" && cmp -s "$DIR/{}.old.err.m" "$DIR/{}.new.err.m" &&
               { [ ! -f "$DIR/{}.old.svg" ] || cmp -s "$DIR/{}.old.svg" "$DIR/{}.new.svg"; }; then
                :
            else
                echo "{}" > "$DIR/{}.differs"
            fi'
        differs=$(cat "$dir"/*.differs 2>/dev/null | sort | tr '\n' ' ')
        if [ -z "$differs" ]; then
            printf '%-20s %-36s same\n' "$name" "${setting:-(none)}"
        else
            printf '%-20s %-36s differs: %s\n' "$name" "${setting:-(none)}" "$differs"
            status=1
        fi
    done
done
exit $status
