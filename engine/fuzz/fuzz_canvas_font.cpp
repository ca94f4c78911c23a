// Fonts are files the user picks (`zarv-cli draw --font`): any bytes must give glyphs or a
// refusal, never a crash. The first byte picks a turn, the next two a glyph; the rest is the
// font. The glyph is also drawn turned, as emboldened, slanted and squeezed text, through a
// context.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "canvas/canvas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarv::canvas;
  using zarv::IRect;
  using zarv::Matrix;
  if (size < 4) return 0;
  auto bytes = std::make_shared<std::vector<uint8_t>>(data + 3, data + size);
  const auto font = Font::load(bytes);
  if (!font) return 0;
  const double turn = data[0] / 40.0;
  const uint32_t glyph = static_cast<uint32_t>(data[1] | data[2] << 8);
  const Matrix m{std::cos(turn), std::sin(turn), -std::sin(turn), std::cos(turn), 0, 0};
  const Path p = font->glyph_path(glyph, 20, m, {40.25, 40});
  (void)rasterize(p, FillRule::NonZero, IRect{0, 0, 80, 80}, 0.2, EdgeModel::GlyphRows);
  auto image = create_image(80, 80);
  if (!image.ok) return 0;
  Context ctx(image.value);
  ctx.set_font(font);
  ctx.translate(40, 40);
  ctx.rotate(turn);
  const char text[] = {static_cast<char>(0x20 + data[1] % 0x5f), static_cast<char>(0x20 + data[2] % 0x5f), 0};
  // Emboldened, slanted, and squeezed into less room than it needs.
  ctx.set_font_string("bold 18px UI");
  ctx.fill_text(text, -10, 5);
  ctx.set_font_string("italic 18px UI");
  ctx.fill_text(text, -10, 25, 6);
  return 0;
}
