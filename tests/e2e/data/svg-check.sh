# Checks an SVG document of --svg against the text output of the same run
# (written with -w 0) and the folded file; the svg cases source this file
# and call
#   svg_check FOLDED TEXT SVG
# It renders the document with rsvg-convert, says whether a PNG came out,
# and for every panel compares the arcs drawn with the pairs of the text:
# above, one arc per folded pair, dashed where the pair is not carried
# over; below, one arc per pair of the structure line.
svg_check() {
    folded=$1 text=$2 doc=$3
    if rsvg-convert -o "$doc.png" "$doc" 2> "$doc.rsvg.err"; then
        # The PNG signature, then width and height from the header chunk.
        if [ "$(od -An -tx1 -N8 "$doc.png" | tr -d ' \n')" = 89504e470d0a1a0a ]; then
            echo "rendered: PNG $(od -An -tu1 -j16 -N8 "$doc.png" |
                awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" \
                             $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')"
        else
            echo "rendered: no PNG"
        fi
    else
        echo "rendered: no (rsvg-convert: $(cat "$doc.rsvg.err"))"
    fi
    # Pairs of the folded structure: the line before the bases.
    foldedPairs=$(awk '/[ACGUacgu]/ { exit } { s = s $0 } END { print gsub(/[(\[]/, "", s) }' "$folded")
    # The structure line comes right after each score line.
    awk -v folded="$foldedPairs" '
        /^# [0-9]+  / { record = $2 }
        /^fail to align # / { print "record " $5 ": failed"; next }
        after { carried = gsub(/[(\[]/, "", $0)
                print "record " record ": " folded " folded pairs, " carried " carried over"; after = 0 }
        /^score: / { after = 1 }' "$text" > "$doc.text"
    awk '
        function flush() { if (n) {
            if (failed) print "panel " n ": failed"
            else print "panel " n ": " up " arcs above, " lost " dashed, " down " below" } }
        /<g class="panel/ { flush(); n++; up = lost = down = 0; failed = /failed/ }
        /class="arc upper/ { up++ }
        /class="arc upper lost/ { if (/stroke-dasharray/) lost++ }
        /class="arc lower/ { down++ }
        END { flush() }' "$doc" > "$doc.panels"
    paste -d '\n' "$doc.text" "$doc.panels"
    # The same figures both ways: folded = above, carried = below,
    # folded - carried = dashed.
    paste -d ' ' "$doc.text" "$doc.panels" | awk '
        $2 != $5 && $2 != $10 { bad++ }
        $3 == "failed" { if ($6 != "failed") bad++; next }
        $3 != $11 || $6 != $16 || $3 - $6 != $14 { bad++ }
        END { print (bad ? "arcs and pairs differ" : "arcs and pairs agree") }'
}
