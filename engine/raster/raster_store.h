#pragma once
// The 8-bit raster store: what the document says about an image asset (`describe`), judged
// against the store's limits before anything is decoded. An asset's pixels are one image in
// its `src` data URL; an asset record is never edited, a new one replaces it, so the
// description of a source is worked out once per source string.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/value.h"
#include "raster/raster_error.h"

namespace zarv::raster {

struct AssetDescription {
  std::string asset_id;
  int32_t width = 0, height = 0;
  std::string revision;  // "legacy-" + length + "-" + hash of the source, both base 36
  std::string color_space = "srgb";
  int64_t byte_length = 0;  // of the encoded image in the source
};

// "legacy-" + the source's length in UTF-16 code units, base 36, + "-" + its 32-bit FNV-1a
// hash over those code units, base 36: the same text the editor derives from the string.
std::string legacy_revision(std::string_view source);

// Checks a would-be asset's size against the limits, with the store's messages.
RasterResult<bool> check_asset_size(const std::string& asset_id, double width, double height);

class RasterStore {
 public:
  // The description of `doc`'s asset `id`: "missing" when there is none; "corrupt" or
  // "oversized" when the record breaks the limits. Reads only the record, never the pixels.
  RasterResult<AssetDescription> describe(const Value& doc, const std::string& asset_id);
  void invalidate(const std::string& asset_id) { memo_.erase(asset_id); }
  void invalidate() { memo_.clear(); }

 private:
  struct Memo {
    std::shared_ptr<const std::string> source;
    std::string revision;
  };
  std::unordered_map<std::string, Memo> memo_;
};

}  // namespace zarv::raster
