#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs one of them
# from its seed corpus.
#   scripts/fuzz.sh [TARGET] [SECONDS]   TARGET dlms (default) or iec62056;
#                                        SECONDS default 60; new inputs land in build-fuzz/corpus-TARGET
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed for libFuzzer" >&2
  exit 1
fi
target=dlms
if [[ "${1:-}" =~ ^[a-z] ]]; then
  target=$1
  shift
fi
case "$target" in
  dlms) seeds=tests/fuzz/corpus; max_len=512 ;;
  iec62056) seeds=tests/fuzz/corpus_iec62056; max_len=4096 ;;
  *) echo "fuzz.sh: unknown target $target (dlms, iec62056)" >&2; exit 2 ;;
esac
seconds=${1:-60}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKESTROVA_SANITIZE=ON -DKESTROVA_FUZZ=ON -DKESTROVA_BENCH=OFF
cmake --build "$build" -j "${JOBS:-4}" --target "${target}_fuzz"
mkdir -p "$build/corpus-$target"
"$build/tests/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" "$build/corpus-$target" "$seeds"
