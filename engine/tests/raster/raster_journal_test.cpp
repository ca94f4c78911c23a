/*
 * Checks RasterRevisionJournal over a TiledRasterStore holding one 256 by 256 asset, "a1". Each
 * committed patch advances the store's revision from a1:0 to a1:1 and onward. The journal turns
 * each commit into an undo step. It refuses to undo, record or discard when the store's current
 * revision differs from the one its history expects.
 */
#include "raster/raster_journal.h"

#include <gtest/gtest.h>

namespace zarv::raster {
namespace {

// A patch of one full tile at 0,0, every byte set to value, based on the given revision.
TilePatch patch(const std::string& base, uint8_t value) {
  auto px = std::make_shared<const std::vector<uint8_t>>(256 * 256 * 4, value);
  return {"a1", base, {Tile{0, 0, 256, 256, px}}};
}

// Reads byte 0 of tile 0,0 at the current revision, so it tells which stroke is showing.
uint8_t first_byte(TiledRasterStore& store) { return (*store.read_tile("a1", 0, 0).value.pixels)[0]; }

TEST(RasterRevisionJournal, TwoQuickStrokesLandInOrderAsTwoUndoSteps) {
  TiledRasterStore store;
  store.create_asset("a1", 256, 256);
  RasterRevisionJournal journal(store);
  const auto one = journal.commit_patch(patch("a1:0", 1), "Paint");
  ASSERT_TRUE(one.ok);
  // The second stroke reads the base revision when it commits: the first one's result.
  const auto two = journal.commit_patch(patch(store.describe("a1").value.current, 2), "Paint");
  ASSERT_TRUE(two.ok) << two.error;
  // Both strokes landed and the second is on top. The two undos that follow step back one stroke
  // each, to 1 and then to the untouched 0.
  EXPECT_EQ(first_byte(store), 2);
  ASSERT_TRUE(journal.undo().ok);
  EXPECT_EQ(first_byte(store), 1);
  ASSERT_TRUE(journal.undo().ok);
  EXPECT_EQ(first_byte(store), 0);
  ASSERT_TRUE(journal.redo().ok);
  EXPECT_EQ(first_byte(store), 1);
  // Everything undo and redo can reach survives collection.
  store.collect();
  ASSERT_TRUE(journal.redo().ok);
  EXPECT_EQ(first_byte(store), 2);
}

TEST(RasterRevisionJournal, RefusesToReplayOverAStoreThatMovedOn) {
  TiledRasterStore store;
  store.create_asset("a1", 256, 256);
  RasterRevisionJournal journal(store);
  const auto entry = journal.commit_patch(patch("a1:0", 1), "Paint").value;
  ASSERT_TRUE(store.commit_patch(patch("a1:1", 9)).ok);  // an edit the journal never saw
  const auto undone = journal.undo();
  ASSERT_FALSE(undone.ok);
  // The journal's own commit produced a1:1, but the outside commit moved the store to a1:2, so
  // undo is refused and the pixels stay 9.
  EXPECT_EQ(undone.error, "Raster history expected revision a1:1, found a1:2");
  EXPECT_EQ(first_byte(store), 9);
  EXPECT_EQ(journal.record_committed({"a1", "a1:0", "a1:1", "Paint"}).error,
            "Raster journal expected committed revision a1:1, found a1:2");
  (void)entry;
}

TEST(RasterRevisionJournal, DiscardIsRefusedWhileALaterEditDependsOnIt) {
  TiledRasterStore store;
  store.create_asset("a1", 256, 256);
  RasterRevisionJournal journal(store);
  const auto first = journal.commit_patch(patch("a1:0", 1), "Paint").value;
  const auto second = journal.commit_patch(patch("a1:1", 2), "Paint").value;
  // first made a1:1, and second was based on a1:1, so only the later edit can be discarded.
  // Discarding it returns the store to a1:1.
  EXPECT_EQ(journal.discard(first).error, "Cannot discard a1:1; a later raster edit depends on it");
  ASSERT_TRUE(journal.discard(second).ok);
  EXPECT_EQ(store.describe("a1").value.current, "a1:1");
  EXPECT_EQ(journal.undo_stack().size(), 1u);
}

}  // namespace
}  // namespace zarv::raster
