/*
 * Shapes each text in a shared JSON fixture with the system font and compares every glyph, as a
 * five-number array of id, cluster, advance and x and y offsets, with the fixture's rows; units
 * per em are checked too. The second test hands shape_run byte spans that are not a usable font,
 * or a face index beyond the file, and expects the exact error message.
 */
#include "text/shaper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

std::vector<uint8_t> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as an empty vector, which the test reports by the font's path.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// shaping.json is shared with the WebAssembly test: both builds must give these glyphs.
TEST(Shaper, MatchesSharedFixture) {
  const auto font = read_bytes(ZARV_SYSTEM_FONT);
  ASSERT_FALSE(font.empty()) << "missing " << ZARV_SYSTEM_FONT;
  std::ifstream in(ZARV_FIXTURES "/shaping.json");
  const auto fixture = nlohmann::json::parse(in);
  for (const auto& c : fixture["cases"]) {
    const std::string text = c["text"];
    const auto result = zarv::text::shape_run(font, 0, text);
    ASSERT_TRUE(result.ok) << text << ": " << result.error;
    EXPECT_EQ(result.value.units_per_em, fixture["unitsPerEm"].get<uint32_t>());
    nlohmann::json glyphs = nlohmann::json::array();
    for (const auto& g : result.value.glyphs)
      glyphs.push_back({g.glyph, g.cluster, g.advance, g.offset_x, g.offset_y});
    EXPECT_EQ(glyphs, c["glyphs"]) << c["why"].get<std::string>();
  }
}

TEST(Shaper, RefusesWhatIsNotAFont) {
  const auto font = read_bytes(ZARV_SYSTEM_FONT);
  // The first 64 bytes of a real font: a valid start that breaks off.
  std::vector<uint8_t> truncated(font.begin(), font.begin() + 64);
  const std::vector<uint8_t> garbage(1000, 0xAB);
  const struct {
    const char* name;
    std::span<const uint8_t> bytes;
    uint32_t face;
    const char* error;
  } cases[] = {
      {"empty", {}, 0, "The font file could not be read."},
      {"garbage", garbage, 0, "The font file could not be read."},
      {"truncated", truncated, 0, "The font file could not be read."},
      {"face out of range", font, 1, "The font file has no such face."},
  };
  for (const auto& c : cases) {
    // Only bytes and face vary; the text is the same for every case.
    const auto result = zarv::text::shape_run(c.bytes, c.face, "abc");
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
}

}  // namespace
