# A SLURM cluster of one node, this machine, for the workflow's cases,
# sourced by their cmd scripts: munged, slurmctld and slurmd start with a
# key and a slurm.conf of their own in $SCRATCH/slurm (as the user the case
# runs as), on two free ports of the loopback, with no accounting. Every
# daemon started here is stopped when the case ends, also when a step fails;
# stop_cluster stops them before.
#
# start_cluster [SLURM.CONF LINES]: starts it, the lines added to slurm.conf,
# and writes "node: idle" once the node takes jobs.
s=$SCRATCH/slurm
daemons=
stop_cluster() {
    [ -z "$daemons" ] || kill $daemons 2> /dev/null
    for pid in $daemons; do wait "$pid" 2> /dev/null; done
    daemons=
}
trap stop_cluster EXIT
trap 'stop_cluster; exit 143' TERM
trap 'stop_cluster; exit 130' INT

start_cluster() {
    mkdir -p "$s/state" "$s/spool" "$s/munge"
    chmod 755 "$s/munge"
    # Two free ports on the loopback, for slurmctld and slurmd.
    ports=$(python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in sockets))')
    set -- $ports "$@"
    host=$(hostname -s)
    user=$(id -un)
    # The node offers at least 8 GB, more than any chunk of the cases asks
    # for (what varnolt --plan gives its records, and 256 MB).
    memory=$(awk '/^MemTotal:/ { m = int($2 / 1024) - 512; print (m > 8192 ? m : 8192) }' /proc/meminfo)
    cat > "$s/slurm.conf" <<EOF
ClusterName=varnolt-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$s/munge/socket
CredType=cred/munge
StateSaveLocation=$s/state
SlurmdSpoolDir=$s/spool
SlurmctldPidFile=$s/slurmctld.pid
SlurmdPidFile=$s/slurmd.pid
SlurmctldLogFile=$s/slurmctld.log
SlurmdLogFile=$s/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=varnolt Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
    shift 2
    for line; do echo "$line"; done >> "$s/slurm.conf"
    export SLURM_CONF="$s/slurm.conf"

    # In the foreground of this case's process group, so that a case killed
    # for its time takes them along.
    dd if=/dev/urandom of="$s/munge/key" bs=1024 count=1 2> /dev/null
    chmod 400 "$s/munge/key"
    munged --foreground --force --socket="$s/munge/socket" --key-file="$s/munge/key" \
        --pid-file="$s/munge/pid" --log-file="$s/munge/log" --seed-file="$s/munge/seed" 2> "$s/munged.out" &
    daemons="$daemons $!"
    tries=0
    until [ -S "$s/munge/socket" ] || [ $tries -ge 100 ]; do sleep 0.1; tries=$((tries + 1)); done
    slurmctld -D -i > "$s/slurmctld.out" 2>&1 &
    daemons="$daemons $!"
    slurmd -D > "$s/slurmd.out" 2>&1 &
    daemons="$daemons $!"
    tries=0
    until [ "$(sinfo -h -o %t 2> /dev/null)" = idle ] || [ $tries -ge 600 ]; do sleep 0.1; tries=$((tries + 1)); done
    echo "node: $(sinfo -h -o %t)"
}

# stopped_cluster: stops the daemons and writes how many still run.
stopped_cluster() {
    stop_cluster
    running=0
    for pid in $(cat "$s/munge/pid" "$s/slurmctld.pid" "$s/slurmd.pid" 2> /dev/null); do
        kill -0 "$pid" 2> /dev/null && running=$((running + 1))
    done
    echo "daemons still running: $running"
}
