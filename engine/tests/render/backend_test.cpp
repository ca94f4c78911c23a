#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "base/json.h"
#include "render/backend.h"

namespace zarv::render {
namespace {

template <typename... Fields>
constexpr size_t count_of(const Fields&...) {
  return sizeof...(Fields);
}

// A 40 × 30 page holding a square "a" and a group "g" of a square "b", and a second page.
const Value& frame_document() {
  static const Value doc = [] {
    auto square = [](const std::string& id, double x) {
      auto point = [](double px, double py) {
        return R"({"point":{"x":)" + std::to_string(px) + R"(,"y":)" + std::to_string(py) + "}}";
      };
      return "\"" + id + R"(":{"id":")" + id + R"(","kind":"path","transform":[1,0,0,1,0,0],"opacity":1,
        "visible":true,"blend":"normal","effects":[],"fill":{"type":"solid","color":"#3366ff"},
        "geometry":{"subpaths":[{"closed":true,"anchors":[)" +
             point(x, 5) + "," + point(x + 10, 5) + "," + point(x + 10, 15) + "," + point(x, 15) + "]}]}}";
    };
    const auto parsed = parse_json(R"({"nodes":{)" + square("a", 5) + "," + square("b", 20) + R"(,
      "g":{"id":"g","kind":"group","transform":[1,0,0,1,0,0],"opacity":0.5,"visible":true,"blend":"normal",
      "effects":[],"children":["b"]}},"surfaces":[
      {"id":"s1","name":"Page","frame":{"x":0,"y":0,"w":40,"h":30},"background":"#ffffff","children":["a","g"]},
      {"id":"s2","name":"Next","frame":{"x":0,"y":40,"w":40,"h":30},"background":"#ffffff","children":[]}]})");
    return parsed.value;
  }();
  return doc;
}

// A frame of that document; every packet holds the very same document.
RenderPacket frame_packet() {
  RenderPacket packet;
  packet.viewport = {60, 90, 1, {1, 0, 0, 1, 5, 5}};
  Scene scene;
  scene.revision = "1";
  scene.document = frame_document();
  scene.visible_surface_ids = {"s1"};
  scene.options.scene_dirty = false;
  packet.scene = std::move(scene);
  return packet;
}

TEST(Renderer, AFrameIsReusedOnlyWhileEverythingItShowsIsTheSame) {
  ASSERT_TRUE(frame_document()["surfaces"].is_array());
  struct Row {
    const char* what;  // the option, or the part of the frame, that differs
    std::function<void(RenderPacket&)> change;
    bool reused;
  };
  auto option = [](std::function<void(SceneOptions&)> change) {
    return [change](RenderPacket& p) { change(p.scene->options); };
  };
  const Row rows[] = {
      {"nothing", [](RenderPacket&) {}, true},
      {"selection", option([](SceneOptions& o) { o.selection = {"a"}; }), false},
      {"overlays", option([](SceneOptions& o) { o.overlays.hover = "a"; }), false},
      // Asks only for stretched surface bitmaps to be drawn anew, and none is on screen.
      {"refine_vector_cache", option([](SceneOptions& o) { o.refine_vector_cache = true; }), true},
      {"scene_dirty", option([](SceneOptions& o) { o.scene_dirty = true; }), false},
      {"show_guides", option([](SceneOptions& o) { o.show_guides = false; }), false},
      {"bleed_preview", option([](SceneOptions& o) { o.bleed_preview = true; }), false},
      {"chrome", option([](SceneOptions& o) { o.chrome = false; }), false},
      {"outline", option([](SceneOptions& o) { o.outline = true; }), false},
      {"purpose", option([](SceneOptions& o) { o.purpose = "print"; }), false},
      {"isolation", option([](SceneOptions& o) { o.isolation = Isolation{"g", "s1"}; }), false},
      {"presentation", option([](SceneOptions& o) { o.presentation = "s1"; }), false},
      {"doc_name", option([](SceneOptions& o) { o.doc_name = "Poster"; }), false},
      {"now_ms", option([](SceneOptions& o) { o.now_ms += 86400000; }), false},
      // Date fields change once a day: a later hour of the same day shows the same frame.
      {"now_ms", option([](SceneOptions& o) { o.now_ms += 3600000; }), true},
      {"live_paint", option([](SceneOptions& o) { o.live_paint = parse_json(R"({"nodeId":"a"})").value; }), false},
      {"pasteboard", option([](SceneOptions& o) { o.pasteboard = "#000000"; }), false},
      {"transparent", option([](SceneOptions& o) { o.transparent = true; }), false},
      {"export_view", option([](SceneOptions& o) { o.export_view = true; }), false},
      {"drag_ghost", option([](SceneOptions& o) { o.drag_ghost = DragGhost{{"a"}, 0.5}; }), false},
      {"proof", option([](SceneOptions& o) { o.proof = parse_json(R"({"profile":"coated"})").value; }), false},
      {"viewport size", [](RenderPacket& p) { p.viewport.css_width = 61; }, false},
      {"viewport dpr", [](RenderPacket& p) { p.viewport.dpr = 2; }, false},
      {"camera", [](RenderPacket& p) { p.viewport.transform.e = 6; }, false},
      {"surfaces drawn", [](RenderPacket& p) { p.scene->visible_surface_ids.push_back("s2"); }, false},
  };
  // Every option has a row: the binding names each field of SceneOptions, so an option added
  // there does not compile here until it is counted, and the count must match the rows.
  const SceneOptions defaults;
  const auto& [selection, overlays, refine_vector_cache, scene_dirty, show_guides, bleed_preview, chrome, outline, purpose,
               isolation, presentation, doc_name, now_ms, live_paint, pasteboard, transparent, export_view, drag_ghost,
               proof] = defaults;
  const size_t options = count_of(selection, overlays, refine_vector_cache, scene_dirty, show_guides, bleed_preview, chrome,
                                  outline, purpose, isolation, presentation, doc_name, now_ms, live_paint, pasteboard,
                                  transparent, export_view, drag_ghost, proof);
  std::set<std::string> covered;
  for (const auto& row : rows) covered.insert(row.what);
  EXPECT_EQ(covered.size(), options + 5) << "one row per option, nothing, and four of the view";

  for (const auto& row : rows) {
    Renderer renderer({});
    RenderPacket first = frame_packet();
    first.scene->options.scene_dirty = true;
    ASSERT_FALSE(renderer.render(first).reused_scene) << row.what;
    RenderPacket second = frame_packet();
    row.change(second);
    EXPECT_EQ(renderer.render(second).reused_scene, row.reused) << row.what;
  }
}

TEST(Renderer, ADirtyRectangleServesOnlyWhileTheViewIsTheSame) {
  struct Row {
    const char* what;
    std::function<void(SceneOptions&)> change;
    bool used_dirty_rect;
  };
  const Row rows[] = {
      {"an edit alone", [](SceneOptions&) {}, true},
      // Live painting changes only where its own dirty rectangle says.
      {"the live paint", [](SceneOptions& o) { o.live_paint = parse_json(R"({"nodeId":"a"})").value; }, true},
      // Overlays repaint where they were and where they are, with the edit.
      {"the selection", [](SceneOptions& o) { o.selection = {"a"}; }, true},
      {"the guides", [](SceneOptions& o) { o.show_guides = false; }, false},
  };
  for (const auto& row : rows) {
    Renderer renderer({});
    renderer.render(frame_packet());
    RenderPacket edit = frame_packet();
    edit.scene->revision = "2";
    edit.scene->options.scene_dirty = true;
    edit.dirty_rect = IRect{8, 8, 12, 12};
    row.change(edit.scene->options);
    const RenderResult r = renderer.render(edit);
    EXPECT_EQ(r.used_dirty_rect, row.used_dirty_rect) << row.what;
    EXPECT_EQ(r.dirty_fallback, !row.used_dirty_rect) << row.what;
  }
}

}  // namespace
}  // namespace zarv::render
