/*
 * Parses the embedded asset block, which is an 8-byte marker, a little-endian u32 entry count,
 * then for each entry a u32 path length, the path bytes, and three u64 fields: the offset from the
 * block start, the stored size and the original size. Entries point into the caller's bytes rather
 * than holding their own copy. They are sorted by path so find can binary-search. inflate
 * decompresses a single entry only when it is requested.
 */
#include "assets/bundle.h"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

namespace zarv::assets {
namespace {

// Reads little-endian: the loop starts at the highest byte so it ends in the top bits, e.g. bytes
// 01 00 00 00 give 1. The cursor moves only on success.
bool read_u32(const std::uint8_t*& at, const std::uint8_t* end, std::uint32_t& out) {
  if (end - at < 4) return false;
  out = 0;
  for (int i = 3; i >= 0; --i) out = (out << 8) | at[i];
  at += 4;
  return true;
}

// The same little-endian read over 8 bytes, with the cursor left in place when fewer than 8
// remain.
bool read_u64(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& out) {
  if (end - at < 8) return false;
  out = 0;
  for (int i = 7; i >= 0; --i) out = (out << 8) | at[i];
  at += 8;
  return true;
}

}  // namespace

std::optional<AssetBundle> AssetBundle::parse(const std::uint8_t* data, std::size_t size, std::string* error) {
  auto fail = [&](const char* what) -> std::optional<AssetBundle> {
    if (error) *error = what;
    return std::nullopt;
  };
  const std::uint8_t* at = data;
  const std::uint8_t* end = data + size;
  // The marker is checked before any pointer arithmetic, so a block shorter than the marker is
  // rejected outright.
  if (size < sizeof kBundleMagic || std::memcmp(data, kBundleMagic, sizeof kBundleMagic) != 0) {
    return fail("the embedded assets do not start with the bundle marker");
  }
  at += sizeof kBundleMagic;
  std::uint32_t count = 0;
  if (!read_u32(at, end, count)) return fail("the embedded asset index is cut short");
  AssetBundle bundle;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t path_size = 0;
    std::uint64_t offset = 0, stored = 0, original = 0;
    // The remaining length is compared in 64 bits, so a path length near the u32 maximum cannot
    // pass by wrapping.
    if (!read_u32(at, end, path_size) || static_cast<std::uint64_t>(end - at) < path_size) {
      return fail("the embedded asset index is cut short");
    }
    AssetEntry entry;
    entry.path.assign(reinterpret_cast<const char*>(at), path_size);
    at += path_size;
    if (!read_u64(at, end, offset) || !read_u64(at, end, stored) || !read_u64(at, end, original)) {
      return fail("the embedded asset index is cut short");
    }
    // Written as stored > size - offset so the sum cannot overflow, and offset is checked first so
    // the subtraction cannot wrap; e.g. size 100, offset 90, stored 20 fails.
    if (offset > size || stored > size - offset) return fail("an embedded asset lies outside the bundle");
    entry.stored = data + offset;
    entry.stored_size = static_cast<std::size_t>(stored);
    entry.original_size = static_cast<std::size_t>(original);
    bundle.entries_.push_back(std::move(entry));
  }
  // Sorting is what makes lower_bound in find valid; with duplicate paths, which one find returns
  // is unspecified because std::sort is not stable.
  std::sort(bundle.entries_.begin(), bundle.entries_.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; });
  return bundle;
}

const AssetEntry* AssetBundle::find(std::string_view path) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (at == entries_.end() || at->path != path) return nullptr;
  return &*at;
}

// The buffer is exactly original_size bytes: any decoder result other than success fails, and a
// shorter output fails the size comparison, so only an exact match is returned.
std::optional<std::vector<std::uint8_t>> AssetBundle::inflate(const AssetEntry& entry) {
  std::vector<std::uint8_t> out(entry.original_size);
  std::size_t out_size = out.size();
  if (BrotliDecoderDecompress(entry.stored_size, entry.stored, &out_size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != entry.original_size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace zarv::assets
