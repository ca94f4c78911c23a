#!/usr/bin/env bash
# zarv-hostctl from the outside: one JSON line, exit 0 for an answer and 1 for a rejection.
# With the application as second argument, also its start-up refusal without a display.
set -u
ctl=$1
app=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() { # description, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
run() { # expected exit code, expected line, description, args...
  local code=$1 line=$2 what=$3
  shift 3
  local out
  out=$("$ctl" --data-dir "$tmp/data" "$@" 2>"$tmp/err")
  check "$what: exit code" "$code" "$?"
  check "$what: line" "$line" "$out"
}
printf 'bytes' > "$tmp/body"

run 1 '{"error":"native_same_entry: missing the argument \"b\""}' "argument missing" \
  native_same_entry '{"a":"/x"}'
run 1 '{"error":"native_same_entry: the argument \"b\" must be a string"}' "argument of the wrong type" \
  native_same_entry '{"a":"/x","b":false}'
run 1 "{\"error\":{\"message\":\"Expected the file's bytes\",\"name\":\"TypeError\"}}" "write with JSON" \
  native_write '{"path":"/x"}'
run 1 '{"error":{"message":"Missing the file path","name":"TypeError"}}' "write without its header" \
  native_write --body "$tmp/body"
run 1 '{"error":{"message":"Zarv can only use files and folders you chose","name":"NotAllowedError"}}' \
  "write outside every grant" native_write --body "$tmp/body" --header "x-zarv-path: %2Ftmp%2Fa"
run 1 '{"error":{"code":"runtime_unavailable","message":"AI provider credentials are not available in this build."}}' \
  "credentials answer a CommandError" ai_provider_status '{"profileId":"default"}'
run 1 '{"error":"There is no font family named “No Such Family”."}' "fonts answer a string" \
  system_font_face_bytes '{"family":"No Such Family","weight":400,"italic":false}'
run 1 '{"error":"The command \"frobnicate\" is not known."}' "unknown command" frobnicate
run 0 '{"ok":null}' "exit_application answers null" exit_application

"$ctl" native_stat 'not json' >/dev/null 2>&1
check "malformed ARGS_JSON is a usage error" 2 $?
"$ctl" native_write '{}' --body "$tmp/body" >/dev/null 2>&1
check "ARGS_JSON and --body together is a usage error" 2 $?
"$ctl" >/dev/null 2>&1
check "no command is a usage error" 2 $?

if [ -n "$app" ]; then
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
    "$app" 2>&1 >/dev/null)
  check "zarv without a display exits 1" 1 $?
  check "zarv without a display says why" "error while running Zarv: cannot open the display" "$err"
fi

[ $failures -eq 0 ] && echo "all zarv-hostctl checks passed"
exit $((failures > 0))
