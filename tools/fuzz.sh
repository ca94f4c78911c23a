#!/usr/bin/env bash
# tools/fuzz.sh BUILD_DIR SECONDS: runs every libFuzzer target in BUILD_DIR/engine/fuzz.
# SECONDS=0 only replays each target's seed corpus (engine/fuzz/corpus/<target>) and
# whatever earlier runs found; otherwise each target fuzzes that long, growing
# BUILD_DIR/corpus/<target>. A crash leaves its input in BUILD_DIR/crashes.
set -euo pipefail
build=$1 seconds=$2
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/crashes"
status=0
for target in "$build"/engine/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds="$top/engine/fuzz/corpus/$name"
  found="$build/corpus/$name"
  mkdir -p "$seeds" "$found"
  if [ "$seconds" = 0 ]; then
    args=(-runs=0)
  else
    args=(-max_total_time="$seconds" -print_final_stats=1)
  fi
  echo "[fuzz] $name ${args[*]}"
  if ! "$target" "${args[@]}" -artifact_prefix="$build/crashes/$name-" "$found" "$seeds" 2>"$build/$name.log"; then
    tail -n 40 "$build/$name.log"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|#[0-9]+ +DONE)' "$build/$name.log" || true
  fi
done
exit $status
