#!/bin/sh
# A one-node Slurm cluster on this machine, for running and testing the batch's Slurm scripts:
#   tools/slurm-local.sh start|stop|status|env
# Uses Debian's slurm-wlm and munge, as root. Everything lives in one folder of its own
# (MONTAVIO_SLURM_DIR, default /tmp/montavio-slurm): slurm.conf, a munge key made for this
# run, the daemons' sockets, pid files, logs and state. Process tracking by parent process
# (proctrack/linuxproc), no cgroups; the machine's cores and memory form the one node.
# "stop" ends exactly the daemons "start" started, by the process ids it wrote down.
# Clients find the cluster through SLURM_CONF: eval "$(tools/slurm-local.sh env)".
set -e
DIR=${MONTAVIO_SLURM_DIR:-/tmp/montavio-slurm}
CONF=$DIR/slurm.conf
DAEMONS="munged slurmctld slurmd"

pid_of() { cat "$DIR/$1.pid" 2>/dev/null || true; }
alive() { p=$(pid_of "$1"); [ -n "$p" ] && kill -0 "$p" 2>/dev/null; }

wait_for() { # seconds command...
    limit=$1; shift
    i=0
    while ! "$@" >/dev/null 2>&1; do
        i=$((i + 1))
        [ "$i" -gt $((limit * 5)) ] && return 1
        sleep 0.2
    done
}

node_up() {
    state=$(SLURM_CONF=$CONF sinfo -h -N -o '%t' 2>/dev/null | head -n 1)
    case "$state" in idle* | mix* | alloc*) return 0 ;; *) return 1 ;; esac
}

start() {
    [ "$(id -u)" -eq 0 ] || { echo "slurm-local: start needs root (slurmd runs the jobs)" >&2; exit 1; }
    for tool in munged slurmctld slurmd sbatch; do
        command -v "$tool" >/dev/null || { echo "slurm-local: $tool is missing (apt-get install slurm-wlm munge)" >&2; exit 1; }
    done
    for d in $DAEMONS; do
        if alive "$d"; then echo "slurm-local: already running ($DIR)"; return 0; fi
    done
    rm -rf "$DIR"
    mkdir -p "$DIR/state" "$DIR/spool" "$DIR/munge"
    chmod 700 "$DIR/munge"
    # munged insists on a key only its user can read, in folders nobody else may write.
    dd if=/dev/urandom of="$DIR/munge/munge.key" bs=1024 count=1 2>/dev/null
    chmod 400 "$DIR/munge/munge.key"
    munged --force --key-file="$DIR/munge/munge.key" --socket="$DIR/munge/munge.socket" \
        --pid-file="$DIR/munged.pid" --log-file="$DIR/munged.log" --seed-file="$DIR/munge/munge.seed"
    wait_for 10 test -S "$DIR/munge/munge.socket" || { echo "slurm-local: munged did not start" >&2; cat "$DIR/munged.log" >&2; exit 1; }

    host=$(hostname -s)
    cpus=$(nproc)
    # The node's memory as slurmd counts it, less a little so the node is never "low".
    mem=$(( $(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo) * 95 / 100 ))
    cat > "$CONF" <<EOF
ClusterName=montavio
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=${MONTAVIO_SLURM_PORT:-6817}
SlurmdPort=$(( ${MONTAVIO_SLURM_PORT:-6817} + 1 ))
AuthType=auth/munge
AuthInfo=socket=$DIR/munge/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$DIR/state
SlurmdSpoolDir=$DIR/spool
SlurmctldPidFile=$DIR/slurmctld.pid
SlurmdPidFile=$DIR/slurmd.pid
SlurmctldLogFile=$DIR/slurmctld.log
SlurmdLogFile=$DIR/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
MaxArraySize=1001
SchedulerParameters=defer_batch=0
SlurmctldTimeout=30
SlurmdTimeout=60
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=batch Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
    slurmctld -f "$CONF" -i
    wait_for 15 test -s "$DIR/slurmctld.pid" || { echo "slurm-local: slurmctld did not start" >&2; tail "$DIR/slurmctld.log" >&2; exit 1; }
    slurmd -f "$CONF"
    wait_for 15 test -s "$DIR/slurmd.pid" || { echo "slurm-local: slurmd did not start" >&2; tail "$DIR/slurmd.log" >&2; exit 1; }
    if ! wait_for 60 node_up; then
        echo "slurm-local: the node did not come up" >&2
        SLURM_CONF=$CONF sinfo -N -l >&2 || true
        tail -n 5 "$DIR/slurmctld.log" "$DIR/slurmd.log" >&2
        exit 1
    fi
    echo "slurm-local: node $host ($cpus cores, $mem MB) is up; SLURM_CONF=$CONF"
}

stop() {
    # Reverse order: slurmd, then the controller, then munge. Only the recorded processes.
    for d in slurmd slurmctld munged; do
        p=$(pid_of "$d")
        [ -n "$p" ] || continue
        kill "$p" 2>/dev/null || true
        wait_for 30 sh -c "! kill -0 $p 2>/dev/null" || kill -9 "$p" 2>/dev/null || true
        rm -f "$DIR/$d.pid"
    done
    echo "slurm-local: stopped"
}

status() {
    all=0
    for d in $DAEMONS; do
        if alive "$d"; then echo "$d: running (pid $(pid_of "$d"))"; else echo "$d: not running"; all=1; fi
    done
    [ "$all" -eq 0 ] && SLURM_CONF=$CONF sinfo -N -l 2>/dev/null || true
    return $all
}

case "$1" in
start) start ;;
stop) stop ;;
status) status ;;
env) echo "export SLURM_CONF=$CONF" ;;
*) echo "usage: $0 start|stop|status|env" >&2; exit 2 ;;
esac
