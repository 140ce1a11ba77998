#!/usr/bin/env bash
# Builds one libFuzzer target with clang in build-fuzz/ and runs it from its
# seed corpus in tests/fuzz/corpus/TARGET/.
#   scripts/fuzz.sh TARGET [SECONDS]   default 60 s
# New inputs land in build-fuzz/corpus/TARGET/, crashes in build-fuzz/crashes/TARGET/.
# A crash found belongs in the seed corpus (with its fix), so ./test.sh replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz.sh TARGET [SECONDS]" >&2
  echo "targets: $(cd tests/fuzz/corpus && echo *)" >&2
  exit 2
}
[ $# -ge 1 ] || usage
target=$1
seconds=${2:-60}
[ -d "tests/fuzz/corpus/$target" ] || usage
[[ "$seconds" =~ ^[0-9]+$ ]] || usage

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ with libFuzzer is needed (Debian: apt-get install clang)" >&2
  exit 1
fi
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKESTROVA_SANITIZE=ON -DKESTROVA_FUZZ=ON -DKESTROVA_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target "${target}_fuzz"
mkdir -p "$build/corpus/$target" "$build/crashes/$target"
# The readers print what they read to standard output: keep only the fuzzer's report.
"$build/tests/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -close_fd_mask=1 \
  -artifact_prefix="$build/crashes/$target/" "$build/corpus/$target" "tests/fuzz/corpus/$target"
