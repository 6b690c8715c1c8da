#!/usr/bin/env bash
# Instructions per frame in each phase of the lunar mission (fly Karvo-Lunar
# --quiet --seed 1), measured with callgrind on a release build.
#
# A plain run's report gives the moments the phases began (its timeline) and
# the cutoff (burn.cutoff_s); a run stopped there (--max-time, not under
# callgrind) gives the number of the frame that ended at that moment, the
# first frame of the phase. Then `step --frames N` flies the same frames as
# fly up to the last frame before each phase under callgrind, and the
# frames' cost is the inclusive count of MissionRun::runFrame (loading,
# report and save are left out). Runs repeat exactly, so the difference of
# two such counts is the cost of the frames between them.
#
#   loading        MissionRun::setUp: the world, scenario, module, events
#   carrier        the parked coast on the carrier before the countdown
#   countdown      from the plan to the ignition sequence
#   ignition       the ignition sequence (ullage, main group at 10 %)
#   burn           the main burn, to the frame that read the cutoff
#   after cutoff   that frame on: separation and safing
#
# Usage: scripts/bench-phases.sh [build folder [callgrind file]]
# The build folder (default build/release) must hold karvo-host and the
# add-on; the callgrind file, if given, is one of the whole run (as
# scripts/bench-instructions.sh makes it), else it is made here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
whole=${2:-}
host_bin="$build/apps/karvo-host"
addon="$build/addon"
scratch=$(mktemp -d /tmp/karvo-phases.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "bench-phases: $*" >&2
  exit 1
}

# A number field of the report (written by nlohmann::json, one key a line):
# the first line with that key.
field() { sed -n "s/^ *\"$2\": \([-0-9.e+]*\),\{0,1\}$/\1/p" "$1" | head -n 1; }
# The moment the timeline enters a phase.
entered() {
  awk -v p="$2" '
    /"timeline": \[/ { on = 1 }
    on && $0 ~ "\"phase\": \"" p "\"" { want = 1; next }
    on && want && /"t_s":/ { sub(/.*"t_s": /, ""); sub(/,$/, ""); print; exit }
    on && /^  \]/ { exit }' "$1"
}

fly() { "$host_bin" fly Karvo-Lunar --addon "$addon" --quiet --seed 1 "$@"; }
# Inclusive instructions of a function in a callgrind file.
inclusive() {
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null |
    awk -v f="$2" '!n && index($0, f) { gsub(",", "", $1); n = $1 } END { print n + 0 }'
}

fly --report "$scratch/plain.json" >/dev/null || fail "the plain run failed"
total_frames=$(field "$scratch/plain.json" frames)

# The first frame of each phase after the parked coast.
names=(countdown ignition burn cutoff)
firsts=()
for name in "${names[@]}"; do
  if [ "$name" = cutoff ]; then
    t=$(field "$scratch/plain.json" cutoff_s)
  else
    t=$(entered "$scratch/plain.json" "$name")
  fi
  [ -n "$t" ] || fail "the plain run's report has no moment for $name"
  status=0
  fly --no-until-complete --max-time "$t" --report "$scratch/$name.json" >/dev/null || status=$?
  [ "$status" -le 2 ] || fail "the run stopped at $name ($t s) failed (exit $status)"
  firsts+=("$(field "$scratch/$name.json" frames)")
done

if [ -z "$whole" ]; then
  whole="$scratch/whole.out"
  valgrind --tool=callgrind --callgrind-out-file="$whole" "$host_bin" fly Karvo-Lunar --addon "$addon" --quiet \
    --seed 1 >"$scratch/whole.log" 2>&1 || fail "the whole run failed under callgrind"
fi
loading=$(inclusive "$whole" "MissionRun::setUp()")
costs=()
for i in "${!names[@]}"; do
  n=$((firsts[i] - 1))
  out="$scratch/${names[i]}.out"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$host_bin" step Karvo-Lunar --addon "$addon" --seed 1 \
    --frames "$n" --save "$scratch/${names[i]}.scn" --quiet >"$scratch/${names[i]}.log" 2>&1 ||
    fail "step --frames $n failed under callgrind"
  costs+=("$(inclusive "$out" "MissionRun::runFrame()")")
done
costs+=("$(inclusive "$whole" "MissionRun::runFrame()")")

printf '%-14s %8s %15s %12s\n' phase frames instructions per-frame
printf '%-14s %8s %15s %12s\n' loading - "$(printf "%'d" "$loading")" -
labels=(carrier countdown ignition burn "after cutoff")
ends=($((firsts[0] - 1)) $((firsts[1] - 1)) $((firsts[2] - 1)) $((firsts[3] - 1)) "$total_frames")
prev_frames=0
prev_cost=0
for i in "${!labels[@]}"; do
  frames=$((ends[i] - prev_frames))
  cost=$((costs[i] - prev_cost))
  per=-
  [ "$frames" -gt 0 ] && per=$(printf "%'d" $((cost / frames)))
  printf '%-14s %8s %15s %12s\n' "${labels[i]}" "$frames" "$(printf "%'d" "$cost")" "$per"
  prev_frames=${ends[i]}
  prev_cost=${costs[i]}
done
