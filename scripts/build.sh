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
cc=$(command -v "${CC:-clang}") cxx=$(command -v "${CXX:-clang++}")
# A directory configured for another generator or compiler (an earlier checkout made Makefiles with g++) cannot be
# switched in place: its cache starts afresh, its objects are rebuilt. The compiler is given only to a new cache:
# given again, even by the same name, it makes cmake regenerate and ninja rebuild everything.
if [ -f "$dir/CMakeCache.txt" ]; then
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  if ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt" ||
     [ "$(command -v "$cached" || true)" != "$cxx" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
fi
[ -f "$dir/CMakeCache.txt" ] || configure+=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRIS_WERROR="${TAMRIS_WERROR:-OFF}" \
  "${configure[@]}" >/dev/null
build=(cmake --build "$dir" -j"$(nproc)")
[ ${#targets[@]} -gt 0 ] && build+=(--target "${targets[@]}")
"${build[@]}"
