#!/usr/bin/env bash
# The Windows compile lane: the vessel modules must build unchanged against
# the simulator's SDK on Windows, whose headers include <windows.h> (with its
# macros near, far, interface, small, min, max, ...).
#
# 1. MinGW-w64 g++ compiles every vessel module (the list that CMake writes,
#    see cmake/KarvoVesselModule.cmake) against interface/, which includes
#    <windows.h> on Windows, with warnings as errors and MSVC's min/max
#    macros forced in (cmake/msvc-minmax.h), and links each into a DLL with
#    the interface/sdklib stand-in. `objdump -p` must list the entry points
#    ovcInit, ovcExit and GetModuleVersion by their plain names, and nothing
#    else. These DLLs are a check, not something to ship: the simulator is
#    built with MSVC, whose C++ ABI MinGW does not share.
# 2. clang in MinGW mode with -fms-extensions (closer to MSVC) does the same.
# 3. The lane checks itself: a source using std::min( or a local named near
#    must fail to compile in it.
#
# Usage: scripts/windows-lane.sh   (build folders: build/win-gcc, build/win-clang)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
start=$(date +%s)
objdump=x86_64-w64-mingw32-objdump
expected_exports=(GetModuleVersion ovcExit ovcInit)

# objdump -p's export section, from its heading to the end of the name table
# (read to the end: no early exit, which would break objdump's pipe).
export_section() {
  "$objdump" -p "$1" | awk '/^There is an export table/ {on = 1}
                            on == 2 && /^[[:space:]]*$/ {on = 0}
                            on {print}
                            on == 1 && /\[Ordinal\/Name Pointer\] Table/ {on = 2}'
}

check_exports() {
  local dll=$1 section
  section=$(export_section "$dll")
  echo "windows-lane: export table of ${dll#"$root"/}:"
  echo "$section"
  local imports
  imports=$("$objdump" -p "$dll" | awk '/DLL Name: orbiter.exe/ {on = 1; getline; next}
                                        on && /^[[:space:]]*$/ {on = 0}
                                        on {n++}
                                        END {print n + 0}')
  echo "windows-lane: ${dll##*/} imports ${imports} names from orbiter.exe"
  local got want
  got=$(echo "$section" | awk 'on {print $NF} /\[Ordinal\/Name Pointer\] Table/ {on = 1}' | sort | tr '\n' ' ')
  want=$(printf '%s\n' "${expected_exports[@]}" | sort | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "windows-lane: FAIL ${dll##*/} exports [${got}], expected exactly [${want}]" >&2
    return 1
  fi
}

lane() {
  local name=$1 toolchain=$2 build=$root/build/win-$1
  echo "windows-lane: ${name}: configure and build"
  mkdir -p "$root/build"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DKARVO_MODULES_ONLY=ON -DKARVO_WARNINGS_AS_ERRORS=ON >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; return 1; }
  cmake --build "$build" -j2
  local n=0 dll
  while IFS= read -r dll; do
    [ -n "$dll" ] || continue
    check_exports "$dll"
    n=$((n + 1))
  done <"$build/vessel-modules.txt"
  [ "$n" -gt 0 ] || { echo "windows-lane: FAIL ${name}: no vessel module built" >&2; return 1; }
  echo "windows-lane: ${name}: ${n} vessel module(s) built and checked"
}

# The lane must reject what MSVC's <windows.h> rejects: with the compiler and
# flags of a configured lane, two small sources must fail and one pass.
self_check() {
  local name=$1 build=$root/build/win-$1 tmp
  tmp=$(mktemp -d)
  local cxx flags=()
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  read -r -a flags <<<"$(sed -n 's/^CMAKE_CXX_FLAGS:[A-Z]*=//p' "$build/CMakeCache.txt")"
  if [[ $cxx == *clang* ]]; then
    flags+=(--target=x86_64-w64-mingw32 --sysroot=/usr/x86_64-w64-mingw32)
  fi
  flags+=(-std=c++20 -Werror -I"$root/interface/include" -fsyntax-only)
  printf '#include "Orbitersdk.h"\n#include <algorithm>\ndouble f(double a, double b) { return (std::min)(a, b); }\n' >"$tmp/fine.cpp"
  printf '#include "Orbitersdk.h"\n#include <algorithm>\ndouble f(double a, double b) { return std::min(a, b); }\n' >"$tmp/minmax.cpp"
  printf '#include "Orbitersdk.h"\nbool f(double a) { const bool near = a < 1.0; return near; }\n' >"$tmp/near.cpp"
  local status=0 bad
  if ! "$cxx" "${flags[@]}" "$tmp/fine.cpp"; then
    echo "windows-lane: FAIL ${name} self-check: (std::min)(a, b) rejected" >&2
    status=1
  fi
  for bad in minmax near; do
    if "$cxx" "${flags[@]}" "$tmp/$bad.cpp" 2>/dev/null; then
      echo "windows-lane: FAIL ${name} self-check: $bad.cpp compiled; the lane does not see <windows.h>'s macros" >&2
      status=1
    fi
  done
  rm -rf "$tmp"
  [ "$status" -eq 0 ] || return 1
  echo "windows-lane: ${name}: self-check: std::min(a, b) and a local named near are rejected, (std::min)(a, b) is not"
}

lane gcc mingw-w64-gcc.cmake
self_check gcc
lane clang mingw-w64-clang.cmake
self_check clang
echo "windows-lane: passed in $(($(date +%s) - start)) s"
