#!/usr/bin/env bash
# Compiles the C/C++ libraries that engine.wasm links, with Emscripten, from Debian's own
# source packages of the same versions as the native -dev packages, so both builds of the
# engine run the same library code. Debian's Emscripten has a frozen cache and no ports, so
# nothing comes prebuilt.
#
# The result lives outside the work tree, keyed by the emcc version, the package versions,
# the flags and this script's own hash; a completion marker and a lock make a second run (or
# a parallel one) reuse it. Downloaded sources stay in the cache too: mirrors drop old ones.
#
# Writes the prefix it built into build/wasm-deps.prefix for the CMake configure step.
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
say() { printf '[wasm-deps] %s\n' "$*" >&2; }

cache=${ZARV_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zarv}
export NODE_PATH=/usr/share/nodejs
CFLAGS_DEPS="-O2 -DNDEBUG"

# Native -dev package -> the source package (and version) it was built from.
dev_packages=(zlib1g-dev libharfbuzz-dev libdouble-conversion-dev libjpeg62-turbo-dev libwebp-dev libdeflate-dev)
# Path booleans and offsets.
dev_packages+=(libpolyclipping-dev)
# Project files are read with simdjson.
dev_packages+=(libsimdjson-dev)
declare -A src_version
for dev in "${dev_packages[@]}"; do
  line=$(dpkg-query -W -f='${source:Package} ${source:Version}' "$dev")
  src_version[${line%% *}]=${line#* }
done

# sed, not head: head stops reading early, emcc dies of the closed pipe, and under pipefail
# that ended the whole script silently, now and then.
emcc_version=$(emcc --version 2>/dev/null | sed -n 1p)
key_text="$emcc_version|$CFLAGS_DEPS|$(for s in "${!src_version[@]}"; do echo "$s=${src_version[$s]}"; done | sort | tr '\n' ' ')|$(sha256sum "$0" | cut -c1-64)"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
prefix="$cache/wasm-deps/$key"
mkdir -p "$top/build" "$cache/wasm-deps" "$cache/sources"

# Rewritten only on change: the WebAssembly configure step depends on this file.
publish() {
  local file="$top/build/wasm-deps.prefix"
  [ "$(cat "$file" 2>/dev/null)" = "$prefix" ] || printf '%s\n' "$prefix" > "$file"
}

# Debian's source packages come through an apt state of our own, kept in the cache: its own
# source list (deb-src only), package lists and archive cache. The machine's apt sources are
# never read or changed, so whether they carry a deb-src entry neither helps nor hurts.
apt_dir="$cache/apt"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=true" -o "APT::Sandbox::User=$(id -un)"
)
private_apt() { apt-get "${apt_opts[@]}" "$@"; }

# Fills the private package lists once; `refresh` forces a new download (a mirror moved on).
# Everything it prints goes to standard error: callers capture standard output.
ensure_source_lists() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local key=/usr/share/keyrings/debian-archive-keyring.gpg want
  want="deb-src [signed-by=$key] http://deb.debian.org/debian $codename main
deb-src [signed-by=$key] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$key] http://deb.debian.org/debian-security $codename-security main"
  if [ "$(cat "$apt_dir/sources.list" 2>/dev/null)" != "$want" ]; then
    printf '%s\n' "$want" > "$apt_dir/sources.list"
    rm -f "$apt_dir/lists/.complete"
  fi
  if [ "${1:-}" = refresh ] || [ ! -f "$apt_dir/lists/.complete" ]; then
    say "reading Debian's source package lists for $codename (private apt state in $apt_dir)"
    private_apt update -q >&2
    touch "$apt_dir/lists/.complete"
  fi
}

# Versions of source package $1 to try, best first: the native package's own, then others
# with the same upstream version (a mirror may lack a security revision's files).
candidate_versions() {
  local pkg=$1 ver=${src_version[$1]} upstream
  upstream=${ver#*:}; upstream=${upstream%-*}
  echo "$ver"
  apt-cache "${apt_opts[@]}" showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | while read -r v; do
    local u=${v#*:}; u=${u%-*}
    [ "$v" != "$ver" ] && [ "$u" = "$upstream" ] && echo "$v"
  done | sort -r -V
}

# Downloads source package $1 into the cache (once) and prints its store folder and version.
download_source() {
  local pkg=$1 store v attempt
  for attempt in cached refresh; do
    [ "$attempt" = refresh ] && ensure_source_lists refresh
    for v in $(candidate_versions "$pkg"); do
      store="$cache/sources/$pkg/$v"
      if [ -f "$store/.complete" ]; then echo "$store $v"; return; fi
    done
    ensure_source_lists
    for v in $(candidate_versions "$pkg"); do
      store="$cache/sources/$pkg/$v"
      say "downloading Debian source $pkg $v"
      rm -rf "$store"; mkdir -p "$store"
      if (cd "$store" && private_apt source -q --download-only "$pkg=$v" >&2); then
        touch "$store/.complete"; echo "$store $v"; return
      fi
      say "source $pkg $v is not fetchable from this mirror"
      rm -rf "$store"
    done
  done
  say "no source of $pkg could be fetched"; return 1
}

# Unpacks source package $1 into folder $2 and prints the unpacked folder: the one line on
# standard output, so that `src=$(fetch_source ...)` holds a path and nothing else.
fetch_source() {
  local pkg=$1 into=$2 found store v dsc
  found=$(download_source "$pkg") || exit 1
  store=${found% *}; v=${found##* }
  [ "$v" = "${src_version[$pkg]}" ] || say "using $pkg $v: same upstream release as the native ${src_version[$pkg]}"
  dsc=$(ls "$store"/*.dsc | sed -n 1p)
  (cd "$into" && dpkg-source --no-check -x "$dsc" "$pkg" >&2)
  echo "$pkg $v" >> "$into/SOURCES"
  echo "$into/$pkg"
}

# `wasm-deps.sh --fetch-source PKG DIR` only fetches and unpacks one source package and prints
# its folder; the set-up check runs it against an empty cache to keep standard output clean.
if [ "${1:-}" = --fetch-source ]; then
  mkdir -p "$3"
  fetch_source "$2" "$3"
  exit 0
fi

if [ -f "$prefix/.complete" ]; then
  say "cached: $prefix"
  publish
  exit 0
fi

exec 9>"$cache/wasm-deps/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then say "cached (built by a parallel run): $prefix"; publish; exit 0; fi
say "building into $prefix ($key_text)"
rm -rf "$prefix"
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
work=$(mktemp -d "$cache/wasm-deps/work.XXXXXX")
trap 'rm -rf "$work"' EXIT

write_pc() { # name version cflags libs
  cat > "$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
Name: $1
Description: $1 for WebAssembly (built by tools/deps/wasm-deps.sh)
Version: $2
Cflags: $3
Libs: $4
EOF
}

# zlib: its own CMake fails on Debian's tree (win32/ removed); compile its C files directly.
src=$(fetch_source zlib "$work")
say "compiling zlib"
objs=()
for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
  emcc $CFLAGS_DEPS -DHAVE_UNISTD_H -DHAVE_STDARG_H -c "$src/$f.c" -o "$work/z_$f.o"; objs+=("$work/z_$f.o")
done
emar rcs "$prefix/lib/libz.a" "${objs[@]}"
cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
zver=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")
write_pc zlib "$zver" "-I\${prefix}/include" "-L\${prefix}/lib -lz"

# HarfBuzz: the amalgamated core + subset file, single-threaded, no RTTI or exceptions.
src=$(fetch_source harfbuzz "$work")
say "compiling HarfBuzz (core + subset, about a minute)"
em++ -std=c++11 $CFLAGS_DEPS -DHB_NO_MT -fno-rtti -fno-exceptions -fno-threadsafe-statics \
  -c "$src/src/harfbuzz-subset.cc" -o "$work/harfbuzz-subset.o"
emar rcs "$prefix/lib/libharfbuzz-subset.a" "$work/harfbuzz-subset.o"
mkdir -p "$prefix/include/harfbuzz"
cp "$src"/src/hb.h "$src"/src/hb-*.h "$prefix/include/harfbuzz/"
hbver=$(sed -n 's/^#define HB_VERSION_STRING "\(.*\)"/\1/p' "$src/src/hb-version.h")
# One archive holds core and subset; the core .pc names nothing so nothing links twice.
write_pc harfbuzz "$hbver" "-I\${prefix}/include/harfbuzz" ""
write_pc harfbuzz-subset "$hbver" "-I\${prefix}/include/harfbuzz" "-L\${prefix}/lib -lharfbuzz-subset"

# double-conversion: shortest round-trip number text, as JavaScript writes it.
src=$(fetch_source double-conversion "$work")
say "compiling double-conversion"
objs=()
for f in "$src"/double-conversion/*.cc; do
  o="$work/dc_$(basename "$f" .cc).o"; em++ -std=c++11 $CFLAGS_DEPS -c "$f" -o "$o"; objs+=("$o")
done
emar rcs "$prefix/lib/libdouble-conversion.a" "${objs[@]}"
mkdir -p "$prefix/include/double-conversion"
cp "$src"/double-conversion/*.h "$prefix/include/double-conversion/"
write_pc double-conversion "${src_version[double-conversion]}" "-I\${prefix}/include" "-L\${prefix}/lib -ldouble-conversion"

# --- Clipper (path booleans and offsets) ---------------------------------------------------
# One C++ file. Built with the header as Debian ships it (no use_xyz), so engine.wasm runs the
# very library the native engine links; exceptions stay on because Clipper throws on
# coordinates out of range, which the engine never hands it.
src=$(fetch_source libpolyclipping "$work")
say "compiling Clipper"
em++ -std=c++11 $CFLAGS_DEPS -c "$src/cpp/clipper.cpp" -o "$work/clipper.o"
emar rcs "$prefix/lib/libpolyclipping.a" "$work/clipper.o"
mkdir -p "$prefix/include/polyclipping"
cp "$src/cpp/clipper.hpp" "$prefix/include/polyclipping/"
write_pc polyclipping "${src_version[libpolyclipping]}" "-I\${prefix}/include/polyclipping" "-L\${prefix}/lib -lpolyclipping"
# --- end of Clipper -------------------------------------------------------------------------
# libjpeg-turbo: its CMake probes the target's word size by running code, which fails under
# Emscripten (it reported SIZEOF_SIZE_T 9), so its C files are compiled directly with the
# configuration headers written here: 8-bit samples, arithmetic coding, no SIMD, 32-bit size_t.
src=$(fetch_source libjpeg-turbo "$work")
say "compiling libjpeg-turbo"
jver=$(sed -n 's/^set(VERSION \([0-9.]*\))/\1/p' "$src/CMakeLists.txt")
jnum=$(printf '%d%03d%03d' $(echo "$jver" | tr '.' ' '))
printf '%s\n' "#define JPEG_LIB_VERSION 62" "#define LIBJPEG_TURBO_VERSION $jver" \
  "#define LIBJPEG_TURBO_VERSION_NUMBER $jnum" "#define C_ARITH_CODING_SUPPORTED 1" \
  "#define D_ARITH_CODING_SUPPORTED 1" "#define MEM_SRCDST_SUPPORTED 1" "#define BITS_IN_JSAMPLE 8" \
  > "$work/jconfig.h"
printf '%s\n' '#define BUILD "debian"' '#undef inline' '#define INLINE __inline__ __attribute__((always_inline))' \
  '#define THREAD_LOCAL' '#define PACKAGE_NAME "libjpeg-turbo"' "#define VERSION \"$jver\"" \
  '#define SIZEOF_SIZE_T 4' '#define HAVE_BUILTIN_CTZL' '#define FALLTHROUGH __attribute__((fallthrough));' \
  > "$work/jconfigint.h"
sed 's/@COPYRIGHT_YEAR@/1991-2023/' "$src/jversion.h.in" > "$work/jversion.h"
objs=()
for f in jcapimin jcapistd jccoefct jccolor jcdctmgr jchuff jcicc jcinit jcmainct jcmarker jcmaster jcomapi \
         jcparam jcphuff jcprepct jcsample jctrans jdapimin jdapistd jdatadst jdatasrc jdcoefct jdcolor jddctmgr \
         jdhuff jdicc jdinput jdmainct jdmarker jdmaster jdmerge jdphuff jdpostct jdsample jdtrans jerror jfdctflt \
         jfdctfst jfdctint jidctflt jidctfst jidctint jidctred jquant1 jquant2 jutils jmemmgr jmemnobs jaricom \
         jcarith jdarith jsimd_none; do
  emcc $CFLAGS_DEPS -I"$work" -I"$src" -c "$src/$f.c" -o "$work/j_$f.o"; objs+=("$work/j_$f.o")
done
emar rcs "$prefix/lib/libjpeg.a" "${objs[@]}"
cp "$work/jconfig.h" "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$prefix/include/"
write_pc libjpeg "$jver" "-I\${prefix}/include" "-L\${prefix}/lib -ljpeg"

# libwebp: decoder, encoder and their shared parts (no demux or mux: still images only).
# Scalar code only: its SSE2 paths would be emulated one intrinsic at a time.
src=$(fetch_source libwebp "$work")
say "compiling libwebp"
objs=()
for f in "$src"/src/dec/*.c "$src"/src/enc/*.c "$src"/src/dsp/*.c "$src"/src/utils/*.c; do
  o="$work/w_$(basename "$(dirname "$f")")_$(basename "$f" .c).o"
  emcc $CFLAGS_DEPS -I"$src" -c "$f" -o "$o"; objs+=("$o")
done
emar rcs "$prefix/lib/libwebp.a" "${objs[@]}"
mkdir -p "$prefix/include/webp"
cp "$src"/src/webp/decode.h "$src"/src/webp/encode.h "$src"/src/webp/types.h "$prefix/include/webp/"
wver=${src_version[libwebp]#*:}; wver=${wver%%-*}
write_pc libwebp "$wver" "-I\${prefix}/include" "-L\${prefix}/lib -lwebp"

# libdeflate: whole-buffer deflate, which the PNG reader inflates with (faster than zlib when
# the output size is known, as an image's is). Its portable C only: the x86 and ARM folders
# are for CPUs WebAssembly is not.
src=$(fetch_source libdeflate "$work")
say "compiling libdeflate"
objs=()
for f in "$src"/lib/*.c; do
  o="$work/d_$(basename "$f" .c).o"; emcc $CFLAGS_DEPS -I"$src" -c "$f" -o "$o"; objs+=("$o")
done
emar rcs "$prefix/lib/libdeflate.a" "${objs[@]}"
cp "$src/libdeflate.h" "$prefix/include/"
dver=${src_version[libdeflate]#*:}; dver=${dver%%-*}
write_pc libdeflate "$dver" "-I\${prefix}/include" "-L\${prefix}/lib -ldeflate"
# --- simdjson (document reading) ---------------------------------------------------------
# Its amalgamated source; WebAssembly gets simdjson's portable kernel. Built without
# exceptions, as the engine is.
src=$(fetch_source simdjson "$work")
say "compiling simdjson"
em++ -std=c++17 $CFLAGS_DEPS -fno-exceptions -DSIMDJSON_EXCEPTIONS=0 \
  -c "$src/singleheader/simdjson.cpp" -I "$src/singleheader" -o "$work/simdjson.o"
emar rcs "$prefix/lib/libsimdjson.a" "$work/simdjson.o"
cp "$src/singleheader/simdjson.h" "$prefix/include/"
sjver=$(sed -n 's/^#define SIMDJSON_VERSION "\(.*\)"/\1/p' "$src/singleheader/simdjson.h")
write_pc simdjson "${sjver:-${src_version[simdjson]}}" "-I\${prefix}/include -DSIMDJSON_EXCEPTIONS=0" "-L\${prefix}/lib -lsimdjson"
# --- end of simdjson -------------------------------------------------------------------------

cp "$work/SOURCES" "$prefix/SOURCES"
touch "$prefix/.complete"
publish
say "done: $prefix"
