#!/usr/bin/env bash
# Brings a fresh Debian 12 machine (as root) to the point where everything builds and every
# test runs. Idempotent: each step checks first and says what it does or that nothing is
# needed, so a second run costs a few seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
say() { printf '[setup] %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    say "need root to run: $*"; exit 1; fi
}

# --- Debian packages --------------------------------------------------------------------
packages=(
  # native build of engine, CLI and tests
  g++ cmake ninja-build pkg-config make git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  # the canvas benchmark's peer (cairo/pixman), linked into the benchmark only
  libcairo2-dev
  zlib1g-dev libharfbuzz-dev libbrotli-dev libdouble-conversion-dev
  # image codecs (JPEG, WebP), whole-buffer deflate for PNG, and the PNG library the PNG
  # benchmark compares against
  libjpeg62-turbo-dev libwebp-dev libdeflate-dev libpng-dev
  # project files are read with simdjson
  libsimdjson-dev
  # fuzzing and sanitizers
  clang-14 libclang-rt-14-dev
  # WebAssembly build, and the source packages its libraries are compiled from
  emscripten dpkg-dev
  # editor build and end-to-end tests
  nodejs chromium xvfb xauth fonts-dejavu-core
  # desktop host (WebKitGTK), and the X tools its window test drives it with
  libwebkit2gtk-4.1-dev xdotool imagemagick
  # the web process sandbox (WebKit starts the page under bubblewrap behind a D-Bus proxy)
  bubblewrap xdg-dbus-proxy
  # the host's system font service (fontconfig; the tests use fonts-dejavu-core above)
  libfontconfig-dev
  # path booleans and offsets (Clipper); GEOS only as the path benchmark's peer
  libpolyclipping-dev libgeos-dev
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # nodejs from another vendor's repository may provide node under another name
    if [ "$p" = nodejs ] && command -v node >/dev/null && command -v npm >/dev/null; then continue; fi
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing Debian packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  say "Debian packages: all present"
fi
if ! command -v npm >/dev/null; then
  say "installing npm"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm
fi

# --- Editor's npm packages --------------------------------------------------------------
stamp="$top/editor/node_modules/.zarv-lock-hash"
want=$(sha256sum "$top/editor/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  say "installing the editor's npm packages (npm ci)"
  (cd "$top/editor" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
else
  say "editor npm packages: up to date"
fi

# --- Libraries for the WebAssembly build, compiled from Debian's sources ----------------
"$here/deps/wasm-deps.sh"
