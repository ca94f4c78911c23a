/*
 * Tests the raster storage layers: a SHA-256 helper, RasterStore describing assets recorded in a
 * JSON document, and TiledRasterStore. TiledRasterStore splits each asset into a grid of tiles up
 * to 256 pixels wide and high and keeps numbered revisions a1:0, a1:1 and so on. Each revision has
 * a manifest of tiles that point to blobs named by the SHA-256 of their bytes. Tests cover stale
 * and malformed patches, blob sharing, collection with retained and owned revisions, and a
 * resident-tile budget with lazy seed loading. Refused operations are checked to leave revisions,
 * manifests and blobs unchanged.
 */
#include "raster/tile_store.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "raster/raster_store.h"
#include "raster/sha256.h"

namespace zarv::raster {
namespace {

// RGBA with 4 bytes per pixel. The size is computed in size_t so that w * h * 4 is not computed in
// 32-bit int.
Pixels filled(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return std::make_shared<const std::vector<uint8_t>>(std::move(px));
}

Tile tile(int32_t x, int32_t y, int32_t w, int32_t h, Pixels px) { return Tile{x, y, w, h, std::move(px)}; }

// Known input and digest pairs, including the empty input and a million-byte input that crosses
// many blocks.
TEST(Sha256, MatchesKnownDigests) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sha256_hex({reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()}), c.hex) << c.input.size();
  // Fed in pieces that straddle the block boundary, the digest is the same.
  const std::string text(200, 'q');
  Sha256 s;
  // Pieces of 37 bytes cover the 200 bytes as five full pieces and one of 15. Several pieces cross
  // 64-byte block edges, and the digest must still equal the one-shot result.
  for (size_t at = 0; at < text.size(); at += 37)
    s.update({reinterpret_cast<const uint8_t*>(text.data()) + at, std::min<size_t>(37, text.size() - at)});
  const auto whole = sha256({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(s.finish(), whole);
}

// 22360 squared is 499,969,600 and is accepted. 22361 squared is 500,014,321 and is refused, so
// the pixel limit lies between these areas.
TEST(RasterStore, DescribeJudgesTheSizeWithoutDecoding) {
  // The source is not an image at all: describe reads the record and never the pixels.
  auto doc_with = [](double w, double h) {
    return parse_json(R"({"assets":{"a1":{"id":"a1","src":"data:image/png;base64,AAAAAAAA","w":)" + std::to_string(w) +
                      R"(,"h":)" + std::to_string(h) + "}}}")
        .value;
  };
  RasterStore store;
  const auto accepted = store.describe(doc_with(22360, 22360), "a1");
  ASSERT_TRUE(accepted.ok) << accepted.error;
  EXPECT_EQ(accepted.value.width, 22360);
  // The source has 8 base64 characters and no padding, which gives 6 bytes.
  EXPECT_EQ(accepted.value.byte_length, 6);
  // The record names no color space, and describe reports "srgb".
  EXPECT_EQ(accepted.value.color_space, "srgb");

  const auto refused = store.describe(doc_with(22361, 22361), "a1");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Raster asset a1 exceeds the pixel limit");
  EXPECT_EQ(refused.detail.code, "oversized");
  EXPECT_EQ(refused.detail.asset_id, "a1");

  const struct {
    const char* json;
    const char* code;
    const char* message;
  } refusals[] = {
      {R"({"assets":{}})", "missing", "Raster asset a1 is missing"},
      {R"({"assets":{"a1":{"src":"data:,","w":0,"h":4}}})", "corrupt", "Raster asset a1 has invalid dimensions"},
      {R"({"assets":{"a1":{"src":"data:,","w":2.5,"h":4}}})", "corrupt", "Raster asset a1 has invalid dimensions"},
      {R"({"assets":{"a1":{"src":"blob:x","w":2,"h":4}}})", "corrupt", "Raster asset a1 has an invalid legacy source"},
  };
  for (const auto& r : refusals) {
    const auto got = store.describe(parse_json(r.json).value, "a1");
    ASSERT_FALSE(got.ok) << r.json;
    EXPECT_EQ(got.detail.code, r.code) << r.json;
    EXPECT_EQ(got.error, r.message) << r.json;
  }
}

TEST(RasterStore, LegacyRevisionIsLengthAndHashOfTheSource) {
  // FNV-1a of "a" is 0xe40c292c; of "" the offset basis.
  EXPECT_EQ(legacy_revision(""), "legacy-0-ztntfp");
  EXPECT_EQ(legacy_revision("a"), "legacy-1-1r9wi7g");
  // Code points past the BMP count as two UTF-16 units.
  EXPECT_EQ(legacy_revision("\xF0\x9F\x98\x80").substr(0, 9), "legacy-2-");
}

TEST(TiledRasterStore, CommitsPatchesAsNewRevisions) {
  TiledRasterStore store;
  // A new asset starts at revision :0 with no tiles written.
  ASSERT_EQ(store.create_asset("a1", 600, 300).value, "a1:0");
  // Three columns (256, 256, 88) and two rows (256, 44).
  const auto r1 = store.commit_patch({"a1", "a1:0", {tile(2, 1, 88, 44, filled(88, 44, 200, 100, 50, 3))}});
  ASSERT_TRUE(r1.ok) << r1.error;
  EXPECT_EQ(r1.value, "a1:1");
  const auto back = store.read_tile("a1", 2, 1);
  ASSERT_TRUE(back.ok);
  // Straight pixels come back byte for byte, even nearly transparent ones.
  EXPECT_EQ((std::vector<uint8_t>(back.value.pixels->begin(), back.value.pixels->begin() + 4)), (std::vector<uint8_t>{200, 100, 50, 3}));
  // A tile nothing wrote is transparent.
  const auto empty = store.read_tile("a1", 0, 0);
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value.pixels->size(), 256u * 256 * 4);
  EXPECT_EQ((*empty.value.pixels)[3], 0);

  // Checkout moves the current revision back to a1:0 without deleting a1:1, whose manifest can
  // still be read by name.
  ASSERT_TRUE(store.checkout("a1", "a1:0").ok);
  EXPECT_EQ(store.manifest("a1").value.size(), 0u);
  EXPECT_EQ(store.manifest("a1", "a1:1").value.size(), 1u);
}

TEST(TiledRasterStore, AStalePatchIsRefusedAndChangesNothing) {
  TiledRasterStore store;
  store.create_asset("a1", 512, 512);
  ASSERT_TRUE(store.commit_patch({"a1", "a1:0", {tile(0, 0, 256, 256, filled(256, 256, 1, 2, 3, 255))}}).ok);
  const auto blobs_before = store.blobs().size();
  const auto manifest_before = store.manifest("a1").value;

  // a1:1 already exists, so a patch based on a1:0 is stale even though it touches a different
  // tile.
  const auto stale = store.commit_patch({"a1", "a1:0", {tile(1, 1, 256, 256, filled(256, 256, 9, 9, 9, 255))}});
  ASSERT_FALSE(stale.ok);
  EXPECT_EQ(stale.error, "Raster patch targets stale revision a1:0");
  EXPECT_EQ(stale.detail.code, "stale-revision");
  EXPECT_EQ(store.describe("a1").value.current, "a1:1");
  EXPECT_EQ(store.blobs().size(), blobs_before);
  const auto manifest_after = store.manifest("a1").value;
  ASSERT_EQ(manifest_after.size(), manifest_before.size());
  EXPECT_EQ(manifest_after[0].blob, manifest_before[0].blob);
  // The refused patch did not reserve the next revision number.
  EXPECT_FALSE(store.has_revision("a1", "a1:2"));
}

TEST(TiledRasterStore, RefusesTilesOffTheGrid) {
  TiledRasterStore store;
  // 300 pixels give two columns and two rows, of 256 and 44.
  store.create_asset("a1", 300, 300);
  const struct {
    Tile t;
    const char* message;
  } bad[] = {
      {tile(1, 0, 256, 256, filled(256, 256, 0, 0, 0, 0)), "Raster patch contains invalid tile 1,0"},  // last column is 44 wide
      {tile(2, 0, 44, 256, filled(44, 256, 0, 0, 0, 0)), "Raster patch contains invalid tile 2,0"},
      {tile(0, 0, 256, 256, filled(256, 255, 0, 0, 0, 0)), "Raster patch contains invalid tile 0,0"},
      {tile(-1, 0, 256, 256, filled(256, 256, 0, 0, 0, 0)), "Raster patch contains invalid tile -1,0"},
  };
  for (const auto& b : bad) {
    // A good tile beside the bad one is not written either.
    const auto got = store.commit_patch({"a1", "a1:0", {tile(0, 1, 256, 44, filled(256, 44, 5, 5, 5, 5)), b.t}});
    ASSERT_FALSE(got.ok);
    EXPECT_EQ(got.error, b.message);
    EXPECT_EQ(got.detail.code, "corrupt");
    // No blob is stored for any tile of a refused patch.
    EXPECT_EQ(store.blobs().size(), 0);
  }
  // An unknown asset is refused before its tiles are looked at.
  EXPECT_EQ(store.commit_patch({"zz", "zz:0", {}}).error, "Raster asset zz is missing");
  EXPECT_EQ(store.create_asset("a1", 1, 1).error, "Raster asset a1 already exists");
}

TEST(TiledRasterStore, IdenticalTilesShareOneBlob) {
  TiledRasterStore store;
  store.create_asset("a1", 512, 512);
  store.create_asset("a2", 256, 256);
  const Pixels red = filled(256, 256, 255, 0, 0, 255);
  // Separate buffers with equal bytes, in two assets and two revisions.
  const auto r = store.commit_patch({"a1", "a1:0", {tile(0, 0, 256, 256, red), tile(1, 1, 256, 256, filled(256, 256, 255, 0, 0, 255))}});
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(store.commit_patch({"a2", "a2:0", {tile(0, 0, 256, 256, filled(256, 256, 255, 0, 0, 255))}}).ok);
  ASSERT_TRUE(store.commit_patch({"a1", "a1:1", {tile(1, 0, 256, 256, filled(256, 256, 255, 0, 0, 255))}}).ok);
  // Four tile writes of equal bytes across two assets and three revisions are stored as a single
  // blob.
  EXPECT_EQ(store.blobs().size(), 1);
  const auto m = store.manifest("a1").value;
  ASSERT_EQ(m.size(), 3u);
  // The blob id is "sha256-" followed by the hex digest of the tile's bytes.
  EXPECT_EQ(m[0].blob, "sha256-" + sha256_hex(*red));
  EXPECT_EQ(m[1].blob, m[0].blob);
  EXPECT_EQ(m[2].blob, m[0].blob);
}

TEST(TiledRasterStore, CollectKeepsWhatIsCurrentRetainedOrOwned) {
  TiledRasterStore store;
  store.create_asset("a1", 256, 256);
  std::string rev = "a1:0";
  // Revisions a1:1 to a1:4, each filling the tile with v, so each revision has its own blob.
  for (uint8_t v = 1; v <= 4; ++v) rev = store.commit_patch({"a1", rev, {tile(0, 0, 256, 256, filled(256, 256, v, v, v, 255))}}).value;
  store.retain("a1", "a1:1");
  // Owner references work like retain but are grouped under an owner name, so they can be cleared
  // together.
  store.set_owner_references("raster-journal", {{"a1", "a1:2"}});
  const auto counts = store.collect();
  EXPECT_EQ(counts.revisions, 2);  // a1:0 and a1:3
  EXPECT_EQ(counts.blobs, 1);      // the tile of a1:3
  EXPECT_TRUE(store.has_revision("a1", "a1:1"));
  EXPECT_TRUE(store.has_revision("a1", "a1:2"));
  EXPECT_TRUE(store.has_revision("a1", "a1:4"));
  // Once a1:1 and a1:2 lose their protection, the next collect removes both revisions and their
  // two blobs. Only a1:4 and its blob remain.
  store.release("a1", "a1:1");
  store.clear_owner_references("raster-journal");
  const auto again = store.collect();
  EXPECT_EQ(again.revisions, 2);
  EXPECT_EQ(again.blobs, 2);
  EXPECT_EQ(store.blobs().size(), 1);
  ASSERT_TRUE(store.read_tile("a1", 0, 0).ok);
  EXPECT_EQ((*store.read_tile("a1", 0, 0).value.pixels)[0], 4);
}

TEST(TiledRasterStore, LoadsSeedTilesOnceAndKeepsResidentsInBudget) {
  int loads = 0;
  // One tile's worth of budget: at least one tile stays whatever the budget says.
  TiledRasterStore store(1);
  // The seed callback runs when a tile is first read. It fills tile x with 10 + x, so tile 1,0
  // reads 11.
  store.create_asset("a1", 512, 256, "srgb", [&](int32_t x, int32_t, int32_t w, int32_t h) {
    ++loads;
    return std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, static_cast<uint8_t>(10 + x));
  });
  EXPECT_EQ((*store.read_tile("a1", 1, 0).value.pixels)[0], 11);
  // Reading a seeded tile writes it into the current revision's manifest.
  EXPECT_EQ(store.manifest("a1").value.size(), 1u);  // recorded in the revision
  EXPECT_EQ((*store.read_tile("a1", 0, 0).value.pixels)[0], 10);
  // Only one tile's 262,144 bytes stay resident: reading 0,0 evicted 1,0.
  EXPECT_EQ(store.resident_bytes(), 256 * 256 * 4);
  EXPECT_EQ(store.resident_tile("a1", 1, 0), nullptr);
  EXPECT_EQ((*store.read_tile("a1", 1, 0).value.pixels)[0], 11);
  // Tile 1,0 came back from its blob and not from the callback, so each tile was loaded only once.
  EXPECT_EQ(loads, 2);  // the evicted tile came back from its blob

  TiledRasterStore wrong;
  // A 10 by 10 tile needs 400 bytes. The callback returns 7, and reading the tile reports
  // "corrupt".
  wrong.create_asset("a1", 10, 10, "srgb", [](int32_t, int32_t, int32_t, int32_t) { return std::vector<uint8_t>(7); });
  EXPECT_EQ(wrong.read_tile("a1", 0, 0).detail.code, "corrupt");
}

}  // namespace
}  // namespace zarv::raster
