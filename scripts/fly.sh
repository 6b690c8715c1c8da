#!/usr/bin/env bash
# The first command: installs what the program needs, builds the program, the
# vessel modules and the add-on tree (no tests, benchmarks or fuzzers; the
# `fly` preset, in build/fly) and flies the default lunar mission. The report,
# telemetry and plots go to mission-output/ (or the folder given as the first
# argument). The whole compiler output is kept in build/fly/build.log.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-mission-output}"
jobs=$(nproc)
start=$(date +%s)
since() { local s=$(($(date +%s) - $1)); printf '%d min %02d s' $((s / 60)) $((s % 60)); }

echo "== 1/4 Debian packages for the program (compiler, CMake, Eigen, fmt, CLI11, JSON, ERFA, cairo)"
t=$(date +%s)
scripts/setup-debian.sh fly
echo "   done in $(since "$t")"

echo "== 2/4 configuring (build/fly)"
t=$(date +%s)
mkdir -p build/fly
cmake --preset fly >build/fly/configure.log 2>&1 || { cat build/fly/configure.log; exit 1; }
echo "   done in $(since "$t")"

# What is compiled: every source of the configured targets but the tools,
# which are built only on request.
total=$(grep -c '"file":' build/fly/compile_commands.json || true)
tools=$(grep -c '"file": *"[^"]*/tools/' build/fly/compile_commands.json || true)
total=$((total - tools))
# About 5 s of one core per file with GCC at -O2 (408 s of CPU for the 80
# files on this project's machine); a compiler cache makes a rebuild faster.
estimate=$(( (total * 5 + jobs - 1) / jobs ))
echo "== 3/4 building the program, the modules and the add-on tree: $total files on $jobs cores," \
     "about $((estimate / 60 + 1)) min (less if already built)"
t=$(date +%s)
log=build/fly/build.log
done_files=0
tty=0; [ -t 1 ] && tty=1
set +e
cmake --build --preset fly -j "$jobs" 2>&1 | tee "$log" | while IFS= read -r line; do
  case "$line" in
    *"Building C"*" object "*)
      done_files=$((done_files + 1))
      # "... object host/CMakeFiles/karvohost.dir/src/World.cpp.o" -> host/src/World.cpp
      obj=${line##* object }; file=${obj%%CMakeFiles/*}${obj##*.dir/}; file=${file%.o}
      elapsed=$(($(date +%s) - t))
      left=""
      if [ "$done_files" -ge 3 ] && [ "$done_files" -lt "$total" ]; then
        rest=$((elapsed * (total - done_files) / done_files))
        left=", about $((rest / 60)) min $((rest % 60)) s left"
      fi
      msg=$(printf '   [%3d/%d] %s (%s%s)' "$done_files" "$total" "$file" "$(since "$t")" "$left")
      if [ "$tty" = 1 ]; then printf '\r\033[K%s' "${msg:0:${COLUMNS:-100}}"; else echo "$msg"; fi
      ;;
    *error*|*Error*|*warning*) [ "$tty" = 1 ] && echo; echo "$line" ;;
  esac
done
status=${PIPESTATUS[0]}
set -e
[ "$tty" = 1 ] && echo
if [ "$status" -ne 0 ]; then
  echo "build failed: see $log" >&2
  exit "$status"
fi
echo "   done in $(since "$t"): build/fly/apps/karvo-host, build/fly/addon/"

echo "== 4/4 flying Karvo-Lunar: about 8 min of mission in a few seconds (the timeline below, then the report)"
t=$(date +%s)
mkdir -p "$out"
build/fly/apps/karvo-host fly build/fly/addon/Scenarios/Karvo-Lunar.scn \
  --report "$out/report.json" --telemetry "$out/telemetry.csv" --plots "$out/plots"
echo "   done in $(since "$t"); all in $(since "$start")"
echo "Report, telemetry and plots: $out/"
echo "More missions: build/fly/apps/karvo-host fly Karvo-Molniya --out molniya (see README.md)"
