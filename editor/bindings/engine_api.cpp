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

#include "base/json.h"
#include "base/json_text.h"
#include "base/number_format.h"
#include "base/version.h"
#include "document/normalise.h"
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

uint8_t* failure_result(const std::string& message) {
  std::string json = "{\"ok\":false,\"message\":";
  zarv::append_json_string(json, message);
  json += '}';
  return make_result(json);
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
  if (!result.ok) return failure_result(result.error);
  const zarv::text::ShapedRun& run = result.value;
  std::string json = "{\"ok\":true,\"unitsPerEm\":" + std::to_string(run.units_per_em) + ",\"glyphs\":[";
  for (size_t i = 0; i < run.glyphs.size(); ++i) {
    const auto& g = run.glyphs[i];
    if (i) json += ',';
    json += '[' + std::to_string(g.glyph) + ',' + std::to_string(g.cluster) + ',' +
            std::to_string(g.advance) + ',' + std::to_string(g.offset_x) + ',' +
            std::to_string(g.offset_y) + ']';
  }
  json += "]}";
  return make_result(json);
}

// Parses JSON text and writes it back: {"ok":true,"value":<the text as the engine writes it>}.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_json_round_trip(const char* text, uint32_t length) {
  const auto parsed = zarv::parse_json(std::string_view(text, length));
  if (!parsed.ok) return failure_result(parsed.error);
  std::string json = "{\"ok\":true,\"value\":";
  zarv::append_json(json, parsed.value);
  json += '}';
  return make_result(json);
}

// A document record (or a project file's envelope) normalised as loading does:
// {"ok":true,"doc":<document>,"geometryEffectsRemoved":n,"effectsDropped":n}.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_normalize_document(const char* text, uint32_t length) {
  const auto parsed = zarv::parse_json(std::string_view(text, length));
  if (!parsed.ok) return failure_result(parsed.error);
  const zarv::Value& v = parsed.value;
  const zarv::Value& record = v["doc"].is_object() && v.has("version") ? v["doc"] : v;
  zarv::document::NormaliseReport report;
  const zarv::Value doc = zarv::document::normalise_document(record, &report);
  std::string json = "{\"ok\":true,\"doc\":";
  zarv::append_json(json, doc);
  json += ",\"geometryEffectsRemoved\":" + std::to_string(report.geometry_effects_removed) +
          ",\"effectsDropped\":" + std::to_string(report.effects_dropped) + '}';
  return make_result(json);
}

}  // extern "C"
