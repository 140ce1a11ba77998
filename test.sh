#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Exits non-zero on any failure.
# JOBS=N sets how many compilers run at once (default: every core); twice as
# many tests run at once, and at least eight, since most of them wait on
# sockets, programs and browsers rather than compute: on two cores eight keep
# both busy where four left them idle a third of the time.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build=build
# Line tables only: enough for the sanitizers' stack traces, and a third less
# to compile and link than full debugging information.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
cmake --build "$build" -j "${JOBS:-$(nproc)}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# ctest counts processes, each running the cases of a suite or a few of them;
# the cases themselves are counted from what each process wrote, and a
# process that wrote nothing fails the run even where ctest saw it pass.
rm -rf "$build/tests/results"
ctest --test-dir "$build" --show-only=json-v1 "$@" > "$build/tests/listed.json"
tests=$((2 * ${JOBS:-$(nproc)}))
[ "$tests" -ge 8 ] || tests=8
status=0
ctest --test-dir "$build" --output-on-failure -j "$tests" "$@" || status=$?
./scripts/count-test-cases.py "$build/tests/results" "$build/tests/listed.json" || status=$?
# A test process ends what it started; one that died could not.
./scripts/end-left-test-processes.py "$build" || status=$?
exit "$status"
