#pragma once
// The refusals of the raster stores: a code the caller branches on ("missing", "corrupt",
// "oversized", "tainted", "unsupported", "stale-revision") and the asset it concerns, beside
// the message to show.
#include <cstdint>
#include <string>

#include "base/result.h"

namespace zarv::raster {

struct RasterError {
  std::string code;
  std::string asset_id;
};

template <class T>
using RasterResult = Result<T, RasterError>;

template <class T>
RasterResult<T> raster_failure(std::string code, std::string asset_id, std::string message) {
  return RasterResult<T>::failure(std::move(message), RasterError{std::move(code), std::move(asset_id)});
}

}  // namespace zarv::raster

namespace zarv::raster {

// The 8-bit store's limits. In WebAssembly the engine's memory is 32-bit (4 GiB at most,
// shared with the open documents), so there the pixel limit is what its tiles can hold:
// a quarter of the address space of RGBA.
#ifdef __EMSCRIPTEN__
inline constexpr int64_t kMaxRasterPixels = int64_t{1} << 28;
#else
inline constexpr int64_t kMaxRasterPixels = 500'000'000;
#endif
inline constexpr int64_t kMaxRasterSourceBytes = 1'000'000'000;

inline std::string pixel_limit_message(const std::string& asset_id) {
#ifdef __EMSCRIPTEN__
  return "Raster asset " + asset_id + " exceeds the pixel limit (268,435,456 pixels: what 32-bit memory can hold as tiles)";
#else
  return "Raster asset " + asset_id + " exceeds the pixel limit";
#endif
}

}  // namespace zarv::raster
