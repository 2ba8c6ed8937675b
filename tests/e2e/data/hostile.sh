# Helpers of the hostile-input cases, sourced by their cmd scripts.

# show LABEL COMMAND...: runs COMMAND (standard input as given to show) and
# writes its status, then its standard output and standard error with
# control and non-ASCII bytes made visible (cat -v), so one expected file
# holds a whole table of runs.
show() {
    printf '== %s\n' "$1"
    shift
    "$@" > "$SCRATCH/show.out" 2> "$SCRATCH/show.err"
    printf 'status %s\n-- stdout\n' $?
    cat -v "$SCRATCH/show.out"
    printf -- '-- stderr\n'
    cat -v "$SCRATCH/show.err"
}

# junk COUNT SEED: COUNT bytes of a fixed pseudo-random sequence, every
# byte value possible.
junk() {
    junk_n=0
    junk_x=$2
    while [ "$junk_n" -lt "$1" ]; do
        junk_x=$(( (junk_x * 1103515245 + 12345) % 2147483648 ))
        printf "\\$(printf %o $(( (junk_x / 65536) % 256 )))"
        junk_n=$((junk_n + 1))
    done
}

# repeat COUNT CHAR: CHAR written COUNT times.
repeat() {
    head -c "$1" /dev/zero | tr '\0' "$2"
}
