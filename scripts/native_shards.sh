#!/usr/bin/env bash
# native_shards.sh: the sanitized native runs' shared steps: the unit tests in shards, and the reports check.
#
# Usage:
#   scripts/native_shards.sh run BUILD_DIR JOBS   BUILD_DIR/corvane_unit_tests in JOBS shards of one
#                                                  process each, at once (a sanitized process is slow
#                                                  to start); prints their logs; fails if any shard did
#   scripts/native_shards.sh reports LOG_DIR      prints every sanitizer report in LOG_DIR; fails if
#                                                  there is one
# The sanitizer's options come from the environment (ASAN_OPTIONS, TSAN_OPTIONS, UBSAN_OPTIONS).
set -uo pipefail

case "${1:-}" in
  run)
    build=$2 jobs=$3 rc=0 pids=()
    for i in $(seq 0 $((jobs - 1))); do
      GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i \
        timeout 1200 "$build/corvane_unit_tests" --gtest_brief=1 >"$build/native-shard-$i.log" 2>&1 &
      pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || rc=1; done
    cat "$build"/native-shard-*.log
    exit $rc
    ;;
  reports)
    dir=$2
    [ -n "$(ls -A "$dir")" ] || exit 0
    for f in "$dir"/*; do echo "==== sanitizer report $f" >&2; cat "$f" >&2; done
    exit 1
    ;;
  *)
    echo "usage: scripts/native_shards.sh run BUILD_DIR JOBS | reports LOG_DIR" >&2
    exit 2
    ;;
esac
