// Fonts are files the user picks: any bytes must give glyphs or a refusal, never a crash.
// The first byte picks the face index, the next 16 are the text, the rest the font.
#include <cstdint>
#include <span>
#include <string_view>

#include "text/shaper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  const uint32_t face = data[0] % 4;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), 16);
  const auto result = zarv::text::shape_run(std::span<const uint8_t>(data + 17, size - 17), face, text);
  if (result.ok && result.value.glyphs.size() > 64) __builtin_trap();
  return 0;
}
