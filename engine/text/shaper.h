#pragma once
// Shaping one run of text in one font face: the first step of text composition, and the
// engine's single door to HarfBuzz for it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zarv::text {

struct ShapedGlyph {
  uint32_t glyph = 0;    // glyph id in the face
  uint32_t cluster = 0;  // UTF-16 offset of the first code unit the glyph came from
  int32_t advance = 0;   // horizontal advance in font units
  int32_t offset_x = 0;
  int32_t offset_y = 0;
};

struct ShapedRun {
  uint32_t units_per_em = 0;
  std::vector<ShapedGlyph> glyphs;
};

// Font bytes come from files the user picked, so they are untrusted: a file that is not a
// font (or has no such face) is an ordinary failed result, never a crash.
// Script, language and direction are guessed from the text. A failure's message is a whole
// sentence for the user.
Result<ShapedRun> shape_run(std::span<const uint8_t> font, uint32_t face_index, std::string_view utf8);

}  // namespace zarv::text
