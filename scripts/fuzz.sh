#!/usr/bin/env bash
# Fuzzes the readers of files other people write (scenario, vessel class
# file, mesh, event script, dispersion file, the shard files campaign merge
# reads) with libFuzzer: builds the targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, then runs each for SECONDS
# (default 15; the dispersion file, a reader of a dozen keys, a third of it),
# starting from the seed corpus in fuzz/corpus.
# New inputs go to build/fuzz/corpus/<reader>; a crash stops the script and
# leaves its input in build/fuzz/artifacts/<reader>/.
#
#   scripts/fuzz.sh [SECONDS] [READER...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
shift || true
readers=("$@")
[ ${#readers[@]} -gt 0 ] || readers=(scenario classcfg mesh events dispersion merge)

build=build/fuzz
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKARVO_BUILD_FUZZERS=ON -DKARVO_BUILD_TESTS=OFF -DKARVO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2 --target "${readers[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for r in "${readers[@]}"; do
    mkdir -p "$build/corpus/$r" "$build/artifacts/$r"
    secs=$seconds
    [ "$r" != dispersion ] || secs=$(( seconds >= 3 ? seconds / 3 : 1 ))
    echo "fuzz: $r for ${secs} s"
    "$build/fuzz/fuzz_$r" -max_total_time="$secs" -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$build/artifacts/$r/" -print_final_stats=1 \
        "$build/corpus/$r" "fuzz/corpus/$r" 2>"$build/$r.log" ||
        { tail -n 60 "$build/$r.log"; echo "fuzz: $r found a fault (input in $build/artifacts/$r/)" >&2; exit 1; }
    grep -E "stat::number_of_executed_units|stat::new_units_added" "$build/$r.log" | sed "s/^/fuzz: $r /"
done
