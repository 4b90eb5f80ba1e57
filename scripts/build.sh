#!/usr/bin/env bash
# Configures and builds into the given directory with Ninja and clang (CC/CXX in the environment choose others).
#   scripts/build.sh DIR [cmake configure arguments...] [--target T...]
#   scripts/build.sh DIR --program    only what runs and is installed: the program, main.so, tamris-sim, tamris-cli
# Names after --target are what to build (default: everything the configuration defines).
# TAMRIS_WERROR=ON in the environment turns warnings into errors (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
configure=() targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) shift; targets=("$@"); break ;;
    --program)
      # A directory that test.sh configured keeps its tests: configuring them away would only make the next test
      # run configure them again. A new one is configured without them, so GoogleTest is not needed.
      tests=OFF
      grep -qs '^TAMRIS_TESTS:BOOL=ON$' "$dir/CMakeCache.txt" && tests=ON
      configure+=(-DTAMRIS_TESTS=$tests)
      targets=(tamris-monitor main tamris-sim tamris-cli)
      shift ;;
    *) configure+=("$1"); shift ;;
  esac
done
cc=${CC:-clang} cxx=${CXX:-clang++}
# A directory configured for another generator or compiler (an earlier checkout made Makefiles with g++) cannot be
# switched in place: its cache starts afresh, its objects are rebuilt.
if [ -f "$dir/CMakeCache.txt" ]; then
  if ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt" ||
     ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$cxx")\$" "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRIS_WERROR="${TAMRIS_WERROR:-OFF}" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${configure[@]}" >/dev/null
build=(cmake --build "$dir" -j"$(nproc)")
[ ${#targets[@]} -gt 0 ] && build+=(--target "${targets[@]}")
"${build[@]}"
