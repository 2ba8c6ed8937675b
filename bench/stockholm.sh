#!/bin/sh
# Stockholm in and out on Rfam seed alignments. For each seed, its first
# sequence is the folded one and up to N other sequences of the seed,
# without their gaps, are the records. The Stockholm output must build a
# covariance model with Infernal's cmbuild --hand whose consensus length is
# the folded length, and, read back as the folded input, must give the same
# Stockholm output again.
#
#   bench/stockholm.sh [--varnolt BIN] [--records N] [--max-length L] SEED.sto...
#
# BIN defaults to build/varnolt; N to 3; seeds whose first sequence is
# longer than L bases (default 70) are skipped, the alignments growing with
# the fifth power of the length. Needs cmbuild (Debian package: infernal).
set -eu
varnolt=build/varnolt
records=3
max_length=70
while [ $# -gt 0 ]; do
    case $1 in
    --varnolt) varnolt=$2; shift 2 ;;
    --records) records=$2; shift 2 ;;
    --max-length) max_length=$2; shift 2 ;;
    *) break ;;
    esac
done
command -v cmbuild >/dev/null 2>&1 || { echo "cmbuild is needed (Debian package: infernal)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '%-28s %6s %7s %-10s %5s %s\n' seed length records varnolt clen "read back"
for seed in "$@"; do
    name=$(basename "$seed" .sto)
    # The rows in file order, gaps removed; the first row's length.
    awk -v n="$records" -v fa="$tmp/records.fa" -v len="$tmp/length" '
        /^#/ || /^\/\// || NF != 2 { next }
        !($1 in seq) { order[++rows] = $1 }
        { seq[$1] = seq[$1] $2 }
        END {
            for (i = 1; i <= rows; i++) gsub(/[-._~]/, "", seq[order[i]])
            print length(seq[order[1]]) > len
            for (i = 2; i <= rows && i <= n + 1; i++) print ">" order[i] "\n" seq[order[i]] > fa
        }' "$seed"
    length=$(cat "$tmp/length")
    if [ "$length" -gt "$max_length" ]; then
        printf '%-28s %6s %7s %s\n' "$name" "$length" - "skipped: longer than $max_length"
        continue
    fi
    count=$(grep -c '^>' "$tmp/records.fa" || true)
    status=0
    "$varnolt" --format stockholm "$seed" "$tmp/records.fa" > "$tmp/first.sto" 2> "$tmp/err" || status=$?
    if [ "$status" != 0 ]; then
        printf '%-28s %6s %7s %s\n' "$name" "$length" "$count" \
            "status $status: $(grep -v '^making' "$tmp/err" | head -n 1 | cut -c 1-120)"
        continue
    fi
    clen=$(cmbuild --hand -F "$tmp/cm" "$tmp/first.sto" 2>&1 | awk '$1 == "1" && NF >= 8 { print $6 }')
    "$varnolt" --format stockholm "$tmp/first.sto" "$tmp/records.fa" > "$tmp/second.sto" 2> /dev/null || true
    if cmp -s "$tmp/first.sto" "$tmp/second.sto"; then same="the same"; else same="differs"; fi
    printf '%-28s %6s %7s %-10s %5s %s\n' "$name" "$length" "$count" "status 0" "${clen:-none}" "$same"
done
