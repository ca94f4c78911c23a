/*
 * Keeps tiled raster assets as maps from tile position to content-addressed blob id, one map per
 * revision, with a byte-budgeted cache of tiles in front of the blobs. read_tile answers from that
 * cache, then from the current revision's blob, then from the asset's loader, then with
 * transparent zeros, and caches what it found. commit_patch checks every tile, copies the current
 * map, names each new tile by its SHA-256 and makes the result the current revision. collect drops
 * revisions that are neither current, retained nor owned, evicts their cached tiles and sweeps
 * blobs that no surviving revision names.
 */
#include "raster/tile_store.h"

#include <algorithm>
#include <set>

#include "raster/sha256.h"

namespace zarv::raster {

// A missing id answers a null pointer, which read_tile reports as a "missing" revision.
Pixels BlobStore::read(const std::string& id) const {
  auto it = blobs_.find(id);
  return it == blobs_.end() ? nullptr : it->second;
}

// emplace leaves an existing entry untouched, so a second write under the same id keeps the first
// bytes and their shared buffer.
void BlobStore::write(const std::string& id, Pixels bytes) { blobs_.emplace(id, std::move(bytes)); }

// erase returns the next iterator, so the walk neither skips nor revisits an entry while it
// removes in place.
int64_t BlobStore::sweep(const std::set<std::string>& keep) {
  int64_t removed = 0;
  for (auto it = blobs_.begin(); it != blobs_.end();) {
    if (keep.count(it->first)) {
      ++it;
    } else {
      it = blobs_.erase(it);
      ++removed;
    }
  }
  return removed;
}

std::string blob_id_of(const std::vector<uint8_t>& bytes) { return "sha256-" + sha256_hex(bytes); }

// A smaller or negative budget is raised to one full tile, 256 × 256 × 4 = 262,144 bytes.
TiledRasterStore::TiledRasterStore(int64_t max_resident_bytes)
    : max_resident_bytes_(std::max<int64_t>(max_resident_bytes, int64_t{kTileSize} * kTileSize * 4)) {}

TiledRasterStore::Asset* TiledRasterStore::find(const std::string& asset_id) {
  auto it = assets_.find(asset_id);
  return it == assets_.end() ? nullptr : &it->second;
}

const TiledRasterStore::Asset* TiledRasterStore::find(const std::string& asset_id) const {
  auto it = assets_.find(asset_id);
  return it == assets_.end() ? nullptr : &it->second;
}

// ---- assets --------------------------------------------------------------------------

RasterResult<std::string> TiledRasterStore::create_asset(const std::string& asset_id, int32_t width, int32_t height,
                                                         const std::string& color_space, TileLoader loader) {
  // Every check runs before anything is built, so a refused call leaves assets_ unchanged; the
  // pixel count is multiplied in 64 bits so two large int32 sides cannot overflow.
  if (find(asset_id)) return raster_failure<std::string>("corrupt", asset_id, "Raster asset " + asset_id + " already exists");
  if (width <= 0 || height <= 0)
    return raster_failure<std::string>("corrupt", asset_id, "Raster asset " + asset_id + " has invalid dimensions");
  if (int64_t{width} * height > kMaxRasterPixels)
    return raster_failure<std::string>("oversized", asset_id, pixel_limit_message(asset_id));
  Asset a;
  // An empty colour space falls back to "srgb", and the first revision id is the asset id followed
  // by ":0".
  a.info = {asset_id, width, height, color_space.empty() ? "srgb" : color_space, asset_id + ":0"};
  // The first revision names no tiles, so each read of it goes to the loader or comes back
  // transparent until a tile is loaded or committed.
  a.revisions[a.info.current] = {};
  // Revision numbers come from this counter and are never reused, even after collect drops a
  // revision.
  a.next_revision = 1;
  a.loader = std::move(loader);
  const std::string first = a.info.current;
  assets_.emplace(asset_id, std::move(a));
  return RasterResult<std::string>::success(first);
}

RasterResult<TiledAssetInfo> TiledRasterStore::describe(const std::string& asset_id) const {
  const Asset* a = find(asset_id);
  if (!a) return raster_failure<TiledAssetInfo>("missing", asset_id, "Raster asset " + asset_id + " is missing");
  return RasterResult<TiledAssetInfo>::success(a->info);
}

bool TiledRasterStore::has_revision(const std::string& asset_id, const std::string& revision) const {
  const Asset* a = find(asset_id);
  return a && a->revisions.count(revision);
}

// Edge tiles are narrower: an asset 600 wide has (600 + 255) / 256 = 3 columns, and column 2 must
// be exactly 600 − 512 = 88 pixels wide. A tile passes only with those sides, non-null pixels and
// w × h × 4 bytes.
bool TiledRasterStore::tile_fits(const TiledAssetInfo& info, const Tile& t) {
  const int64_t columns = (int64_t{info.width} + kTileSize - 1) / kTileSize;
  const int64_t rows = (int64_t{info.height} + kTileSize - 1) / kTileSize;
  if (t.tile_x < 0 || t.tile_y < 0 || t.tile_x >= columns || t.tile_y >= rows) return false;
  const int64_t w = std::min<int64_t>(kTileSize, info.width - int64_t{t.tile_x} * kTileSize);
  const int64_t h = std::min<int64_t>(kTileSize, info.height - int64_t{t.tile_y} * kTileSize);
  return t.width == w && t.height == h && t.pixels && static_cast<int64_t>(t.pixels->size()) == w * h * 4;
}

// ---- tiles ---------------------------------------------------------------------------

std::string TiledRasterStore::resident_key(const std::string& asset_id, const std::string& revision, int32_t x, int32_t y) {
  // The revision is part of the key, so tiles of different revisions never collide; the newline
  // separators let collect split the key back into asset and revision.
  return asset_id + "\n" + revision + "\n" + std::to_string(x) + "," + std::to_string(y);
}

// Replacing an existing key first takes its bytes out of the count, so resident_bytes_ stays the
// sum of the listed tiles. New entries go to the back, the most recently used end.
void TiledRasterStore::make_resident(const std::string& key, const Tile& tile) {
  auto found = resident_index_.find(key);
  if (found != resident_index_.end()) {
    resident_bytes_ -= static_cast<int64_t>(found->second->tile.pixels->size());
    resident_.erase(found->second);
    resident_index_.erase(found);
  }
  resident_.push_back({key, tile});
  resident_index_[key] = std::prev(resident_.end());
  resident_bytes_ += static_cast<int64_t>(tile.pixels->size());
  // At least one tile stays, whatever the budget.
  while (resident_bytes_ > max_resident_bytes_ && resident_.size() > 1) {
    // Eviction starts at the front, the least recently used tile, and removes its index entry with
    // it.
    resident_bytes_ -= static_cast<int64_t>(resident_.front().tile.pixels->size());
    resident_index_.erase(resident_.front().key);
    resident_.pop_front();
  }
}

const Tile* TiledRasterStore::resident_tile(const std::string& asset_id, int32_t tile_x, int32_t tile_y) {
  const Asset* a = find(asset_id);
  if (!a) return nullptr;
  // Only the current revision is looked up; tiles cached for other revisions stay listed but are
  // not returned here.
  auto it = resident_index_.find(resident_key(asset_id, a->info.current, tile_x, tile_y));
  if (it == resident_index_.end()) return nullptr;
  // splice relinks the node without copying it, so the iterator held in resident_index_ stays
  // valid while the tile becomes the most recently used.
  resident_.splice(resident_.end(), resident_, it->second);
  return &it->second->tile;
}

RasterResult<Tile> TiledRasterStore::read_tile(const std::string& asset_id, int32_t tile_x, int32_t tile_y) {
  Asset* a = find(asset_id);
  if (!a) return raster_failure<Tile>("missing", asset_id, "Raster asset " + asset_id + " is missing");
  if (const Tile* r = resident_tile(asset_id, tile_x, tile_y)) return RasterResult<Tile>::success(*r);
  Tile t;
  t.tile_x = tile_x;
  t.tile_y = tile_y;
  t.width = static_cast<int32_t>(std::min<int64_t>(kTileSize, a->info.width - int64_t{tile_x} * kTileSize));
  t.height = static_cast<int32_t>(std::min<int64_t>(kTileSize, a->info.height - int64_t{tile_y} * kTileSize));
  // Negative indices and indices past the last column or row both fail here, because past the edge
  // the width or height comes out zero or negative: tile x 3 of a 600-wide asset gives 600 − 768 =
  // −168.
  if (tile_x < 0 || tile_y < 0 || t.width <= 0 || t.height <= 0)
    return raster_failure<Tile>("corrupt", asset_id, "Raster patch contains invalid tile " + std::to_string(tile_x) + "," + std::to_string(tile_y));
  const size_t length = static_cast<size_t>(t.width) * static_cast<size_t>(t.height) * 4;
  // Taken by reference because a loaded tile is recorded in this revision below.
  Revision& rev = a->revisions[a->info.current];
  auto named = rev.tiles.find({tile_x, tile_y});
  if (named != rev.tiles.end()) {
    t.pixels = blobs_.read(named->second);
    // A named tile whose blob has been swept is reported as a missing revision rather than read as
    // transparent.
    if (!t.pixels) return raster_failure<Tile>("missing", asset_id, "Raster revision " + a->info.current + " is missing");
  } else if (a->loader) {
    auto loaded = a->loader(tile_x, tile_y, t.width, t.height);
    // An empty vector from the loader means no content and falls through to transparent zeros.
    if (!loaded.empty()) {
      if (loaded.size() != length)
        return raster_failure<Tile>("corrupt", asset_id, "Raster patch contains invalid tile " + std::to_string(tile_x) + "," + std::to_string(tile_y));
      const std::string blob = blob_id_of(loaded);
      blobs_.write(blob, std::make_shared<const std::vector<uint8_t>>(std::move(loaded)));
      t.pixels = blobs_.read(blob);
      // Once recorded, later reads, manifests and collect treat the loaded tile as part of the
      // revision, and the loader is not asked for it again.
      rev.tiles[{tile_x, tile_y}] = blob;
    }
  }
  // Transparent tiles are cached but never written as blobs or named in the revision.
  if (!t.pixels) t.pixels = std::make_shared<const std::vector<uint8_t>>(length, uint8_t{0});
  make_resident(resident_key(asset_id, a->info.current, tile_x, tile_y), t);
  return RasterResult<Tile>::success(t);
}

// ---- revisions -----------------------------------------------------------------------

RasterResult<std::string> TiledRasterStore::commit_patch(const TilePatch& patch) {
  Asset* a = find(patch.asset_id);
  if (!a) return raster_failure<std::string>("missing", patch.asset_id, "Raster asset " + patch.asset_id + " is missing");
  // Only a patch built on the current revision is accepted; after another commit or a checkout the
  // same patch is "stale-revision".
  if (patch.base_revision != a->info.current)
    return raster_failure<std::string>("stale-revision", patch.asset_id, "Raster patch targets stale revision " + patch.base_revision);
  // Every tile is checked before any blob is written, so one bad tile leaves blobs and revisions
  // untouched.
  for (const Tile& t : patch.tiles)
    if (!tile_fits(a->info, t))
      return raster_failure<std::string>("corrupt", patch.asset_id,
                                         "Raster patch contains invalid tile " + std::to_string(t.tile_x) + "," + std::to_string(t.tile_y));
  // A copy of the current map: tiles the patch does not name keep their blob ids, so the new
  // revision differs only where the patch writes.
  Revision next = a->revisions[a->info.current];
  std::vector<std::pair<std::string, const Tile*>> named;
  for (const Tile& t : patch.tiles) {
    const std::string blob = blob_id_of(*t.pixels);
    blobs_.write(blob, t.pixels);
    next.tiles[{t.tile_x, t.tile_y}] = blob;
    named.emplace_back(blob, &t);
  }
  // For asset "a" with next_revision 3 this makes "a:3" and moves the counter to 4.
  const std::string id = patch.asset_id + ":" + std::to_string(a->next_revision++);
  a->revisions[id] = std::move(next);
  a->info.current = id;
  for (const auto& [blob, t] : named) {
    Tile stored = *t;
    // Pixels are read back from the blob store, so the cached tile shares whichever buffer the
    // store kept for that id.
    stored.pixels = blobs_.read(blob);
    make_resident(resident_key(patch.asset_id, id, t->tile_x, t->tile_y), stored);
  }
  return RasterResult<std::string>::success(id);
}

RasterResult<std::vector<ManifestEntry>> TiledRasterStore::manifest(const std::string& asset_id, const std::string& revision) const {
  using R = RasterResult<std::vector<ManifestEntry>>;
  const Asset* a = find(asset_id);
  if (!a) return raster_failure<std::vector<ManifestEntry>>("missing", asset_id, "Raster asset " + asset_id + " is missing");
  // An empty revision means the current one.
  const std::string& rev = revision.empty() ? a->info.current : revision;
  auto it = a->revisions.find(rev);
  if (it == a->revisions.end()) return raster_failure<std::vector<ManifestEntry>>("missing", asset_id, "Raster revision " + rev + " is missing");
  std::vector<ManifestEntry> out;
  // Entries come out in map order, by tile x and then tile y.
  for (const auto& [at, blob] : it->second.tiles) out.push_back({at.first, at.second, blob});
  return R::success(std::move(out));
}

RasterResult<bool> TiledRasterStore::checkout(const std::string& asset_id, const std::string& revision) {
  Asset* a = find(asset_id);
  if (!a) return raster_failure<bool>("missing", asset_id, "Raster asset " + asset_id + " is missing");
  if (!a->revisions.count(revision)) return raster_failure<bool>("missing", asset_id, "Raster revision " + revision + " is missing");
  // Only the current id moves; cached tiles keyed by other revisions stay and serve again if that
  // revision becomes current.
  a->info.current = revision;
  return RasterResult<bool>::success(true);
}

void TiledRasterStore::retain(const std::string& asset_id, const std::string& revision) {
  // Counts per revision, so each retain needs its own release; an unknown asset is ignored.
  if (Asset* a = find(asset_id)) ++a->retained[revision];
}

void TiledRasterStore::release(const std::string& asset_id, const std::string& revision) {
  Asset* a = find(asset_id);
  if (!a) return;
  auto it = a->retained.find(revision);
  // Releasing a revision that holds no count does nothing; at zero the entry is erased and collect
  // no longer spares the revision for it.
  if (it != a->retained.end() && --it->second <= 0) a->retained.erase(it);
}

void TiledRasterStore::set_owner_references(const std::string& owner, std::vector<std::pair<std::string, std::string>> refs) {
  // The owner's whole list is replaced, not extended.
  owners_[owner] = std::move(refs);
}

CollectCounts TiledRasterStore::collect() {
  std::set<std::pair<std::string, std::string>> owned;
  // The pairs of all owners are merged, so a revision any owner names survives.
  for (const auto& [owner, refs] : owners_) owned.insert(refs.begin(), refs.end());
  CollectCounts counts;
  std::set<std::string> used;
  for (auto& [id, a] : assets_) {
    for (auto it = a.revisions.begin(); it != a.revisions.end();) {
      // A revision survives when it is current, retained or owned; the blobs of survivors are
      // gathered into used in the same pass.
      if (it->first != a.info.current && !a.retained.count(it->first) && !owned.count({id, it->first})) {
        it = a.revisions.erase(it);
        ++counts.revisions;
      } else {
        for (const auto& [at, blob] : it->second.tiles) used.insert(blob);
        ++it;
      }
    }
  }
  // Resident tiles of dropped revisions go with them.
  for (auto it = resident_.begin(); it != resident_.end();) {
    // The key is asset, newline, revision, newline, "x,y"; the two newline positions cut out the
    // asset and the revision for the lookup.
    const size_t a_end = it->key.find('\n'), r_end = it->key.find('\n', a_end + 1);
    if (has_revision(it->key.substr(0, a_end), it->key.substr(a_end + 1, r_end - a_end - 1))) {
      ++it;
      continue;
    }
    resident_bytes_ -= static_cast<int64_t>(it->tile.pixels->size());
    resident_index_.erase(it->key);
    it = resident_.erase(it);
  }
  // The blob sweep comes last, once used holds the blob ids of every surviving revision.
  counts.blobs = blobs_.sweep(used);
  return counts;
}

void TiledRasterStore::clear() {
  assets_.clear();
  owners_.clear();
  // Assigning a fresh BlobStore empties the blob map in one step.
  blobs_ = BlobStore();
  resident_.clear();
  resident_index_.clear();
  resident_bytes_ = 0;
}

}  // namespace zarv::raster
