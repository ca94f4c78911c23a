/*
 * Decodes the base64 data URL in an asset's `src` once per shared string and caches the result
 * keyed by that string's address. Each cache entry also holds a weak reference to its string, so a
 * lookup counts as a hit only while that same string is still alive. A failed decode is cached as
 * an empty result, and collect drops entries whose strings have been released.
 */
#include "document/assets.h"

#include "base/base64.h"

namespace zarv::document {

bool parse_data_url(std::string_view url, std::string& mime_type, std::string_view& payload) {
  if (url.substr(0, 5) != "data:") return false;
  const size_t comma = url.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view head = url.substr(5, comma - 5);
  constexpr std::string_view kBase64 = ";base64";
  if (head.size() < kBase64.size() || head.substr(head.size() - kBase64.size()) != kBase64) return false;
  head.remove_suffix(kBase64.size());
  mime_type.assign(head.substr(0, head.find(';')));
  payload = url.substr(comma + 1);
  return true;
}

DataUrl AssetStore::decode(const Value& asset) {
  const auto src = asset["src"].shared_string();
  if (!src) return {};
  const auto it = cache_.find(src.get());
  // A recycled address now holding a different string fails this comparison and is decoded afresh.
  if (it != cache_.end() && it->second.source.lock() == src) return it->second.decoded;
  DataUrl result;
  std::string_view payload;
  if (parse_data_url(*src, result.mime_type, payload)) {
    if (auto bytes = base64_decode(payload)) result.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  }
  if (!result.bytes) result.mime_type.clear();
  cache_[src.get()] = Entry{src, result};
  return result;
}

void AssetStore::collect() {
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->second.source.expired()) it = cache_.erase(it);
    else ++it;
  }
}

}  // namespace zarv::document
