#!/usr/bin/env bash
# The test command's own gates fail when they must: scripts/ctest-checked fails a run with a
# skipped or a disabled test under TICKWATCH_NO_SKIP=1 (and lets it pass by hand), and the
# whole-program tests' wait_for_exit kills a program that does not end and fails.
#   gates_test.sh SOURCE_DIR CMAKE
set -uo pipefail
source_dir=$1
cmake=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # WHAT EXPECTED_STATUS ACTUAL_STATUS
  if [ "$2" != "$3" ]; then echo "FAIL: $1: exit status $3, expected $2"; failures=$((failures + 1)); fi
}

# A project with one passing test and one more, run as COMMAND with PROPERTIES.
make_project() {  # NAME COMMAND PROPERTIES
  mkdir -p "$work/$1"
  {
    echo 'cmake_minimum_required(VERSION 3.20)'
    echo 'project(gate NONE)'
    echo 'enable_testing()'
    echo 'add_test(NAME ran COMMAND true)'
    echo "add_test(NAME not_run COMMAND $2)"
    echo "set_tests_properties(not_run PROPERTIES $3)"
  } > "$work/$1/CMakeLists.txt"
  "$cmake" -S "$work/$1" -B "$work/$1/build" > /dev/null
}
make_project skipped 'sh -c "exit 77"' "SKIP_RETURN_CODE 77"
make_project disabled true "DISABLED TRUE"
make_project all_ran true "SKIP_RETURN_CODE 77"

for project in skipped disabled; do
  TICKWATCH_NO_SKIP=1 "$source_dir/scripts/ctest-checked" --test-dir "$work/$project/build" > "$work/out" 2>&1
  check "$project test under the test command" 1 $?
  grep -q '^FAIL: tests were skipped, and the test command runs every test' "$work/out" ||
    { echo "FAIL: $project: no message"; failures=$((failures + 1)); }
  grep -q 'not_run' "$work/out" || { echo "FAIL: $project: the test is not named"; failures=$((failures + 1)); }
  TICKWATCH_NO_SKIP= "$source_dir/scripts/ctest-checked" --test-dir "$work/$project/build" > /dev/null 2>&1
  check "$project test by hand" 0 $?
done
TICKWATCH_NO_SKIP=1 "$source_dir/scripts/ctest-checked" --test-dir "$work/all_ran/build" > /dev/null 2>&1
check "every test ran" 0 $?

# wait_for_exit on a program that never ends: killed, and the test fails within the limit.
(
  source "$source_dir/tests/app/window_checks.sh"
  window=""
  exit_wait_seconds=1
  sleep 600 &
  app_pid=$!
  echo "$app_pid" > "$work/pid"
  wait_for_exit
  echo "wait_for_exit returned"
) > "$work/wait.out" 2>&1 &
waiter=$!
for _ in $(seq 1 100); do kill -0 "$waiter" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$waiter" 2>/dev/null; then
  kill "$waiter"
  echo "FAIL: wait_for_exit still waiting after 10 s"
  failures=$((failures + 1))
else
  wait "$waiter"
  check "wait_for_exit on a hung program" 1 $?
  grep -q '^FAIL: the program did not end within 1 s (killed)' "$work/wait.out" ||
    { echo "FAIL: wait_for_exit said:"; cat "$work/wait.out"; failures=$((failures + 1)); }
fi
if kill -0 "$(cat "$work/pid")" 2>/dev/null; then
  kill "$(cat "$work/pid")"
  echo "FAIL: the hung program was left running"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] && echo "gates hold"
exit $(( failures > 0 ))
