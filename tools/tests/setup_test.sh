#!/usr/bin/env bash
# Set-up must work on a machine that never ran it. The step most exposed to what a machine
# already holds is fetching Debian's source packages, so it runs here from nothing: an empty
# cache (so its private apt state has no lists and no deb-src entry yet, and must fetch them)
# and an empty work folder. Its answer on standard output must be the unpacked folder alone,
# and the machine's own apt sources must come out unchanged.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "[setup-test] FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
apt_sources() { { cat /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null || true; } | sha256sum; }
before=$(apt_sources)

ZARV_CACHE_DIR="$scratch/cache" "$top/tools/deps/wasm-deps.sh" --fetch-source zlib "$scratch/work" \
  >"$scratch/out" 2>"$scratch/err" || { cat "$scratch/err" >&2; fail "fetching zlib's source failed"; }

[ "$(wc -l <"$scratch/out")" = 1 ] || { cat "$scratch/out" >&2; fail "standard output holds more than the folder"; }
folder=$(cat "$scratch/out")
[ "$folder" = "$scratch/work/zlib" ] || fail "answered '$folder', expected $scratch/work/zlib"
for f in adler32.c zlib.h; do [ -f "$folder/$f" ] || fail "$folder/$f is missing"; done
grep -q 'deb-src' "$scratch/cache/apt/sources.list" || fail "the private apt state has no deb-src entry"
[ "$(apt_sources)" = "$before" ] || fail "the machine's apt sources were changed"

# A second run finds the source in the cache and needs neither the lists nor the network.
rm -rf "$scratch/work" "$scratch/cache/apt/lists"
ZARV_CACHE_DIR="$scratch/cache" "$top/tools/deps/wasm-deps.sh" --fetch-source zlib "$scratch/work" \
  >"$scratch/out" 2>"$scratch/err" || { cat "$scratch/err" >&2; fail "the cached fetch failed"; }
[ "$(cat "$scratch/out")" = "$scratch/work/zlib" ] || fail "the cached fetch answered '$(cat "$scratch/out")'"
[ ! -d "$scratch/cache/apt/lists" ] || fail "the cached fetch read the package lists again"
echo "[setup-test] source fetching works from an empty cache and answers only its folder"
