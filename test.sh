#!/usr/bin/env bash
# Sets everything up and runs all tests.
#   ./test.sh          plain build, every test
#   ./test.sh --asan   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   ./test.sh --tsan   the link, virtual device and live-reading tests under ThreadSanitizer
#   ./test.sh --all    all three, one after another (what CI runs)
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

mode=${1:-plain}
case "$mode" in
  plain|"") run_suite build "" ;;
  --asan)
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_suite build-asan "" -DTAMRIS_SANITIZE=address -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ;;
  --tsan)
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
    run_suite build-tsan 'tests_sim|tests_link|tests_gui' -DTAMRIS_SANITIZE=thread -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ;;
  --all) "$0" && "$0" --asan && "$0" --tsan ;;
  *) echo "usage: $0 [--asan|--tsan|--all]" >&2; exit 2 ;;
esac
