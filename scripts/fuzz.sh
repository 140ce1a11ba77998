#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs the DLMS
# fuzz target from its seed corpus.
#   scripts/fuzz.sh [SECONDS]     default 60; new inputs land in build-fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed for libFuzzer" >&2
  exit 1
fi
seconds=${1:-60}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKESTROVA_SANITIZE=ON -DKESTROVA_FUZZ=ON -DKESTROVA_BENCH=OFF
cmake --build "$build" -j "${JOBS:-4}" --target dlms_fuzz
mkdir -p "$build/corpus"
"$build/tests/dlms_fuzz" -max_total_time="$seconds" -max_len=512 "$build/corpus" tests/fuzz/corpus
