#!/usr/bin/env bash
# Instruction counts of three whole runs, measured with callgrind on a
# release build: they repeat exactly and do not depend on the machine, so a
# change in the cost of a run shows as a change in its count.
#
#   lunar         fly Karvo-Lunar --quiet --seed 1
#   molniya       fly Karvo-Molniya --quiet --seed 1
#   past-moon     fly Karvo-Lunar --coast-past-moon --quiet --seed 1
#
# Then, for the lunar run, the instructions per frame in each phase of the
# mission (scripts/bench-phases.sh).
#
# Usage: scripts/bench-instructions.sh [build folder]   (default build/release)
# Builds what it needs there (the release preset when the folder is the
# default). Prints one line per run and exits 0 unless a run fails; with
# KARVO_BENCH_ENFORCE=1 a count above its budget (bench/instruction-budget.txt)
# fails it too.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

if ! command -v valgrind >/dev/null; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends valgrind
fi
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target karvo-host Karvo KarvoCarrier addon_data -j "$(nproc)" >/dev/null

host_bin="$build/apps/karvo-host"
addon="$build/addon"
scratch=$(mktemp -d /tmp/karvo-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

budget() { awk -v k="$1" '$1 == k {print $2}' bench/instruction-budget.txt; }

status=0
printf '%-10s %15s %15s\n' run instructions budget
for run in lunar molniya past-moon; do
  case $run in
    lunar) args=(Karvo-Lunar) ;;
    molniya) args=(Karvo-Molniya) ;;
    past-moon) args=(Karvo-Lunar --coast-past-moon) ;;
  esac
  if ! valgrind --tool=callgrind --callgrind-out-file="$scratch/$run.out" \
    "$host_bin" fly "${args[@]}" --addon "$addon" --quiet --seed 1 >"$scratch/$run.log" 2>&1; then
    echo "bench: $run failed:" >&2
    tail -n 20 "$scratch/$run.log" >&2
    status=1
    continue
  fi
  count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$scratch/$run.log")
  limit=$(budget "$run")
  printf '%-10s %15s %15s\n' "$run" "$(printf "%'d" "$count" 2>/dev/null || echo "$count")" "${limit:-none}"
  if [ "${KARVO_BENCH_ENFORCE:-0}" = 1 ] && [ -n "$limit" ] && [ "$count" -gt "$limit" ]; then
    echo "bench: $run costs $count instructions, more than its budget of $limit" >&2
    status=1
  fi
done

# The lunar run's frames phase by phase (scripts/bench-phases.sh).
if [ -s "$scratch/lunar.out" ]; then
  echo
  echo "lunar, per phase:"
  scripts/bench-phases.sh "$build" "$scratch/lunar.out" || status=1
fi
exit "$status"
