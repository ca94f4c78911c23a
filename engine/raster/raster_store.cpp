/*
 * Describes an image asset from its document record alone: size, data URL source, a revision
 * string and an estimated encoded byte length. The checks run in a fixed order (record present,
 * dimensions, source prefix, source size), and the first failure is returned. The revision hashes
 * the source as UTF-16 code units. It is memoised per asset id and recomputed only when the record
 * holds a different source string object.
 */
#include "raster/raster_store.h"

#include <cmath>

namespace zarv::raster {
namespace {

// 2^53 − 1, the largest integer up to which a double holds every integer exactly.
constexpr double kMaxSafeInteger = 9007199254740991.0;

std::string base36(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v % 36]);
    v /= 36;
  } while (v > 0);
  return out;
}

// Rejects NaN, infinities, fractions, zero and negatives.
bool positive_safe_integer(double v) { return std::isfinite(v) && v >= 1 && v <= kMaxSafeInteger && std::floor(v) == v; }

}  // namespace

std::string legacy_revision(std::string_view source) {
  uint32_t hash = 2166136261u;
  uint64_t units = 0;
  auto mix = [&](uint32_t unit) {
    hash ^= unit;
    hash *= 16777619u;
    ++units;
  };
  // Data URLs are ASCII as a rule; anything else is walked as the UTF-16 the editor hashes.
  size_t i = 0;
  while (i < source.size()) {
    const auto c = static_cast<unsigned char>(source[i]);
    if (c < 0x80) {
      mix(c);
      ++i;
      continue;
    }
    // The lead byte picks the sequence length; a stray continuation byte (0x80–0xbf) counts as
    // length 1.
    int len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    // A sequence cut off by the end of the input is treated as one bad byte.
    if (i + static_cast<size_t>(len) > source.size()) len = 1;
    // A bad byte hashes as U+FFFD. Otherwise the lead byte keeps its payload bits, e.g. for length
    // 2, 0x7f >> 2 = 0x1f keeps five.
    uint32_t cp = len == 1 ? 0xfffd : c & (0x7f >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(source[i + static_cast<size_t>(k)]) & 0x3f);
    i += static_cast<size_t>(len);
    // Code points past U+FFFF hash as a surrogate pair and count as two units, e.g. U+1F600
    // becomes 0xd83d then 0xde00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      mix(0xd800 + (cp >> 10));
      mix(0xdc00 + (cp & 0x3ff));
    } else {
      mix(cp);
    }
  }
  return "legacy-" + base36(units) + "-" + base36(hash);
}

RasterResult<bool> check_asset_size(const std::string& asset_id, double width, double height) {
  if (!positive_safe_integer(width) || !positive_safe_integer(height))
    return raster_failure<bool>("corrupt", asset_id, "Raster asset " + asset_id + " has invalid dimensions");
  // For example, with the 500,000,000 limit, 20000×25000 passes and 20001×25000 is refused.
  if (width * height > static_cast<double>(kMaxRasterPixels)) return raster_failure<bool>("oversized", asset_id, pixel_limit_message(asset_id));
  return RasterResult<bool>::success(true);
}

RasterResult<AssetDescription> RasterStore::describe(const Value& doc, const std::string& asset_id) {
  const Value& asset = doc["assets"][asset_id];
  if (!asset.is_object()) return raster_failure<AssetDescription>("missing", asset_id, "Raster asset " + asset_id + " is missing");
  const auto size = check_asset_size(asset_id, asset["w"].as_number(), asset["h"].as_number());
  if (!size.ok) return RasterResult<AssetDescription>::failure(size.error, size.detail);
  const auto src = asset["src"].shared_string();
  if (!src || src->rfind("data:", 0) != 0)
    return raster_failure<AssetDescription>("corrupt", asset_id, "Raster asset " + asset_id + " has an invalid legacy source");
  if (static_cast<int64_t>(src->size()) > kMaxRasterSourceBytes)
    return raster_failure<AssetDescription>("oversized", asset_id, "Raster asset " + asset_id + " exceeds the byte limit");

  AssetDescription d;
  d.asset_id = asset_id;
  // Both casts fit in int32: each side is at least 1, so neither can exceed the pixel limit.
  d.width = static_cast<int32_t>(asset["w"].as_number());
  d.height = static_cast<int32_t>(asset["h"].as_number());
  Memo& memo = memo_[asset_id];
  // The comparison is on the shared pointer, so the same text in a new string object is hashed
  // again.
  if (memo.source != src) memo = {src, legacy_revision(*src)};
  d.revision = memo.revision;
  const size_t comma = src->find(',');
  const int64_t payload = comma == std::string::npos ? 0 : static_cast<int64_t>(src->size() - comma - 1);
  const bool base64 = comma != std::string::npos && std::string_view(*src).substr(0, comma).find(";base64") != std::string_view::npos;
  // Base64 is estimated at four characters to three bytes with padding counted, e.g. "QUI=" gives
  // 3 though it decodes to 2. A source without a comma gives 0.
  d.byte_length = base64 ? payload * 3 / 4 : payload;
  return RasterResult<AssetDescription>::success(d);
}

}  // namespace zarv::raster
