#pragma once
// The tile history of raster edits: each entry moves one asset of the tiled store from one
// revision to another ("setRasterRevision"). Undo and redo first check that the asset is
// where the entry left it, so a history that drifted from the store is refused rather than
// replayed over someone else's pixels. Every revision either stack names is published as the
// journal's owner references, so the store's `collect` keeps exactly what undo can reach.
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "raster/tile_store.h"

namespace zarv::raster {

struct RasterHistoryEntry {
  std::string asset_id;
  std::string before, after;
  std::string label;
};

class RasterRevisionJournal {
 public:
  static constexpr size_t kMaxEntries = 200;
  static constexpr const char* kOwner = "raster-journal";

  explicit RasterRevisionJournal(TiledRasterStore& store) : store_(store) {}
  ~RasterRevisionJournal() { store_.clear_owner_references(kOwner); }
  RasterRevisionJournal(const RasterRevisionJournal&) = delete;
  RasterRevisionJournal& operator=(const RasterRevisionJournal&) = delete;

  // Commits to the store and records the entry (clearing what could be redone).
  RasterResult<RasterHistoryEntry> commit_patch(const TilePatch& patch, const std::string& label);
  // Records an edit already committed; the asset must be at its `after` revision.
  RasterResult<bool> record_committed(const RasterHistoryEntry& entry);
  RasterResult<RasterHistoryEntry> undo();
  RasterResult<RasterHistoryEntry> redo();
  // Drops an entry and checks out its `before`; refused when a later entry of the same asset
  // depends on it.
  RasterResult<bool> discard(const RasterHistoryEntry& entry);

  const std::deque<RasterHistoryEntry>& undo_stack() const { return undo_; }
  const std::deque<RasterHistoryEntry>& redo_stack() const { return redo_; }

 private:
  RasterResult<bool> expect(const std::string& asset_id, const std::string& revision, const char* who);
  void push_undo(RasterHistoryEntry entry);
  void publish();

  TiledRasterStore& store_;
  std::deque<RasterHistoryEntry> undo_, redo_;  // oldest first
};

}  // namespace zarv::raster
