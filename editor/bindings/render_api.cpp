// Rendering entry points of engine.wasm. The engine paints into its own memory; the stage
// reads the pixels of the changed region straight out of the heap (unpremultiplied RGBA, as
// ImageData wants them) and puts only that region on its canvas.
#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_text.h"
#include "document/normalise.h"
#include "io/asset_images.h"
#include "io/project.h"
#include "render/backend.h"
#include "render/overlays.h"
#include "render/painter.h"
#include "render/scene.h"

namespace {

uint8_t* make_block(const std::string& json) {
  auto* block = static_cast<uint8_t*>(std::malloc(4 + json.size()));
  if (!block) return nullptr;
  const auto n = static_cast<uint32_t>(json.size());
  std::memcpy(block, &n, 4);
  std::memcpy(block + 4, json.data(), json.size());
  return block;
}

uint8_t* refusal(const std::string& message) {
  std::string json = "{\"ok\":false,\"message\":";
  zarv::append_json_string(json, message);
  json += '}';
  return make_block(json);
}

// A project file (as opening does) or a bare document record (normalised).
bool read_document(const char* text, uint32_t length, zarv::Value& doc, std::string& error) {
  const std::string_view view(text, length);
  if (auto file = zarv::io::parse_project(view)) {
    doc = file->doc;
    return true;
  }
  const auto parsed = zarv::parse_json(view);
  if (parsed.ok && parsed.value.is_object() && !parsed.value.has("version") && parsed.value["surfaces"].is_array()) {
    doc = zarv::document::normalise_document(parsed.value);
    return true;
  }
  error = zarv::io::open_error_message(view);
  return false;
}

// One stage: the compiler's snapshot, the backend's frame and decoded images, kept between
// frames so an unchanged frame costs nothing and an edit recomputes only what changed.
struct Stage {
  zarv::render::SceneCompiler compiler;
  std::unique_ptr<zarv::render::Renderer> renderer;
  zarv::io::AssetImages images;
  zarv::Value doc;
  std::string revision;
  uint64_t source = 0;
  std::vector<std::string> changed;
  bool changed_known = true;
  std::vector<uint8_t> pixels;  // the last region handed out
  zarv::render::StageOverlays overlays;  // what the tools show over every following frame
};

uint64_t next_source = 1;

}  // namespace

extern "C" {

// One surface as zarv-cli render draws it: {"ok":true,"width","height","pixels"} where pixels
// is the heap address of width × height × 4 unpremultiplied RGBA bytes the caller frees.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_render_surface(const char* text, uint32_t length, const char* surface,
                                                  uint32_t surface_length, double scale, int transparent) {
  zarv::Value doc;
  std::string error;
  if (!read_document(text, length, doc, error)) return refusal(error);
  zarv::io::AssetImages images;
  zarv::render::PainterSetup setup;
  setup.images = [&](const std::string& id) { return images.get(doc, id); };
  const auto r = zarv::render::render_surface(doc, std::string_view(surface, surface_length), scale, transparent != 0, setup);
  if (!r.ok) return refusal(r.error);
  const int64_t n = int64_t{r.value.width} * r.value.height;
  auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max<int64_t>(n * 4, 1))));
  if (!out) return refusal("The engine is out of memory.");
  zarv::canvas::unpremultiply(r.value.data.data(), out, n);
  return make_block("{\"ok\":true,\"width\":" + std::to_string(r.value.width) + ",\"height\":" +
                    std::to_string(r.value.height) + ",\"pixels\":" +
                    std::to_string(reinterpret_cast<uintptr_t>(out)) + "}");
}

EMSCRIPTEN_KEEPALIVE Stage* zarv_stage_create() {
  auto* stage = new Stage();
  stage->renderer = std::make_unique<zarv::render::Renderer>(zarv::render::PainterSetup{});
  Stage* raw = stage;
  zarv::render::PainterSetup setup;
  setup.images = [raw](const std::string& id) { return raw->images.get(raw->doc, id); };
  stage->renderer->set_setup(std::move(setup));
  return stage;
}

EMSCRIPTEN_KEEPALIVE void zarv_stage_destroy(Stage* stage) { delete stage; }

// Replaces the stage's document (a new tab or a loaded file): {"ok":true,"surfaces":n}.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_stage_set_document(Stage* stage, const char* text, uint32_t length,
                                                      const char* revision, uint32_t revision_length) {
  if (!stage) return refusal("The stage is not open.");
  zarv::Value doc;
  std::string error;
  if (!read_document(text, length, doc, error)) return refusal(error);
  stage->doc = doc;
  stage->revision.assign(revision, revision_length);
  stage->source = next_source++;
  stage->changed.clear();
  stage->changed_known = false;
  return make_block("{\"ok\":true,\"surfaces\":" + std::to_string(doc["surfaces"].size()) + "}");
}

// Replaces nodes of the stage's document (an edit): `text` is {"nodeId": node record, ...}.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_stage_set_nodes(Stage* stage, const char* text, uint32_t length,
                                                   const char* revision, uint32_t revision_length) {
  if (!stage) return refusal("The stage is not open.");
  const auto parsed = zarv::parse_json(std::string_view(text, length));
  if (!parsed.ok || !parsed.value.is_object()) return refusal(parsed.ok ? "The nodes must be a record." : parsed.error);
  zarv::Value nodes = stage->doc["nodes"];
  for (const auto& [id, node] : parsed.value.fields()) {
    nodes = nodes.with(id, node);
    stage->changed.push_back(id);
  }
  stage->doc = stage->doc.with("nodes", nodes);
  stage->revision.assign(revision, revision_length);
  return make_block("{\"ok\":true}");
}

// What the editing tools show over the document from the next frame on (render/overlays.h
// has the record): {"ok":true}, or a refusal that keeps the overlays shown until now.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_stage_set_overlays(Stage* stage, const char* text, uint32_t length) {
  if (!stage) return refusal("The stage is not open.");
  auto parsed = zarv::render::parse_stage_overlays(std::string_view(text, length));
  if (!parsed.ok) return refusal(parsed.error);
  stage->overlays = std::move(parsed.value);
  return make_block("{\"ok\":true}");
}

// The face the stage sets surface names and size labels in: {"ok":true}, or a refusal that
// keeps the face it had. The frame is drawn anew with it.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_stage_set_interface_font(Stage* stage, const uint8_t* bytes, uint32_t length) {
  if (!stage) return refusal("The stage is not open.");
  auto font = zarv::canvas::Font::load(std::make_shared<const std::vector<uint8_t>>(bytes, bytes + length));
  if (!font) return refusal("The interface font is not a usable font.");
  zarv::render::PainterSetup setup = stage->renderer->setup();
  setup.ui_font = std::move(font);
  stage->renderer->set_setup(std::move(setup));
  return make_block("{\"ok\":true}");
}

// Draws a frame: the camera (world to CSS pixels), the CSS size and dpr, options as flags
// (1 chrome, 2 scene dirty, 4 refine, 8 outline) and an optional dirty rectangle (w > 0).
// Answers the render result and the device rectangle that changed. A pan by whole device
// pixels moves the last frame instead of drawing it: "shift" says by how much, and "strips"
// lists the only rectangles drawn anew (the exposed edges and where the overlays changed), so
// a caller that moves its own copy of the frame likewise need take only those; "changed"
// still covers every pixel that differs from the last frame.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_stage_render(Stage* stage, double css_w, double css_h, double dpr, double a,
                                                double b, double c, double d, double e, double f, int flags,
                                                int dx, int dy, int dw, int dh) {
  if (!stage) return refusal("The stage is not open.");
  zarv::render::CompileInput in;
  in.doc = stage->doc;
  in.source = stage->source;
  in.revision = stage->revision;
  if (stage->changed_known) in.changed_node_ids = stage->changed;
  in.viewport = {css_w, css_h, dpr, {a, b, c, d, e, f}};
  if (dw > 0 && dh > 0) {
    in.dirty_rect = zarv::IRect{dx, dy, dw, dh};
  } else if (stage->changed_known && !stage->changed.empty() && stage->compiler.snapshot()) {
    // An edit of known nodes repaints only where they were and where they are now.
    in.dirty_rect = zarv::render::edit_dirty_rect(stage->compiler.snapshot()->document, stage->doc, stage->changed,
                                                  in.viewport);
  }
  in.options.chrome = (flags & 1) != 0;
  in.options.scene_dirty = (flags & 2) != 0;
  in.options.refine_vector_cache = (flags & 4) != 0;
  in.options.outline = (flags & 8) != 0;
  in.options.selection = stage->overlays.selection;
  in.options.overlays = stage->overlays.overlays;
  const auto packet = stage->compiler.compile(in);
  const auto result = stage->renderer->render(packet);
  stage->changed.clear();
  stage->changed_known = true;
  const auto& frame = stage->renderer->frame();
  const zarv::IRect changed = result.changed;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", result.duration_ms);
  std::string json = "{\"ok\":true,\"durationMs\":" + std::string(buf) +
                     ",\"usedDirtyRect\":" + (result.used_dirty_rect ? "true" : "false") +
                     ",\"dirtyFallback\":" + (result.dirty_fallback ? "true" : "false") +
                     ",\"reusedScene\":" + (result.reused_scene ? "true" : "false") +
                     ",\"overlaysOnly\":" + (result.overlays_only ? "true" : "false") +
                     ",\"width\":" + std::to_string(frame.width) + ",\"height\":" + std::to_string(frame.height) +
                     ",\"changed\":{\"x\":" + std::to_string(changed.x) + ",\"y\":" + std::to_string(changed.y) +
                     ",\"w\":" + std::to_string(changed.w) + ",\"h\":" + std::to_string(changed.h) + "}";
  auto add_rect = [&json](const zarv::IRect& r) {
    json += "{\"x\":" + std::to_string(r.x) + ",\"y\":" + std::to_string(r.y) + ",\"w\":" + std::to_string(r.w) +
            ",\"h\":" + std::to_string(r.h) + "}";
  };
  json += ",\"shift\":";
  if (result.shifted) {
    json += "{\"dx\":" + std::to_string(result.shift_x) + ",\"dy\":" + std::to_string(result.shift_y) + "}";
  } else {
    json += "null";
  }
  json += ",\"strips\":[";
  if (result.shifted) {
    for (size_t i = 0; i < result.strips.size(); ++i) {
      if (i) json += ',';
      add_rect(result.strips[i]);
    }
  } else if (changed.w > 0 && changed.h > 0) {
    add_rect(changed);
  }
  json += "]}";
  return make_block(json);
}

// The heap address of a region of the last frame as unpremultiplied RGBA (w × h × 4 bytes,
// valid until the next call), or 0 for a region outside the frame.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_stage_pixels(Stage* stage, int x, int y, int w, int h) {
  if (!stage) return nullptr;
  const auto& frame = stage->renderer->frame();
  const auto r = zarv::intersect({x, y, w, h}, {0, 0, frame.width, frame.height});
  if (r.empty() || r.x != x || r.y != y || r.w != w || r.h != h) return nullptr;
  stage->pixels.resize(static_cast<size_t>(int64_t{w} * h * 4));
  for (int row = 0; row < h; ++row)
    zarv::canvas::unpremultiply(frame.row(y + row) + int64_t{x} * 4, stage->pixels.data() + int64_t{row} * w * 4, w);
  return stage->pixels.data();
}

// A page thumbnail that fits max_w × max_h: {"ok":true,"width","height","pixels"} where pixels
// is the heap address of unpremultiplied RGBA the caller frees. Kept while every record it was
// drawn from is the same.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_stage_thumbnail(Stage* stage, const char* id, uint32_t id_length, double max_w,
                                                   double max_h) {
  if (!stage) return refusal("The stage is not open.");
  const std::string surface_id(id, id_length);
  const zarv::Value* surface = nullptr;
  for (const auto& s : stage->doc["surfaces"].items())
    if (s["id"].as_string() == surface_id) surface = &s;
  if (!surface) return refusal("There is no thumbnail for this surface.");
  char size[64];
  std::snprintf(size, sizeof size, ":%gx%g", max_w, max_h);
  const std::string key = surface_id + size;
  auto refs = zarv::render::thumbnail_refs(stage->doc, *surface);
  auto& caches = stage->renderer->caches();
  const zarv::canvas::Image* image = caches.thumbnail(key, refs);
  if (!image) {
    // Drawn as exports draw, without touching the stage's frame caches.
    zarv::render::PainterSetup setup = stage->renderer->setup();
    setup.caches = nullptr;
    auto r = zarv::render::render_thumbnail(stage->doc, surface_id, max_w, max_h, setup);
    if (!r.ok) return refusal(r.error);
    caches.keep_thumbnail(key, refs, std::move(r.value), stage->doc["surfaces"].size());
    image = caches.thumbnail(key, refs);
    if (!image) return refusal("There is no thumbnail for this surface.");
  }
  const int64_t n = int64_t{image->width} * image->height;
  auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max<int64_t>(n * 4, 1))));
  if (!out) return refusal("The engine is out of memory.");
  zarv::canvas::unpremultiply(image->data.data(), out, n);
  return make_block("{\"ok\":true,\"width\":" + std::to_string(image->width) + ",\"height\":" +
                    std::to_string(image->height) + ",\"pixels\":" + std::to_string(reinterpret_cast<uintptr_t>(out)) + "}");
}

}  // extern "C"
