#!/usr/bin/env bash
# test_summary.sh: the last lines `make test` prints: which parts failed and the lines that name what
# failed in each, short enough to stay in the tail of a long CI log.
#
# Usage: scripts/test_summary.sh LOG_DIR
#   LOG_DIR holds PART.log (the part's whole output) and PART.rc (its exit code) for each part run.
#   Exits 1 if any part failed or left no exit code, else 0.
set -uo pipefail

dir=$1
# Per part, at most this many of the lines that name a failure; the part's log holds the rest.
per_part=6
rc=0
failed=()

# The lines that name what failed: a pytest summary line, a ctest or GoogleTest failure (a time-out
# too), a sanitizer report, a fuzz target that found something or did not build, a compiler or ninja
# error, a make target that failed. Never a traceback's line: those would push the names out.
failure_lines() {
  grep -aE '^(FAILED|ERROR) |^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted|Exception|Not Run)\)|^\[  FAILED  \] [^0-9]|^==== sanitizer report|^SUMMARY: |^fuzz\.sh: .*(crash|fail|timeout|leak|error)|: error: |^FAILED: |\*\*\* \[[^]]*\] Error' "$1" |
    grep -avE 'no failure in|^\[  FAILED  \] [0-9]+ tests?, listed below' | awk '!seen[$0]++' | cut -c1-240
}

# By log, so that a part that began but left no exit code counts as failed.
for log in "$dir"/*.log; do
  part=$(basename "$log" .log)
  code=$(cat "$dir/$part.rc" 2>/dev/null)
  [ "$code" = 0 ] && continue
  rc=1
  failed+=("$part")
  lines=$(failure_lines "$log")
  n=$(printf '%s' "$lines" | grep -c '')
  echo "== $part failed (exit ${code:-none}); full log: $log" >&2
  if [ "$n" -eq 0 ]; then
    echo "   (no failure line recognised; its last lines:)" >&2
    tail -n "$per_part" "$log" | cut -c1-240 | sed 's/^/   /' >&2
  else
    printf '%s\n' "$lines" | head -n "$per_part" | sed 's/^/   /' >&2
    [ "$n" -gt "$per_part" ] && echo "   ... and $((n - per_part)) more" >&2
  fi
done

if [ "$rc" -ne 0 ]; then
  echo "make test: FAILED: ${failed[*]}" >&2
else
  echo "make test: all parts passed" >&2
fi
exit $rc
