#!/usr/bin/env bash
# Sets everything up, builds (release) and flies the default lunar mission.
# The report, telemetry and plots go to mission-output/ (or the folder given
# as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-mission-output}"
scripts/setup-debian.sh
cmake --preset release
cmake --build --preset release
mkdir -p "$out"
build/release/apps/karvo-host fly build/release/addon/Scenarios/Karvo-Lunar.scn \
  --report "$out/report.json" --telemetry "$out/telemetry.csv" --plots "$out/plots"
echo "Report, telemetry and plots: $out/"
