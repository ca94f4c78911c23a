# The same pkg-config names resolve to Debian's -dev packages natively and to the libraries
# tools/deps/wasm-deps.sh compiled with Emscripten into its cached prefix.
find_package(PkgConfig REQUIRED)
if(EMSCRIPTEN)
  if(NOT ZARV_WASM_PREFIX)
    file(READ "${CMAKE_SOURCE_DIR}/build/wasm-deps.prefix" ZARV_WASM_PREFIX)
    string(STRIP "${ZARV_WASM_PREFIX}" ZARV_WASM_PREFIX)
  endif()
  # Without these the host's x86 .pc files leak in and imported targets degrade to bare -l flags.
  set(ENV{PKG_CONFIG_LIBDIR} "${ZARV_WASM_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  list(APPEND CMAKE_PREFIX_PATH "${ZARV_WASM_PREFIX}")
  list(APPEND CMAKE_FIND_ROOT_PATH "${ZARV_WASM_PREFIX}")
endif()
pkg_check_modules(ZARV_DEPS REQUIRED IMPORTED_TARGET harfbuzz-subset harfbuzz zlib double-conversion polyclipping
                  libjpeg libwebp libdeflate simdjson)
