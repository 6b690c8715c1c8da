#!/usr/bin/env bash
# Installs what building Karvo needs on Debian 12 (bookworm).
#   scripts/setup-debian.sh fly   what the program, the modules and the add-on
#                                 tree need (scripts/fly.sh)
#   scripts/setup-debian.sh       everything: also the tests, benchmarks,
#                                 fuzzing, the Windows lane and packaging
#                                 (scripts/test.sh)
# Runs apt-get as root, or through sudo when not root. Idempotent.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libeigen3-dev libfmt-dev libcli11-dev nlohmann-json3-dev
  liberfa-dev libcairo2-dev fonts-dejavu-core
)
if [ "${1:-all}" != fly ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev  # scripts/fuzz.sh: clang 14 and its libFuzzer/sanitizer runtimes
    dpkg-dev                  # CPack's .deb: dpkg-shlibdeps
    parallel                  # the campaign shard test: shards flown through GNU parallel
    chromium                  # scripts/check-manual.sh: the manual drawn at 1200 pixels
    # scripts/windows-lane.sh: MinGW-w64's g++, binutils and Windows headers
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "setup: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
