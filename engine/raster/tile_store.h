#pragma once
// The tiled raster store: an asset's pixels as 256 × 256 tiles of straight (not
// premultiplied) 8-bit RGBA, each tile a content-addressed blob ("sha256-" + the digest of
// its bytes), so equal tiles share one blob and a revision that changes one tile costs one
// tile. Revisions are immutable tile maps; one is current per asset. Retain counts and named
// owners (the raster journal, a save in flight) protect revisions from `collect`, which then
// sweeps every blob no remaining revision names.
//
// Tiles stay straight end to end: colour is premultiplied only inside working tiles, so a
// pixel no stroke touched comes back byte for byte (a premultiplied round trip would turn
// (200,100,50,3) into (170,85,85,3)).
//
// Every mutation validates all of its input before it changes anything: a refused commit
// leaves the store exactly as it was.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "raster/raster_error.h"

namespace zarv::raster {

inline constexpr int32_t kTileSize = 256;

using Pixels = std::shared_ptr<const std::vector<uint8_t>>;

struct Tile {
  int32_t tile_x = 0, tile_y = 0;
  int32_t width = 0, height = 0;  // the last column and row are narrower
  Pixels pixels;                  // width * height * 4 bytes, straight RGBA, row-major
};

struct TilePatch {
  std::string asset_id;
  std::string base_revision;
  std::vector<Tile> tiles;
};

struct ManifestEntry {
  int32_t tile_x = 0, tile_y = 0;
  std::string blob;
};

struct TiledAssetInfo {
  std::string asset_id;
  int32_t width = 0, height = 0;
  std::string color_space;
  std::string current;  // revision id
};

struct CollectCounts {
  int64_t revisions = 0, blobs = 0;
};

// The initial pixels of a tile of an asset seeded from elsewhere (a decoded source image);
// nothing (an empty vector) leaves the tile transparent.
using TileLoader = std::function<std::vector<uint8_t>(int32_t tile_x, int32_t tile_y, int32_t width, int32_t height)>;

// Blob id -> tile bytes. The editor keeps the same operations over its indexed database; the
// engine's copy lives in memory.
class BlobStore {
 public:
  bool has(const std::string& id) const { return blobs_.count(id) != 0; }
  Pixels read(const std::string& id) const;
  // Writing a blob that is already there keeps the first copy: equal names mean equal bytes.
  void write(const std::string& id, Pixels bytes);
  void remove(const std::string& id) { blobs_.erase(id); }
  int64_t size() const { return static_cast<int64_t>(blobs_.size()); }
  // Removes every blob not in `keep`; answers how many went.
  int64_t sweep(const std::set<std::string>& keep);

 private:
  std::unordered_map<std::string, Pixels> blobs_;
};

// "sha256-" + 64 lower-case hex digits of the tile bytes.
std::string blob_id_of(const std::vector<uint8_t>& bytes);

class TiledRasterStore {
 public:
  static constexpr int64_t kDefaultResidentBytes = int64_t{256} << 20;
  explicit TiledRasterStore(int64_t max_resident_bytes = kDefaultResidentBytes);

  // Registers an asset with an empty first revision ("{id}:0") and answers that revision.
  RasterResult<std::string> create_asset(const std::string& asset_id, int32_t width, int32_t height,
                                         const std::string& color_space = "srgb", TileLoader loader = {});
  RasterResult<TiledAssetInfo> describe(const std::string& asset_id) const;
  bool has_asset(const std::string& asset_id) const { return assets_.count(asset_id) != 0; }

  // A tile of the current revision: resident, else its blob, else the loader (hashed, stored
  // and recorded in the revision), else transparent. A loaded tile of the wrong length is
  // "corrupt".
  RasterResult<Tile> read_tile(const std::string& asset_id, int32_t tile_x, int32_t tile_y);
  // The resident tile of the current revision, when it is resident.
  const Tile* resident_tile(const std::string& asset_id, int32_t tile_x, int32_t tile_y);

  RasterResult<std::string> commit_patch(const TilePatch& patch);
  RasterResult<std::vector<ManifestEntry>> manifest(const std::string& asset_id, const std::string& revision = "") const;
  RasterResult<bool> checkout(const std::string& asset_id, const std::string& revision);
  bool has_revision(const std::string& asset_id, const std::string& revision) const;

  void retain(const std::string& asset_id, const std::string& revision);
  void release(const std::string& asset_id, const std::string& revision);
  void set_owner_references(const std::string& owner, std::vector<std::pair<std::string, std::string>> refs);
  void clear_owner_references(const std::string& owner) { owners_.erase(owner); }
  CollectCounts collect();
  // Forgets every asset, blob, resident tile and owner.
  void clear();

  const BlobStore& blobs() const { return blobs_; }
  int64_t resident_bytes() const { return resident_bytes_; }

 private:
  struct Revision {
    std::map<std::pair<int32_t, int32_t>, std::string> tiles;  // (x, y) -> blob id
  };
  struct Asset {
    TiledAssetInfo info;
    std::map<std::string, Revision> revisions;
    std::map<std::string, int64_t> retained;
    TileLoader loader;
    int64_t next_revision = 0;
  };
  struct Resident {
    std::string key;
    Tile tile;
  };

  Asset* find(const std::string& asset_id);
  const Asset* find(const std::string& asset_id) const;
  static bool tile_fits(const TiledAssetInfo& info, const Tile& t);
  static std::string resident_key(const std::string& asset_id, const std::string& revision, int32_t x, int32_t y);
  void make_resident(const std::string& key, const Tile& tile);

  std::unordered_map<std::string, Asset> assets_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> owners_;
  BlobStore blobs_;
  // Least recently used first; a read moves a tile to the back.
  std::list<Resident> resident_;
  std::unordered_map<std::string, std::list<Resident>::iterator> resident_index_;
  int64_t resident_bytes_ = 0;
  int64_t max_resident_bytes_;
};

}  // namespace zarv::raster
