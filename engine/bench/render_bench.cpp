// The stage's frame costs on a generated 2,000-node document at 1920 × 1080: a full frame, an
// unchanged frame, a one-node edit with its dirty rectangle, a hover change, a pan; and cairo filling the
// same shapes, as the peer, in the same run.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "document/records.h"
#include "render/backend.h"
#include "render/painter.h"
#include "render/scene.h"

namespace {

using zarv::Value;

struct Shape {
  double x, y, w, h;
  bool ellipse;
  uint32_t rgb;
  double opacity;
};

// 2,000 nodes on one 1800 × 1000 page: 1,600 paths (rectangles and ellipses, a fifth with
// strokes) and 400 groups of one path each at a lower opacity (isolated layers).
struct Fixture {
  Value doc;
  std::vector<Shape> shapes;
  Fixture() {
    uint32_t seed = 12345;
    auto rnd = [&] {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) / 16777216.0;
    };
    zarv::ObjectBuilder nodes;
    std::vector<Value> children;
    char hex[8];
    for (int i = 0; i < 1600; ++i) {
      Shape s{rnd() * 1700, rnd() * 900, 10 + rnd() * 90, 10 + rnd() * 90, rnd() < 0.4,
              static_cast<uint32_t>(rnd() * 0xffffff), 1};
      shapes.push_back(s);
      std::snprintf(hex, sizeof hex, "#%06x", s.rgb);
      const Value geometry = s.ellipse ? zarv::document::ellipse_geometry(s.x + s.w / 2, s.y + s.h / 2, s.w / 2, s.h / 2)
                                       : zarv::document::rect_geometry(s.x, s.y, s.w, s.h);
      const std::string id = "p" + std::to_string(i);
      Value node = Value::object({{"id", id}, {"kind", "path"}, {"transform", Value::array({1, 0, 0, 1, 0, 0})},
                                  {"opacity", 1}, {"visible", true}, {"blend", "normal"}, {"effects", Value::empty_array()},
                                  {"geometry", geometry},
                                  {"fill", Value::object({{"type", "solid"}, {"color", std::string(hex)}})},
                                  {"stroke", Value()}});
      if (i % 5 == 0)
        node = node.with("stroke", Value::object({{"paint", Value::object({{"type", "solid"}, {"color", "#000000"}})},
                                                  {"width", 2}}));
      if (i >= 1200) {
        // The last 400 paths sit in groups at 0.8: isolated layers.
        const std::string gid = "g" + std::to_string(i);
        nodes.set(gid, Value::object({{"id", gid}, {"kind", "group"}, {"transform", Value::array({1, 0, 0, 1, 0, 0})},
                                      {"opacity", 0.8}, {"visible", true}, {"blend", "normal"},
                                      {"effects", Value::empty_array()}, {"children", Value::array({Value(id)})}}));
        children.push_back(Value(gid));
        shapes.back().opacity = 0.8;
      } else {
        children.push_back(Value(id));
      }
      nodes.set(id, node);
    }
    const Value surface = Value::object({{"id", "s1"}, {"name", "Page"},
                                         {"frame", Value::object({{"x", 0}, {"y", 0}, {"w", 1800}, {"h", 1000}})},
                                         {"background", "#ffffff"}, {"children", Value::array(std::move(children))}});
    doc = Value::object({{"nodes", nodes.build()}, {"surfaces", Value::array({surface})}});
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

zarv::render::CompileInput frame_input(const Value& doc, double pan = 0) {
  zarv::render::CompileInput in;
  in.doc = doc;
  in.source = 1;
  in.revision = "1";
  in.viewport = {1920, 1080, 1, {1, 0, 0, 1, 60 + pan, 40}};
  in.options.chrome = true;
  return in;
}

void BM_RenderFullFrame(benchmark::State& state) {
  zarv::render::SceneCompiler compiler;
  zarv::render::Renderer renderer({});
  const auto packet = compiler.compile(frame_input(fixture().doc));
  for (auto _ : state) {
    // Nothing kept from the last frame: every node is drawn.
    renderer.forget_frame();
    renderer.caches().clear();
    auto r = renderer.render(packet);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RenderFullFrame)->Unit(benchmark::kMillisecond);

// A frame drawn again with the page's bitmap at hand (a change of chrome, the idle refresh).
void BM_RenderFullFrameFromSurfaceBitmap(benchmark::State& state) {
  zarv::render::SceneCompiler compiler;
  zarv::render::Renderer renderer({});
  const auto packet = compiler.compile(frame_input(fixture().doc));
  renderer.render(packet);
  for (auto _ : state) {
    renderer.forget_frame();
    auto r = renderer.render(packet);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RenderFullFrameFromSurfaceBitmap)->Unit(benchmark::kMillisecond);

void BM_RenderUnchangedFrame(benchmark::State& state) {
  zarv::render::SceneCompiler compiler;
  zarv::render::Renderer renderer({});
  auto in = frame_input(fixture().doc);
  renderer.render(compiler.compile(in));
  in.options.scene_dirty = false;
  for (auto _ : state) {
    auto r = renderer.render(compiler.compile(in));
    if (!r.reused_scene) state.SkipWithError("the unchanged frame was drawn again");
  }
}
BENCHMARK(BM_RenderUnchangedFrame)->Unit(benchmark::kMicrosecond);

void BM_RenderOneNodeEdit(benchmark::State& state) {
  zarv::render::SceneCompiler compiler;
  zarv::render::Renderer renderer({});
  const Fixture& f = fixture();
  auto in = frame_input(f.doc);
  renderer.render(compiler.compile(in));
  const Shape& s = f.shapes[800];
  const Value node = f.doc["nodes"]["p800"];
  int i = 0;
  for (auto _ : state) {
    // Recolour one path and repaint its box (with its stroke) only.
    const Value edited = node.with("fill", Value::object({{"type", "solid"}, {"color", (i++ % 2) ? "#ff0000" : "#00ff00"}}));
    in.doc = in.doc.with("nodes", in.doc["nodes"].with("p800", edited));
    in.revision = std::to_string(i + 1);
    in.changed_node_ids = std::vector<std::string>{"p800"};
    in.dirty_rect = zarv::IRect{static_cast<int32_t>(s.x + 60 - 3), static_cast<int32_t>(s.y + 40 - 3),
                                             static_cast<int32_t>(s.w + 6), static_cast<int32_t>(s.h + 6)};
    auto r = renderer.render(compiler.compile(in));
    if (!r.used_dirty_rect) state.SkipWithError("the edit repainted the whole frame");
  }
}
BENCHMARK(BM_RenderOneNodeEdit)->Unit(benchmark::kMillisecond);

// One frame of a move-drag as the stage draws it: the dragged node's new record, its old and
// new boxes as the repaint region (worked out as the stage works it out), compile and paint.
void BM_RenderMoveDragFrame(benchmark::State& state) {
  zarv::render::SceneCompiler compiler;
  zarv::render::Renderer renderer({});
  const Fixture& f = fixture();
  auto in = frame_input(f.doc);
  renderer.render(compiler.compile(in));
  const Value node = f.doc["nodes"]["p1000"];
  int i = 0;
  for (auto _ : state) {
    ++i;
    const Value moved = node.with("transform", Value::array({1, 0, 0, 1, (i % 40) * 3.0, i % 13}));
    const Value before = in.doc;
    in.doc = in.doc.with("nodes", in.doc["nodes"].with("p1000", moved));
    in.revision = std::to_string(i + 1);
    in.changed_node_ids = std::vector<std::string>{"p1000"};
    in.dirty_rect = zarv::render::edit_dirty_rect(before, in.doc, *in.changed_node_ids, in.viewport);
    auto r = renderer.render(compiler.compile(in));
    if (!r.used_dirty_rect) state.SkipWithError("the drag repainted the whole frame");
  }
}
BENCHMARK(BM_RenderMoveDragFrame)->Unit(benchmark::kMillisecond);
// The pointer moving from node to node with nothing else changing: the hover outline is laid
// again over the kept frame, where the old and the new outlines lie.
void BM_RenderHoverChange(benchmark::State& state) {
  zarv::render::SceneCompiler compiler;
  zarv::render::Renderer renderer({});
  auto in = frame_input(fixture().doc);
  renderer.render(compiler.compile(in));
  int i = 0;
  for (auto _ : state) {
    in.options.overlays.hover = "p" + std::to_string(i++ % 1200);
    auto r = renderer.render(compiler.compile(in));
    if (!r.overlays_only) state.SkipWithError("the hover change drew the document again");
  }
}
BENCHMARK(BM_RenderHoverChange)->Unit(benchmark::kMicrosecond);

// Panning by whole pixels: the page's bitmap moves with the view.
void BM_RenderPan(benchmark::State& state) {
  zarv::render::SceneCompiler compiler;
  zarv::render::Renderer renderer({});
  int i = 0;
  for (auto _ : state) {
    auto r = renderer.render(compiler.compile(frame_input(fixture().doc, (i++ % 40) * 3.0)));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RenderPan)->Unit(benchmark::kMillisecond);

// The peer: cairo fills and strokes the same shapes (groups as pushed groups at 0.8).
void BM_CairoFullFrame(benchmark::State& state) {
  const Fixture& f = fixture();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    cairo_identity_matrix(cr);
    cairo_set_source_rgb(cr, 0.91, 0.91, 0.925);
    cairo_paint(cr);
    cairo_translate(cr, 60, 40);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, 1800, 1000);
    cairo_fill(cr);
    for (size_t i = 0; i < f.shapes.size(); ++i) {
      const Shape& s = f.shapes[i];
      if (s.opacity < 1) cairo_push_group(cr);
      cairo_new_path(cr);
      if (s.ellipse) {
        cairo_save(cr);
        cairo_translate(cr, s.x + s.w / 2, s.y + s.h / 2);
        cairo_scale(cr, s.w / 2, s.h / 2);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr);
      } else {
        cairo_rectangle(cr, s.x, s.y, s.w, s.h);
      }
      cairo_set_source_rgb(cr, ((s.rgb >> 16) & 255) / 255.0, ((s.rgb >> 8) & 255) / 255.0, (s.rgb & 255) / 255.0);
      if (i % 5 == 0) {
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
      } else {
        cairo_fill(cr);
      }
      if (s.opacity < 1) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, s.opacity);
      }
    }
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoFullFrame)->Unit(benchmark::kMillisecond);

}  // namespace
