#!/usr/bin/env bash
# Two shards of a campaign flown through GNU parallel and merged give the
# same runs as the whole campaign of the same seed.
set -euo pipefail
prog=$1 addon=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
common=(campaign Karvo-Molniya --addon "$addon" --runs 4 --seed 3 -j 1 --no-plots -q)
"$prog" "${common[@]}" --out "$work/whole"
parallel --halt now,fail=1 "$prog" "${common[@]}" --shard {}/2 --out "$work/shard{}" ::: 0 1
"$prog" campaign merge "$work/shard0" "$work/shard1" --out "$work/merged" --no-plots > /dev/null
cmp "$work/whole/runs.jsonl" "$work/merged/runs.jsonl"
cmp "$work/whole/campaign.json" "$work/merged/campaign.json"
# A merge with a shard missing is refused.
if "$prog" campaign merge "$work/shard0" --out "$work/half" --no-plots > /dev/null 2>&1; then
  echo "a merge with a shard missing was accepted" >&2
  exit 1
fi
