# Tables of bench/compare.sh from its raw rows (case, binary, run, wall_s,
# cpu_s, maxrss_kib): medians before and after, their ratio, the ratio of
# the paired runs, and the spread of the repeats.

function sort_n(a, n,    i, j, t) {
    for (i = 2; i <= n; i++) {
        t = a[i]
        for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]
        a[j + 1] = t
    }
}
# The q-quantile (0..1) of a[1..n], sorted, by linear interpolation.
function quantile(a, n, q,    p, lo) {
    p = 1 + (n - 1) * q
    lo = int(p)
    return lo >= n ? a[n] : a[lo] + (p - lo) * (a[lo + 1] - a[lo])
}
function stat(key, field, q,    n, i, v) {
    n = count[key]
    for (i = 1; i <= n; i++) v[i] = val[key, field, i]
    sort_n(v, n)
    return quantile(v, n, q)
}

NR == 1 { next }
{
    c = $1; b = $2
    if (!(c in seen)) { seen[c] = 1; order[++ncases] = c }
    key = c SUBSEP b
    n = ++count[key]
    val[key, "wall", n] = $4
    val[key, "cpu", n] = $5
    val[key, "rss", n] = $6 / 1024
    run[key, n] = $3
}

END {
    print "| case | wall before | wall after | after/before | cpu before | cpu after | after/before | paired cpu ratio (IQR) | peak MiB before | peak MiB after |"
    print "|---|---|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= ncases; i++) {
        c = order[i]
        kb = c SUBSEP "before"; ka = c SUBSEP "after"
        wb = stat(kb, "wall", 0.5); wa = stat(ka, "wall", 0.5)
        cb = stat(kb, "cpu", 0.5); ca = stat(ka, "cpu", 0.5)
        rb = stat(kb, "rss", 0.5); ra = stat(ka, "rss", 0.5)
        # Run r of both was made in the same turn: their ratio cancels a
        # load that changes slowly.
        n = count[kb] < count[ka] ? count[kb] : count[ka]
        delete ratio
        for (r = 1; r <= n; r++) ratio[r] = val[ka, "cpu", r] / val[kb, "cpu", r]
        sort_n(ratio, n)
        printf "| %s | %.3f s | %.3f s | %.3f | %.3f s | %.3f s | %.3f | %.3f (%.3f–%.3f) | %.1f | %.1f |\n", \
            c, wb, wa, wa / wb, cb, ca, ca / cb, quantile(ratio, n, 0.5), \
            quantile(ratio, n, 0.25), quantile(ratio, n, 0.75), rb, ra
    }
    print ""
    print "Noise: how far the repeats of one binary spread, as the interquartile range and the"
    print "whole range of its processor times relative to their median."
    print ""
    print "| case | before: IQR | before: range | after: IQR | after: range |"
    print "|---|---|---|---|---|"
    for (i = 1; i <= ncases; i++) {
        c = order[i]
        line = "| " c
        for (w = 1; w <= 2; w++) {
            k = c SUBSEP (w == 1 ? "before" : "after")
            m = stat(k, "cpu", 0.5)
            line = line sprintf(" | %.1f %% | %.1f %%", 100 * (stat(k, "cpu", 0.75) - stat(k, "cpu", 0.25)) / m, \
                                100 * (stat(k, "cpu", 1) - stat(k, "cpu", 0)) / m)
        }
        print line " |"
    }
}
