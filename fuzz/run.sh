#!/usr/bin/env bash
# Runs the fuzzers built by build.sh, all at once, each for SECONDS seconds
# (default 180): run.sh [seconds [target...]]. Each starts from its seed
# corpus in fuzz/corpus/<target>/ and keeps what it finds in
# build-fuzz/runs/<target>/: the grown corpus in corpus/, crashing inputs
# in artifacts/, the fuzzer's output in log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${1:-180}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$top"/fuzz/*_fuzz.cpp; do f=${f##*/}; targets+=("${f%_fuzz.cpp}"); done
fi
# Leaks are looked for after each input; the crypto library's state, kept
# until the process ends, is not reported as one at exit.
export LSAN_OPTIONS=${LSAN_OPTIONS:-leak_check_at_exit=0}
pids=()
for target in "${targets[@]}"; do
  run="$build/runs/$target"
  mkdir -p "$run/corpus" "$run/artifacts"
  # -close_fd_mask=3: the programs' own output is dropped, the fuzzer's kept.
  "$build/bin/fuzz_$target" "$run/corpus" "$top/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
    -artifact_prefix="$run/artifacts/" >"$run/log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for target in "${targets[@]}"; do
  run="$build/runs/$target"
  echo "$target: $(tail -1 "$run/log")"
  ls "$run/artifacts"
done
exit $status
