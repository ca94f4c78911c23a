/*
 * Keeps the undo and redo history of raster edits: each entry says one asset of the tiled store
 * went from its `before` revision to its `after` revision. Commit, record, undo, redo and discard
 * each check or change the store first and touch the stacks only after that succeeds, so a refused
 * step leaves both stacks as they were. After every change to the stacks, publish hands the store
 * the full set of revisions either stack names, under this journal's owner name.
 */
#include "raster/raster_journal.h"

#include <algorithm>

namespace zarv::raster {

// Succeeds only when the asset currently sits at `revision`. A describe failure passes its error
// through unchanged. A mismatch becomes "stale-revision" naming the caller, e.g. "Raster history
// expected revision r2, found r3".
RasterResult<bool> RasterRevisionJournal::expect(const std::string& asset_id, const std::string& revision, const char* who) {
  const auto info = store_.describe(asset_id);
  if (!info.ok) return RasterResult<bool>::failure(info.error, info.detail);
  if (info.value.current != revision)
    return raster_failure<bool>("stale-revision", asset_id,
                                std::string(who) + " expected revision " + revision + ", found " + info.value.current);
  return RasterResult<bool>::success(true);
}

// Only the undo stack is capped: a 201st push drops the oldest entry. Its revisions leave the
// owner references at the next publish.
void RasterRevisionJournal::push_undo(RasterHistoryEntry entry) {
  undo_.push_back(std::move(entry));
  while (undo_.size() > kMaxEntries) undo_.pop_front();
}

// Both revisions of every entry in both stacks, duplicates included, replace the whole reference
// set; an empty history publishes an empty list.
void RasterRevisionJournal::publish() {
  std::vector<std::pair<std::string, std::string>> refs;
  for (const auto* stack : {&undo_, &redo_})
    for (const auto& e : *stack) {
      refs.emplace_back(e.asset_id, e.before);
      refs.emplace_back(e.asset_id, e.after);
    }
  store_.set_owner_references(kOwner, std::move(refs));
}

RasterResult<RasterHistoryEntry> RasterRevisionJournal::commit_patch(const TilePatch& patch, const std::string& label) {
  const auto committed = store_.commit_patch(patch);
  if (!committed.ok) return RasterResult<RasterHistoryEntry>::failure(committed.error, committed.detail);
  // The entry runs from the patch's base revision to the revision the store answered with. A
  // refused patch returned above, before either stack changed.
  RasterHistoryEntry entry{patch.asset_id, patch.base_revision, committed.value, label};
  // A new edit ends the redo branch.
  redo_.clear();
  push_undo(entry);
  publish();
  return RasterResult<RasterHistoryEntry>::success(entry);
}

RasterResult<bool> RasterRevisionJournal::record_committed(const RasterHistoryEntry& entry) {
  const auto at = expect(entry.asset_id, entry.after, "Raster journal");
  if (!at.ok) {
    // The journal's own wording for an entry recorded after the fact.
    const auto info = store_.describe(entry.asset_id);
    if (!info.ok) return at;
    return raster_failure<bool>("stale-revision", entry.asset_id,
                                "Raster journal expected committed revision " + entry.after + ", found " + info.value.current);
  }
  redo_.clear();
  push_undo(entry);
  publish();
  return at;
}

RasterResult<RasterHistoryEntry> RasterRevisionJournal::undo() {
  if (undo_.empty()) return raster_failure<RasterHistoryEntry>("missing", "", "Nothing to undo");
  const RasterHistoryEntry entry = undo_.back();
  // Undo requires the asset to still be at the entry's `after`; redo below requires `before`. The
  // entry moves between stacks only once the checkout succeeded.
  const auto at = expect(entry.asset_id, entry.after, "Raster history");
  if (!at.ok) return RasterResult<RasterHistoryEntry>::failure(at.error, at.detail);
  const auto out = store_.checkout(entry.asset_id, entry.before);
  if (!out.ok) return RasterResult<RasterHistoryEntry>::failure(out.error, out.detail);
  undo_.pop_back();
  redo_.push_back(entry);
  publish();
  return RasterResult<RasterHistoryEntry>::success(entry);
}

RasterResult<RasterHistoryEntry> RasterRevisionJournal::redo() {
  if (redo_.empty()) return raster_failure<RasterHistoryEntry>("missing", "", "Nothing to redo");
  const RasterHistoryEntry entry = redo_.back();
  const auto at = expect(entry.asset_id, entry.before, "Raster history");
  if (!at.ok) return RasterResult<RasterHistoryEntry>::failure(at.error, at.detail);
  const auto out = store_.checkout(entry.asset_id, entry.after);
  if (!out.ok) return RasterResult<RasterHistoryEntry>::failure(out.error, out.detail);
  redo_.pop_back();
  push_undo(entry);
  publish();
  return RasterResult<RasterHistoryEntry>::success(entry);
}

RasterResult<bool> RasterRevisionJournal::discard(const RasterHistoryEntry& entry) {
  // Matches on asset and both revisions, ignoring the label, and takes the oldest match; no match
  // answers false and changes nothing.
  auto same = [&](const RasterHistoryEntry& e) { return e.asset_id == entry.asset_id && e.before == entry.before && e.after == entry.after; };
  auto it = std::find_if(undo_.begin(), undo_.end(), same);
  if (it == undo_.end()) return RasterResult<bool>::success(false);
  // Only later entries of the same asset block the discard; later entries of other assets stay
  // valid, and the redo stack is left alone.
  for (auto later = it + 1; later != undo_.end(); ++later)
    if (later->asset_id == entry.asset_id)
      return raster_failure<bool>("stale-revision", entry.asset_id, "Cannot discard " + entry.after + "; a later raster edit depends on it");
  const auto out = store_.checkout(entry.asset_id, entry.before);
  if (!out.ok) return out;
  undo_.erase(it);
  publish();
  return out;
}

}  // namespace zarv::raster
