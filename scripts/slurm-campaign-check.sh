#!/usr/bin/env bash
# Flies a small campaign as a Slurm job array on a one-node Slurm started on
# this machine, merges the shards and checks that the merged folder equals
# the same campaign flown unsharded, file for file and byte for byte.
#
# The job script is the one docs/campaign.md shows, taken from the document
# itself; only its sizes are made small (4 array tasks, 1 core each, 8 runs)
# and the program named by its path.
#
# Needs root: installs munge, slurmctld, slurmd and slurm-client (apt-get,
# as scripts/setup-debian.sh does), then starts munged, slurmctld and slurmd
# with their sockets, state, spool and logs in a scratch folder (ports 16817
# and 16818; nothing under /etc is changed) and stops the daemons it started
# when it ends, whatever the outcome.
#
# Usage: scripts/slurm-campaign-check.sh [path/to/karvo-host]
#        (default build/release/apps/karvo-host; its add-on folder must hold
#        the modules, e.g. after `cmake --build --preset release`)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
host_bin=$(realpath "${1:-build/release/apps/karvo-host}")
[ -x "$host_bin" ] || { echo "slurm-check: no program at $host_bin" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "slurm-check: needs root (munged, slurmctld and slurmd run as root here)" >&2; exit 1; }

packages=(munge slurmctld slurmd slurm-client)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "slurm-check: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

scratch=$(mktemp -d /tmp/karvo-slurm.XXXXXX)
chmod 755 "$scratch"
pids=()
stop_daemons() {
  local status=$?
  # Ours only, by process id, newest first.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  if [ "$status" -ne 0 ]; then
    echo "slurm-check: FAILED (status $status); daemon logs:" >&2
    tail -n 20 "$scratch"/*.log >&2 2>/dev/null || true
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap stop_daemons EXIT
trap 'exit 130' INT TERM

# munge: a key of our own and a socket in the scratch folder.
mkdir -p "$scratch/munge" "$scratch/munge-run" "$scratch/state" "$scratch/spool" "$scratch/work" "$scratch/logs"
chmod 700 "$scratch/munge"
dd if=/dev/urandom of="$scratch/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$scratch/munge/munge.key"
/usr/sbin/munged --force --key-file="$scratch/munge/munge.key" --socket="$scratch/munge-run/socket" \
  --pid-file="$scratch/munge/munged.pid" --log-file="$scratch/munged.log" --seed-file="$scratch/munge/seed"
for _ in $(seq 50); do [ -s "$scratch/munge/munged.pid" ] && break; sleep 0.1; done
pids+=("$(cat "$scratch/munge/munged.pid")")

node=$(hostname -s)
cpus=$(nproc)
export SLURM_CONF="$scratch/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=karvo-check
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=16817
SlurmdPort=16818
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$scratch/munge-run/socket
CredType=cred/munge
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
MinJobAge=600
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=check Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

/usr/sbin/slurmctld -i
for _ in $(seq 100); do [ -s "$scratch/slurmctld.pid" ] && break; sleep 0.1; done
pids+=("$(cat "$scratch/slurmctld.pid")")
/usr/sbin/slurmd -N "$node"
for _ in $(seq 100); do [ -s "$scratch/slurmd.pid" ] && break; sleep 0.1; done
pids+=("$(cat "$scratch/slurmd.pid")")
for _ in $(seq 300); do
  sinfo -h -N -o '%T' 2>/dev/null | grep -qE '^(idle|mixed|allocated)' && break
  sleep 0.2
done
sinfo -N -o '%N %T %c' | sed 's/^/slurm-check: /'

# The job script of docs/campaign.md, made small.
doc_script=$(awk '/^A Slurm job array:/ {f = 1; next} f && /^```$/ {if (in_block) exit; in_block = 1; next} in_block' \
  "$repo/docs/campaign.md")
grep -q 'SLURM_ARRAY_TASK_ID/\$SLURM_ARRAY_TASK_COUNT' <<<"$doc_script" ||
  { echo "slurm-check: docs/campaign.md has no Slurm job script where expected" >&2; exit 1; }
runs=8
tasks=4
sed -e "s|--array=0-63|--array=0-$((tasks - 1))|" -e 's|--cpus-per-task=8|--cpus-per-task=1|' \
  -e "s|--runs 100000|--runs $runs|" -e "s|^karvo-host |\"$host_bin\" |" <<<"$doc_script" >"$scratch/work/array.sh"
echo "slurm-check: job script:"; sed 's/^/    /' "$scratch/work/array.sh"

cd "$scratch/work"
job=$(sbatch --parsable --chdir="$scratch/work" --output="$scratch/logs/%A_%a.out" array.sh)
job=${job%%;*}
echo "slurm-check: submitted job array $job"
deadline=$((SECONDS + 900))
while squeue -h -j "$job" 2>/dev/null | grep -q .; do
  [ "$SECONDS" -lt "$deadline" ] || { echo "slurm-check: job array $job still running after 15 min" >&2; exit 1; }
  sleep 1
done
states=$(scontrol -o show job "$job" | grep -o 'JobState=[A-Z_]* .*ExitCode=[0-9:]*' | sed 's/JobState=\([A-Z_]*\).*ExitCode=\([0-9:]*\)/\1 \2/')
echo "$states" | sed 's/^/slurm-check: task /'
[ "$(grep -c '^COMPLETED 0:0$' <<<"$states")" -eq "$tasks" ] ||
  { echo "slurm-check: not every task completed with status 0" >&2; cat "$scratch"/logs/*.out >&2; exit 1; }

# As docs/campaign.md goes on: merge the shards once the array is done.
"$host_bin" campaign merge shards/* --out merged
"$host_bin" campaign Karvo-Lunar --runs "$runs" --seed 42 -j "$cpus" --out unsharded --quiet
# timing.csv holds wall-clock times: its rows differ from run to run.
if ! diff -r -x timing.csv merged unsharded >"$scratch/diff.txt"; then
  echo "slurm-check: the merged campaign differs from the unsharded one:" >&2
  head -n 40 "$scratch/diff.txt" >&2
  exit 1
fi
echo "slurm-check: merged = unsharded, byte for byte ($(cd merged && find . -type f ! -name timing.csv | sort | tr '\n' ' '))"
echo "slurm-check: OK"
