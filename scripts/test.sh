#!/usr/bin/env bash
# Installs what is missing, builds twice and runs the tests of each build: everything in Release with
# GCC; then, with clang under the address and undefined-behaviour sanitizers, the libraries without Qt
# (image library, platform core, settings) with their tests and the fuzz harnesses, replaying every
# fuzz corpus. Prints the time each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VX_BUILD_DIR:-build}
jobs=$(nproc)
# Many tests spend their time waiting on other processes (the agent, the program, Xvfb, the tools that
# check our files), so on a small machine the suite runs twice as many tests as there are processors.
test_jobs=$(( jobs <= 4 ? 2 * jobs : jobs ))
timings=()

stage() {
  local name=$1
  shift
  local start=$SECONDS
  echo "=== $name"
  "$@"
  local took=$((SECONDS - start))
  timings+=("$(printf '%-34s %4d s' "$name" "$took")")
  echo "=== $name: ${took} s"
}

run_suite() {
  (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j "$test_jobs" "${@:2}")
}

stage "install" bash scripts/install-deps.sh
stage "build (release)" env VX_BUILD_DIR="$build_dir" \
  bash scripts/configure-build.sh -DVX_TESTS=ON -DVX_WERROR=ON -DVX_BENCH=OFF
stage "tests (release)" run_suite "$build_dir"
# The windows, frames and the roads through the programs run in Release only: under the sanitizers
# they would double the time of the whole command, while the code that reads and writes outside bytes
# is in the libraries this build keeps.
stage "build (address+undefined)" env VX_BUILD_DIR="$build_dir-asan" CC=clang CXX=clang++ \
  bash scripts/configure-build.sh -DVX_TESTS=ON -DVX_WERROR=ON -DVX_BENCH=OFF \
  -DVX_SANITIZE=address -DVX_FUZZ=ON -DVX_GUI=OFF
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
stage "tests (address+undefined)" run_suite "$build_dir-asan" -LE fuzz-replay
stage "fuzz corpus replay" run_suite "$build_dir-asan" -L fuzz-replay

echo "=== stage times"
printf '%s\n' "${timings[@]}"
