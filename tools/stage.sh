#!/usr/bin/env bash
# Runs one stage of `make test` and prints how long it took, so the whole run's cost can be
# read stage by stage (CI has a fixed budget).
#   tools/stage.sh NAME COMMAND...   run a stage, record its time in build/stage-times
#   tools/stage.sh --reset           start a new list
#   tools/stage.sh --summary         print the list (a failing stage prints it too)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
times="$top/build/stage-times"
mkdir -p "$top/build"
summary() {
  echo "[test] stage times:"
  awk '{ total += $2; printf "[test]   %-12s %6d s\n", $1, $2 } END { printf "[test]   %-12s %6d s\n", "total", total }' "$times"
}
case "${1:-}" in
  --reset) rm -f "$times"; exit 0 ;;
  --summary) summary; exit 0 ;;
esac
name=$1; shift
echo "[test] stage $name: starting"
start=$(date +%s)
"$@"; rc=$?
took=$(( $(date +%s) - start ))
echo "$name $took" >> "$times"
if [ $rc -eq 0 ]; then echo "[test] stage $name: passed in $took s"; exit 0; fi
echo "[test] stage $name: FAILED after $took s"
summary
exit $rc
