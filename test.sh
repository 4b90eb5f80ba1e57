#!/usr/bin/env bash
# Sets everything up and runs all tests.
#   ./test.sh          plain build, every test
#   ./test.sh --asan   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   ./test.sh --tsan   the link, virtual device and live-reading tests under ThreadSanitizer
#   ./test.sh --all    all three, one after another (what CI runs)
#   ./test.sh --fuzz   the libFuzzer targets, each for TAMRIS_FUZZ_SECONDS (default 180) on its seed corpus
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

run_suite() {
  local dir=$1 filter=$2; shift 2
  ./scripts/build.sh "$dir" "$@"
  local args=(--test-dir "$dir" --output-on-failure --no-tests=error -j"$(nproc)")
  [ -n "$filter" ] && args+=(-L "$filter")
  QT_QPA_PLATFORM=offscreen ctest "${args[@]}"
}

# Builds the fuzz targets only and runs them one after another. What a run learns stays in build-fuzz/corpus, the
# input of a crash in build-fuzz/crashes; any crash, broken rule or hung input fails the round.
run_fuzzers() {
  local seconds=${TAMRIS_FUZZ_SECONDS:-180} failed=() seeds name log
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRIS_WERROR="${TAMRIS_WERROR:-OFF}" \
    -DTAMRIS_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build build-fuzz -j"$(nproc)" --target fuzzers
  export ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  mkdir -p build-fuzz/crashes
  for seeds in tests/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    log=build-fuzz/fuzz_$name.log
    mkdir -p "build-fuzz/corpus/$name"
    echo "fuzz_$name: ${seconds} s"
    if build-fuzz/"fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crashes/$name-" "build-fuzz/corpus/$name" "$seeds" 2>"$log"; then
      grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
    else
      failed+=("$name")
      tail -n 60 "$log"
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets that failed: ${failed[*]} (inputs in build-fuzz/crashes)" >&2
    return 1
  fi
}

mode=${1:-plain}
case "$mode" in
  plain|"") run_suite build "" ;;
  --asan)
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_suite build-asan "" -DTAMRIS_SANITIZE=address -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ;;
  --tsan)
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
    run_suite build-tsan 'tests_sim|tests_link|tests_gui|tests_cli' -DTAMRIS_SANITIZE=thread -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ;;
  --all) "$0" && "$0" --asan && "$0" --tsan ;;
  --fuzz) run_fuzzers ;;
  *) echo "usage: $0 [--asan|--tsan|--all|--fuzz]" >&2; exit 2 ;;
esac
