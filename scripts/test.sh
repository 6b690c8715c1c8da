#!/usr/bin/env bash
# Sets everything up, builds with AddressSanitizer + UndefinedBehaviorSanitizer
# and runs every test, checks that the pilot's manual fits a 1200-pixel
# window (scripts/check-manual.sh), compiles the vessel modules for Windows (the Windows
# lane), then fuzzes each file reader for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan -j2
scripts/check-manual.sh
scripts/windows-lane.sh
scripts/fuzz.sh 15
# Instruction counts of the whole runs (release build, callgrind), then a
# campaign as a job array on a one-node Slurm, merged and checked.
scripts/bench-instructions.sh
scripts/slurm-campaign-check.sh build/release/apps/karvo-host
