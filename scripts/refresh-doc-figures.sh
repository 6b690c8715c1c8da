#!/usr/bin/env bash
# Rewrites the mission figures marked in README.md, docs/*.md and the pilot's
# manual (<!--fig:KEY-->...<!--/fig-->, <!--timeline:MISSION--> blocks) from
# runs of the shipped missions, each written as precisely as it was quoted.
# The integration tests (DocFigures.*) fail while a quoted figure differs
# from the runs. Uses the release build (build/release), building the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build/release --target karvo-doc-figures -j "$(nproc)" >/dev/null
build/release/tools/karvo-doc-figures --write README.md docs/*.md addon/Doc/Karvo.html
git diff --stat -- README.md docs addon/Doc 2>/dev/null || true
