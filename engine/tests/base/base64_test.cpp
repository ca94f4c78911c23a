/*
 * Checks the base64 codec against fixed encode and decode pairs and its refusal of malformed text,
 * and checks that the asset store decodes a shared inline source once and hands back the same byte
 * buffer.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include "base/value.h"
#include "document/assets.h"

namespace {

TEST(Base64, RoundTripsAndRefusesJunk) {
  const struct {
    std::string raw, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(zarv::base64_encode({reinterpret_cast<const uint8_t*>(c.raw.data()), c.raw.size()}), c.encoded);
    const auto back = zarv::base64_decode(c.encoded);
    // Asserting stops the loop on a failed decode, so the next line never dereferences an empty
    // result.
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), c.raw);
  }
  EXPECT_TRUE(zarv::base64_decode("Zm9v\nYg"));
  // Each input breaks the format differently: a character outside the alphabet, a lone character,
  // data after padding, and too much padding.
  for (const char* bad : {"Zm9v!", "Z", "Zg==Zg", "Zg==="}) EXPECT_FALSE(zarv::base64_decode(bad)) << bad;
}

TEST(AssetStore, DecodesEachSharedStringOnce) {
  zarv::document::AssetStore store;
  const zarv::Value asset = zarv::Value::object({{"id", "img1"}, {"src", "data:image/png;base64,iVBORw=="}});
  const auto a = store.decode(asset);
  EXPECT_EQ(a.mime_type, "image/png");
  ASSERT_TRUE(a.bytes);
  EXPECT_EQ(a.bytes->size(), 4u);
  // A snapshot of the tree holds the same string: no second decode, same bytes.
  const zarv::Value copy = asset.with("w", 1);
  // This compares buffer addresses, not contents, so it passes only if the store returns its
  // cached decode.
  EXPECT_EQ(store.decode(copy).bytes.get(), a.bytes.get());
  // A source that is not inline base64 data gives no bytes.
  EXPECT_FALSE(store.decode(zarv::Value::object({{"src", "https://example.invalid/x.png"}})).bytes);
}

}  // namespace
