#!/usr/bin/env bash
# Sets everything up and runs all tests.
#   ./test.sh          plain build, every test; the benchmarks are built too, so they cannot rot
#   ./test.sh --asan   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   ./test.sh --tsan   the link, virtual device, GUI and tamris-cli tests under ThreadSanitizer
#   ./test.sh --all    all three, one after another (what CI runs)
#   ./test.sh --fuzz   the libFuzzer targets, each for TAMRIS_FUZZ_SECONDS (default 180) on its seed corpus
# Each step's time is printed at the end; with TAMRIS_STEP_TIMES=FILE they are also appended to FILE.
set -euo pipefail
cd "$(dirname "$0")"

steps=()
step() {
  local name=$1 start=$SECONDS; shift
  "$@"
  steps+=("$(printf '%-22s %5d s' "$name" $((SECONDS - start)))")
  [ -n "${TAMRIS_STEP_TIMES:-}" ] && printf '%-22s %5d s\n' "$name" $((SECONDS - start)) >>"$TAMRIS_STEP_TIMES"
  return 0
}
print_steps() {
  [ ${#steps[@]} -gt 0 ] || return 0
  echo "== step times"
  printf '%s\n' "${steps[@]}"
}
trap print_steps EXIT

run_ctest() {
  local dir=$1 filter=$2 jobs=$3
  local args=(--test-dir "$dir" --output-on-failure --no-tests=error -j"$jobs")
  [ -n "$filter" ] && args+=(-L "$filter")
  QT_QPA_PLATFORM=offscreen ctest "${args[@]}"
}

# Sanitizer builds compile what their suites run and no benchmark.
plain() {
  step "plain build" ./scripts/build.sh build -DTAMRIS_TESTS=ON -DTAMRIS_BENCHMARKS=ON
  # Most plain tests wait on a pseudo-terminal far more than they compute: two per core keep the cores busy. Under
  # the sanitizers they compute, and more at once only stretches the timing the fault tests allow.
  step "plain tests" run_ctest build "" $((2 * $(nproc)))
}
asan() {
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  step "asan build" ./scripts/build.sh build-asan -DTAMRIS_TESTS=ON -DTAMRIS_BENCHMARKS=OFF -DTAMRIS_SANITIZE=address
  step "asan tests" run_ctest build-asan "" "$(nproc)"
}
tsan() {
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
  local suites=(tests_sim tests_link tests_gui tests_cli tests_store)
  step "tsan build" ./scripts/build.sh build-tsan -DTAMRIS_TESTS=ON -DTAMRIS_BENCHMARKS=OFF -DTAMRIS_SANITIZE=thread \
    --target "${suites[@]}"
  step "tsan tests" run_ctest build-tsan "$(IFS='|'; echo "${suites[*]}")" "$(nproc)"
}

# Builds the fuzz targets only and runs them one after another. What a run learns stays in build-fuzz/corpus, the
# input of a crash in build-fuzz/crashes; any crash, broken rule or hung input fails the round.
run_fuzzers() {
  local seconds=${TAMRIS_FUZZ_SECONDS:-180} failed=() seeds name log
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
fuzz() {
  step "fuzz build" ./scripts/build.sh build-fuzz -DTAMRIS_FUZZ=ON -DTAMRIS_TESTS=OFF --target fuzzers
  step "fuzz run" run_fuzzers
}

mode=${1:-plain}
case "$mode" in
  plain|--asan|--tsan|--all|--fuzz) ;;
  *) echo "usage: $0 [--asan|--tsan|--all|--fuzz]" >&2; exit 2 ;;
esac
step "packages" ./scripts/install-deps.sh --tests
case "$mode" in
  plain) plain ;;
  --asan) asan ;;
  --tsan) tsan ;;
  --all) plain; asan; tsan ;;
  --fuzz) fuzz ;;
esac
