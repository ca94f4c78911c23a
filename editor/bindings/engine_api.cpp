// The C entry points of engine.wasm. Every answer is a result block the TypeScript side
// reads and frees: a little-endian uint32 byte length, then that many bytes of UTF-8 JSON.
// Nothing here throws (the WebAssembly build has no exceptions); failures the user should
// see come back as {"ok":false,"message":...} records.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "base/json_text.h"
#include "base/number_format.h"
#include "base/version.h"
#include "text/shaper.h"

namespace {

uint8_t* make_result(const std::string& json) {
  auto* block = static_cast<uint8_t*>(std::malloc(4 + json.size()));
  if (!block) return nullptr;
  const auto n = static_cast<uint32_t>(json.size());
  std::memcpy(block, &n, 4);  // WebAssembly is little-endian
  std::memcpy(block + 4, json.data(), json.size());
  return block;
}

uint8_t* string_result(const std::string& value) {
  std::string json;
  zarv::append_json_string(json, value);
  return make_result(json);
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void zarv_result_free(uint8_t* block) { std::free(block); }

EMSCRIPTEN_KEEPALIVE uint8_t* zarv_version() { return string_result(zarv::version()); }

EMSCRIPTEN_KEEPALIVE uint8_t* zarv_library_versions() {
  return string_result(zarv::library_versions());
}

EMSCRIPTEN_KEEPALIVE uint8_t* zarv_format_number(double value) {
  return string_result(zarv::format_number(value));
}

EMSCRIPTEN_KEEPALIVE uint8_t* zarv_shape(const uint8_t* font, uint32_t font_length,
                                         uint32_t face_index, const char* text,
                                         uint32_t text_length) {
  const auto result = zarv::text::shape_run(std::span<const uint8_t>(font, font_length),
                                            face_index, std::string_view(text, text_length));
  std::string json;
  if (!result.ok) {
    json = "{\"ok\":false,\"message\":";
    zarv::append_json_string(json, result.error);
    json += '}';
    return make_result(json);
  }
  json = "{\"ok\":true,\"unitsPerEm\":" + std::to_string(result.units_per_em) + ",\"glyphs\":[";
  for (size_t i = 0; i < result.glyphs.size(); ++i) {
    const auto& g = result.glyphs[i];
    if (i) json += ',';
    json += '[' + std::to_string(g.glyph) + ',' + std::to_string(g.cluster) + ',' +
            std::to_string(g.advance) + ',' + std::to_string(g.offset_x) + ',' +
            std::to_string(g.offset_y) + ']';
  }
  json += "]}";
  return make_result(json);
}

}  // extern "C"
