#!/usr/bin/env bash
# Builds every fuzzing entry point as a libFuzzer program (clang with
# AddressSanitizer and UndefinedBehaviorSanitizer) into build-fuzz/, or the
# folder in FUZZ_BUILD_DIR. The programs are build-fuzz/bin/fuzz_<target>.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DFUZZ=ON -DBUILD_BENCHMARKS=OFF \
  -DDORVAK_PREFIX="$build/prefix" >/dev/null
targets=$(cd "$top/fuzz" && for f in *_fuzz.cpp; do echo "fuzz_${f%_fuzz.cpp}"; done)
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets -- --no-print-directory
