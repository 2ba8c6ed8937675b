# Turns the raw rows of bench/run.sh (one per run, tab-separated, with a
# header line) into the markdown tables of the benchmark:
#
#   awk -F '\t' -f bench/report.awk bench/results/<date>.tsv
#
# Every figure is the median over the runs of one case, aligner and thread
# count. Cells are (skeletal-tree nodes) x N(N+1)(N+2)(N+3)/24 with N the
# unfolded length + 1; cells per second divide them by the median wall time.

function median(list, n,    a, i, j, t, k) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) {          # insertion sort, numeric
        t = a[i] + 0
        for (j = i - 1; j >= 1 && a[j] + 0 > t; j--) a[j + 1] = a[j]
        a[j + 1] = t
    }
    if (k % 2) return a[(k + 1) / 2] + 0
    return (a[k / 2] + a[k / 2 + 1]) / 2
}
function mib(kib) { return kib / 1024 }
function gib(bytes) { return bytes / 1073741824 }
function slope(xs, ys,    x, y, n, i, sx, sy, sxx, sxy) {
    n = split(xs, x, " "); split(ys, y, " ")
    if (n < 2) return "-"
    for (i = 1; i <= n; i++) {
        sx += log(x[i]); sy += log(y[i])
        sxx += log(x[i]) ^ 2; sxy += log(x[i]) * log(y[i])
    }
    if (n * sxx - sx * sx == 0) return "-"
    return sprintf("%.2f", (n * sxy - sx * sy) / (n * sxx - sx * sx))
}

NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }

{
    c = $col["case"]; al = $col["aligner"]; th = $col["threads"]
    g = c SUBSEP al SUBSEP th
    if (!(c in seen_case)) { seen_case[c] = 1; cases[++ncases] = c }
    if (!(g in seen)) { seen[g] = 1; runs[g] = 0 }
    flen[c] = $col["folded_len"]; ulen[c] = $col["unfolded_len"]
    nodes[c] = $col["nodes"]; branch[c] = $col["branch"]
    cells[c] = $col["cells"]; model[c] = $col["model_bytes"]
    if (th != "-") {
        if (!(c in seen_tcase)) { seen_tcase[c] = 1; tcases[++ntcases] = c }
        if (!((c, th) in seen_t)) { seen_t[c, th] = 1; tlist[c] = tlist[c] " " th }
    }
    if ($col["status"] == "skipped") { skipped[g] = 1; next }
    if ($col["status"] != "ok") { failed[g] = $col["status"]; next }
    runs[g]++
    wall[g] = wall[g] " " $col["wall_s"]
    cpu[g] = cpu[g] " " $col["cpu_s"]
    rss[g] = rss[g] " " $col["maxrss_kib"]
}

END {
    for (g in seen) {
        if (runs[g] > 0) {
            mwall[g] = median(wall[g]); mcpu[g] = median(cpu[g]); mrss[g] = median(rss[g])
        }
    }

    print "| case | length folded / unfolded | nodes (branch) | aligner | runs | wall s | CPU s | peak RSS MiB | Mcells/s |"
    print "|---|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= ncases; i++) {
        c = cases[i]
        for (a = 1; a <= 2; a++) {
            al = (a == 1) ? "fast" : "reference"
            g = c SUBSEP al SUBSEP "-"
            if (!(g in seen)) continue
            if (skipped[g]) {
                printf "| %s | %d / %d | %d (%d) | %s | 0 | skipped: tables need %.1f GiB | | | |\n", \
                    c, flen[c], ulen[c], nodes[c], branch[c], al, gib(model[c])
                continue
            }
            printf "| %s | %d / %d | %d (%d) | %s | %d | %.3f | %.3f | %.1f | %.1f |\n", \
                c, flen[c], ulen[c], nodes[c], branch[c], al, runs[g], mwall[g], mcpu[g], \
                mib(mrss[g]), (mwall[g] > 0 ? cells[c] / mwall[g] / 1e6 : 0)
        }
    }

    print ""
    print "Fast over reference (reference figure / fast figure):"
    print ""
    print "| case | speed-up, wall | speed-up, CPU | memory ratio, peak RSS | reference table model MiB |"
    print "|---|---|---|---|---|"
    for (i = 1; i <= ncases; i++) {
        c = cases[i]
        f = c SUBSEP "fast" SUBSEP "-"; r = c SUBSEP "reference" SUBSEP "-"
        if (!(f in seen) || !(r in seen) || runs[f] == 0 || runs[r] == 0) continue
        printf "| %s | %.1f | %.1f | %.1f | %.0f |\n", c, mwall[r] / mwall[f], mcpu[r] / mcpu[f], \
            mrss[r] / mrss[f], model[c] / 1048576
    }

    print ""
    print "Growth with the length L of the synthetic series (least-squares slope of log figure on log L):"
    print ""
    print "| aligner | lengths fitted | time exponent | memory exponent |"
    print "|---|---|---|---|"
    for (a = 1; a <= 2; a++) {
        al = (a == 1) ? "fast" : "reference"
        xs = ""; ts = ""; ms = ""
        for (i = 1; i <= ncases; i++) {
            c = cases[i]
            if (c !~ /^synthetic-/) continue
            g = c SUBSEP al SUBSEP "-"
            if (!(g in seen) || runs[g] == 0) continue
            xs = xs " " ulen[c]; ts = ts " " mwall[g]; ms = ms " " mrss[g]
        }
        if (xs == "") continue
        lens = xs; gsub(/^ /, "", lens); gsub(/ /, ", ", lens)
        printf "| %s | %s | %s | %s |\n", al, lens, slope(xs, ts), slope(xs, ms)
    }

    if (ntcases > 0) {
        print ""
        print "Fast aligner with --threads (speed-up = wall time with 1 thread / wall time with T):"
        print ""
        print "| case | threads | runs | wall s | CPU s | peak RSS MiB | speed-up |"
        print "|---|---|---|---|---|---|---|"
        for (i = 1; i <= ntcases; i++) {
            c = tcases[i]
            n = split(tlist[c], tt, " ")
            one = c SUBSEP "fast" SUBSEP "1"
            for (k = 1; k <= n; k++) {
                g = c SUBSEP "fast" SUBSEP tt[k]
                if (runs[g] == 0) {
                    printf "| %s | %s | 0 | failed (%s) | | | |\n", c, tt[k], failed[g]
                    continue
                }
                printf "| %s | %s | %d | %.3f | %.3f | %.1f | %s |\n", c, tt[k], runs[g], mwall[g], \
                    mcpu[g], mib(mrss[g]), \
                    (runs[one] > 0 ? sprintf("%.2f", mwall[one] / mwall[g]) : "-")
            }
        }
    }
}
