#!/usr/bin/env bash
# Installs what the tests need (if missing), then builds and runs the whole suite twice:
# a normal build and one with AddressSanitizer and UndefinedBehaviorSanitizer. Every test
# binary starts its own X server (and sound server where it needs one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" --test
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  echo "== $dir"
  cmake -S "$root" -B "$root/$dir" "$@" >/dev/null
  cmake --build "$root/$dir" -j"$jobs"
  ctest --test-dir "$root/$dir" -j"$jobs" --output-on-failure --timeout 300
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DMURMURGLOW_SANITIZE=address,undefined \
  -DMURMURGLOW_BENCHMARKS=OFF

# ThreadSanitizer over the tests labelled tsan, which run the camera worker on its own
# thread beside the main thread; only their binaries are built.
echo "== build-tsan"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMURMURGLOW_SANITIZE=thread -DMURMURGLOW_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build-tsan" -j"$jobs" --target murmurglow_tsan_tests
# llvmpipe renders on the calling thread, so the report holds our two threads only.
LP_NUM_THREADS=0 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  ctest --test-dir "$root/build-tsan" -j"$jobs" --output-on-failure --timeout 300 -L tsan
