#!/usr/bin/env bash
# stress.sh: chosen tests run again and again beside processes that only burn CPU, several runs at
# once, as on a loaded shared machine (`make test-stress`; CI does not run it).
#
# Usage: scripts/stress.sh PYTHON BUILD_DIR
# Environment (the Makefile sets each from its variable of the same name):
#   STRESS_TESTS      pytest arguments: the files or test ids to run (empty: none)
#   STRESS_CTEST      a ctest -R pattern of native tests to run as well (empty: none)
#   STRESS_ROUNDS     rounds; each starts STRESS_INSTANCES runs at once and waits for all of them
#   STRESS_INSTANCES  runs at once in each round
#   STRESS_BUSY       processes that spin beside them for the whole time
# Each run's output goes to BUILD_DIR/stress-logs/round-R.I.log; the last lines say how many runs
# failed and name their logs. Exits 1 if any run failed.
set -uo pipefail

py=$1 build=$2
tests=${STRESS_TESTS:-} ctest_re=${STRESS_CTEST:-}
rounds=${STRESS_ROUNDS:-10} instances=${STRESS_INSTANCES:-2} busy=${STRESS_BUSY:-$((2 * $(nproc)))}
if [ -z "$tests" ] && [ -z "$ctest_re" ]; then
  echo "stress: nothing to run (set STRESS_TESTS or STRESS_CTEST)" >&2
  exit 2
fi
logs=$build/stress-logs
rm -rf "$logs"; mkdir -p "$logs"

burners=()
stop_burners() {
  [ ${#burners[@]} -gt 0 ] && kill "${burners[@]}" 2>/dev/null
  wait "${burners[@]}" 2>/dev/null
  burners=()
}
trap 'stop_burners; exit 130' INT TERM
trap stop_burners EXIT
for _ in $(seq "$busy"); do
  sh -c 'while :; do :; done' &
  burners+=($!)
done

# One run: the native tests, then the Python ones; a bound far past any sound run ends a hang.
run_one() {
  local rc=0
  if [ -n "$ctest_re" ]; then
    timeout 3600 ctest --test-dir "$build" --output-on-failure -R "$ctest_re" || rc=1
  fi
  if [ -n "$tests" ]; then
    # shellcheck disable=SC2086  # the pytest arguments are words
    PYTHONPATH=$PWD/$build/python timeout 3600 "$py" -m pytest -q -p no:cacheprovider $tests || rc=1
  fi
  return $rc
}

echo "stress: $rounds rounds of $instances runs at once beside $busy busy processes ($(nproc) cores)"
failed=() runs=0
for r in $(seq "$rounds"); do
  pids=() names=()
  for i in $(seq "$instances"); do
    name=round-$r.$i
    run_one >"$logs/$name.log" 2>&1 &
    pids+=($!) names+=("$name")
  done
  for k in "${!pids[@]}"; do
    runs=$((runs + 1))
    if wait "${pids[$k]}"; then
      echo "stress: ${names[$k]} passed ($(tail -n 1 "$logs/${names[$k]}.log"))"
    else
      failed+=("${names[$k]}")
      echo "stress: ${names[$k]} FAILED ($(tail -n 1 "$logs/${names[$k]}.log"))"
    fi
  done
done
stop_burners

if [ ${#failed[@]} -eq 0 ]; then
  echo "stress: all $runs runs passed"
  exit 0
fi
echo "stress: ${#failed[@]} of $runs runs failed:"
for name in "${failed[@]}"; do
  echo "  $logs/$name.log"
  grep -E '^(FAILED|ERROR) ' "$logs/$name.log" | sed 's/^/    /'
done
exit 1
