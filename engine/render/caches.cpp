// What the stage keeps between frames: surface bitmaps, group layers and page thumbnails,
// each evicted least recently used first within its budget.
#include <algorithm>

#include "render/backend.h"

namespace zarv::render {

// ---- surface bitmaps -------------------------------------------------------------------

SurfaceBitmap* RenderCaches::surface(const std::string& id) {
  auto it = surfaces_.find(id);
  if (it == surfaces_.end()) return nullptr;
  // Each hit stamps the entry with the next value of clock_, which the group and thumbnail caches
  // share, so a larger `used` means more recently touched.
  it->second.used = ++clock_;
  return &it->second;
}

int64_t RenderCaches::surface_pixels() const {
  int64_t total = 0;
  for (const auto& [id, e] : surfaces_) total += e.pixels();
  return total;
}

void RenderCaches::keep_surface(const std::string& id, SurfaceBitmap entry) {
  // An entry over kSurfaceEntry pixels is not stored, and any entry already held under this id is
  // left as it was.
  if (entry.pixels() > kSurfaceEntry) return;
  entry.used = ++clock_;
  surfaces_[id] = std::move(entry);
  int64_t total = surface_pixels();
  // The entry just kept is never chosen for eviction, and the loop stops once it is the only entry
  // left.
  while (total > kSurfaceTotal && surfaces_.size() > 1) {
    auto oldest = surfaces_.end();
    for (auto it = surfaces_.begin(); it != surfaces_.end(); ++it)
      if (it->first != id && (oldest == surfaces_.end() || it->second.used < oldest->second.used)) oldest = it;
    if (oldest == surfaces_.end()) break;
    total -= oldest->second.pixels();
    surfaces_.erase(oldest);
  }
}

// ---- group layers ----------------------------------------------------------------------

GroupLayer* RenderCaches::group_layer(const std::string& key) {
  auto it = groups_.find(key);
  if (it == groups_.end()) return nullptr;
  it->second.used = ++clock_;
  return &it->second;
}

void RenderCaches::keep_group_layer(const std::string& key, GroupLayer entry) {
  entry.used = ++clock_;
  groups_[key] = std::move(entry);
  auto total = [&] {
    int64_t n = 0;
    // Widening to int64_t before multiplying keeps a large width × height from overflowing the int
    // product.
    for (const auto& [k, e] : groups_) n += int64_t{e.image.width} * e.image.height;
    return n;
  };
  // Eviction runs while either the entry count or the pixel total is over budget, and total() is
  // summed again on each pass.
  while (groups_.size() > 1 && (groups_.size() > kGroupEntries || total() > kGroupPixels)) {
    auto oldest = groups_.end();
    for (auto it = groups_.begin(); it != groups_.end(); ++it)
      if (it->first != key && (oldest == groups_.end() || it->second.used < oldest->second.used)) oldest = it;
    if (oldest == groups_.end()) break;
    groups_.erase(oldest);
  }
}

// ---- thumbnails ------------------------------------------------------------------------

const canvas::Image* RenderCaches::thumbnail(const std::string& key, const std::vector<Value>& refs) {
  auto it = thumbnails_.find(key);
  // A hit needs the same key and a refs list of equal length whose items match one by one through
  // same(). A miss leaves the stored entry in place.
  if (it == thumbnails_.end() || it->second.refs.size() != refs.size()) return nullptr;
  for (size_t i = 0; i < refs.size(); ++i)
    if (!refs[i].same(it->second.refs[i])) return nullptr;
  it->second.used = ++clock_;
  return &it->second.image;
}

void RenderCaches::keep_thumbnail(const std::string& key, std::vector<Value> refs, canvas::Image image,
                                  size_t surface_count) {
  Thumbnail& t = thumbnails_[key];
  t.refs = std::move(refs);
  t.image = std::move(image);
  t.used = ++clock_;
  // For example, 50 surfaces give max(100, 108) = 108 entries, and 10 surfaces give max(100, 28) =
  // 100.
  const size_t limit = std::max<size_t>(100, 2 * surface_count + 8);
  while (thumbnails_.size() > limit) {
    // The entry just stored has the highest stamp, so with more than 100 entries it is never the
    // one removed.
    auto oldest = thumbnails_.begin();
    for (auto it = thumbnails_.begin(); it != thumbnails_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    thumbnails_.erase(oldest);
  }
}

}  // namespace zarv::render
