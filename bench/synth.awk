# Deterministic synthetic test pair for the scaling series: a folded RNA of
# L bases (an H-type pseudoknot followed by up to three hairpins) and an
# unfolded homologue of the same length (about one base in eight
# substituted, one base deleted, one inserted).
#
#   awk -v L=60 -v fold=s60.fold -v fa=s60.fa -f synth.awk
#
# Only integer arithmetic below 2^53 is used (Park-Miller generator), so
# every POSIX awk writes the same files.
function rnd(n) {            # 0 .. n-1
    seed = (seed * 16807) % 2147483647
    return seed % n
}
function base() { return substr("ACGU", rnd(4) + 1, 1) }
function pair(p, q,    r) {  # canonical or wobble pair at positions p < q
    r = rnd(6)
    seq[p] = substr("GCAUGU", r + 1, 1)
    seq[q] = substr("CGUAUG", r + 1, 1)
    st[p] = (bracket == "(") ? "(" : "["
    st[q] = (bracket == "(") ? ")" : "]"
}
function stem(p, q, n,    t) { for (t = 0; t < n; t++) pair(p + t, q - t) }
BEGIN {
    if (L < 20) { print "synth.awk: L must be at least 20" > "/dev/stderr"; exit 2 }
    seed = 20040920 + L
    for (p = 1; p <= L; p++) { seq[p] = base(); st[p] = "." }

    # H-type pseudoknot from position 2: ( a  l1  [ b  l2  ) a  l3  ] b
    a = int(L / 16); if (a < 3) a = 3
    l1 = 1; l2 = 2 + int(L / 40); l3 = 3 + int(L / 30)
    p = 2
    bracket = "("; stem(p, p + a + l1 + a + l2 + a - 1, a)
    bracket = "["; stem(p + a + l1, p + a + l1 + a + l2 + a + l3 + a - 1, a)
    p += 4 * a + l1 + l2 + l3

    # hairpins in what is left, one spacer base before each
    rest = L - p
    h = int(rest / 14); if (h > 3) h = 3
    bracket = "("
    for (t = 0; t < h; t++) {
        w = int(rest / h)
        c = int((w - 5) / 2); if (c > 7) c = 7
        stem(p + 1, p + 2 * c + (w - 1 - 2 * c) , c)
        p += w
    }

    s = ""; f = ""
    for (p = 1; p <= L; p++) { s = s st[p]; f = f seq[p] }
    print s > fold; print f > fold

    # homologue: substitutions, then one deletion and one insertion
    u = ""
    for (p = 1; p <= L; p++) {
        if (p == int(L / 3)) continue
        b = seq[p]
        if (rnd(8) == 0) b = substr("ACGU", (index("ACGU", b) + rnd(3)) % 4 + 1, 1)
        u = u b
        if (p == int(2 * L / 3)) u = u base()
    }
    print ">synthetic-" L > fa; print u > fa
}
