// The frame's fast paths against drawing anew: bands drawn on several threads, a pan served by
// moving the last frame, and an edit repainted through the page's node index must all give
// the very pixels of one plain drawing.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "document/records.h"
#include "io/asset_images.h"
#include "io/project.h"
#include "render/backend.h"
#include "render/painter.h"
#include "render/scene.h"
#include "render/tiles.h"

namespace zarv::render {
namespace {

// Reads the file's bytes whole; a path that cannot be opened gives an empty string rather than an
// error, so a missing file shows up only when the caller parses the result.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Restores the machine's number of drawing threads however a test ends.
struct Threads {
  // A scoped guard: the count holds for every draw made while the object lives, so each test
  // declares it in the block that draws.
  explicit Threads(int n) { set_render_threads(n); }
  ~Threads() { set_render_threads(0); }
};

Value path_node(const std::string& id, const Value& geometry, const std::string& colour, bool stroked) {
  Value node = Value::object({{"id", id}, {"kind", "path"}, {"transform", Value::array({1, 0, 0, 1, 0, 0})},
                              {"opacity", 1}, {"visible", true}, {"blend", "normal"}, {"effects", Value::empty_array()},
                              {"geometry", geometry},
                              {"fill", Value::object({{"type", "solid"}, {"color", colour}})}, {"stroke", Value()}});
  // `with` gives back a new record, so the result is assigned back; stroked nodes get a solid
  // black stroke 2.5 wide.
  if (stroked)
    node = node.with("stroke", Value::object({{"paint", Value::object({{"type", "solid"}, {"color", "#000000"}})},
                                              {"width", 2.5}}));
  return node;
}

// A 600 × 400 page of 300 overlapping shapes at fractional places, a fifth stroked, every
// sixth in a group at 0.7 (a layer of its own).
Value crowded_document() {
  // A fixed seed gives the same 300 shapes on every run and every call, so two frames of this page
  // differ only in how they were drawn.
  uint32_t seed = 7;
  auto rnd = [&] {
    // A linear congruential step; unsigned arithmetic wraps modulo 2^32.
    seed = seed * 1664525u + 1013904223u;
    // Keeps the top 24 bits: seed >> 8 is at most 16777215, so the result lies in [0, 1); seed
    // 0x80000000 gives 0x800000 / 16777216 = 0.5.
    return (seed >> 8) / 16777216.0;
  };
  ObjectBuilder nodes;
  std::vector<Value> children;
  char hex[8];
  for (int i = 0; i < 300; ++i) {
    // x runs over [-10, 550) and y over [-10, 360) with sides of 5 to 75, so shapes cross every
    // edge of the 600 × 400 page (550 + 75 = 625). The draws happen in a fixed order, so
    // reordering any call changes every later shape.
    const double x = rnd() * 560 - 10, y = rnd() * 370 - 10, w = 5 + rnd() * 70, h = 5 + rnd() * 70;
    // rnd() * 0xffffff stays below 0xffffff, so the text is '#' and at most six digits, which with
    // the terminator fits the 8 bytes.
    std::snprintf(hex, sizeof hex, "#%06x", static_cast<unsigned>(rnd() * 0xffffff));
    const Value geometry = rnd() < 0.4 ? document::ellipse_geometry(x + w / 2, y + h / 2, w / 2, h / 2)
                                       : document::rect_geometry(x, y, w, h);
    const std::string id = "p" + std::to_string(i);
    nodes.set(id, path_node(id, geometry, hex, i % 5 == 0));
    // For i = 12 this makes group "g12" holding "p12", and the page lists "g12" in place of "p12";
    // p0 is both stroked and grouped.
    if (i % 6 == 0) {
      const std::string gid = "g" + std::to_string(i);
      nodes.set(gid, Value::object({{"id", gid}, {"kind", "group"}, {"transform", Value::array({1, 0, 0, 1, 0, 0})},
                                    {"opacity", 0.7}, {"visible", true}, {"blend", "normal"},
                                    {"effects", Value::empty_array()}, {"children", Value::array({Value(id)})}}));
      children.push_back(Value(gid));
    } else {
      children.push_back(Value(id));
    }
  }
  const Value surface = Value::object({{"id", "s1"}, {"name", "Page"},
                                       {"frame", Value::object({{"x", 0}, {"y", 0}, {"w", 600}, {"h", 400}})},
                                       {"background", "#ffffff"}, {"children", Value::array(std::move(children))}});
  return Value::object({{"nodes", nodes.build()}, {"surfaces", Value::array({surface})}});
}

// Every stage frame carries a selection (a path and a group) and a hover, so each fast path must
// redraw overlays over reused content; the revision is always "1", and tests that edit raise it
// themselves.
CompileInput stage_input(const Value& doc, double x, double y) {
  CompileInput in;
  in.doc = doc;
  in.source = 1;
  in.revision = "1";
  in.viewport = {700, 480, 1, {1, 0, 0, 1, x, y}};
  in.options.chrome = true;
  in.options.selection = {"p3", "g6"};
  in.options.overlays.hover = "p10";
  return in;
}

// The frame a renderer that kept nothing draws for `in`.
canvas::Image fresh_frame(const CompileInput& in) {
  SceneCompiler compiler;
  Renderer renderer({});
  renderer.render(compiler.compile(in));
  return renderer.frame();
}

// `differ` counts bytes, not pixels; `first` is a pixel index (four bytes each), so byte 11208 of
// a 700-wide frame is pixel 2802, reported as (2, 4).
void expect_same_pixels(const canvas::Image& a, const canvas::Image& b, const std::string& what) {
  // Sizes are checked first so the loop never reads past b; a failed ASSERT leaves only this
  // helper.
  ASSERT_EQ(a.width, b.width) << what;
  ASSERT_EQ(a.height, b.height) << what;
  int64_t differ = 0, first = -1;
  for (size_t i = 0; i < a.data.size(); ++i)
    if (a.data[i] != b.data[i]) {
      if (first < 0) first = static_cast<int64_t>(i / 4);
      ++differ;
    }
  EXPECT_EQ(differ, 0) << what << ": first at (" << (first < 0 ? 0 : first % a.width) << ", "
                       << (first < 0 ? 0 : first / a.width) << ")";
}

TEST(RenderBands, ExportsDrawTheSamePixelsOnOneThreadAndOnSeveral) {
  struct Row {
    const char* document;  // a golden's name, or "" for the crowded page
    double scale;
    bool transparent;
  };
  // Five goldens at large scales, then the crowded page twice: at 1.75 on its white background and
  // at 1 transparent.
  const Row rows[] = {{"shapes", 12, false},     {"live-shapes", 9, false}, {"raster", 13, true},
                      {"compositing", 8, false}, {"blend-modes", 10, false}, {"", 1.75, false}, {"", 1, true}};
  for (const auto& row : rows) {
    const std::string what = std::string(*row.document ? row.document : "crowded") + " at " + std::to_string(row.scale);
    Value doc = crowded_document();
    if (*row.document) {
      const auto file = io::parse_project(slurp(std::string(ZARV_RENDER_GOLDENS) + "/" + row.document + ".zarv"));
      ASSERT_TRUE(file) << what;
      doc = file->doc;
    }
    io::AssetImages images;
    PainterSetup setup;
    // The callback holds doc and images by reference; both live until the end of this row, past
    // every draw.
    setup.images = [&](const std::string& id) { return images.get(doc, id); };
    auto draw = [&](int threads) {
      // Each draw sets its own count and resets it on return, so the three draws do not share a
      // setting.
      Threads t(threads);
      auto r = render_surface(doc, "", row.scale, row.transparent, setup);
      EXPECT_TRUE(r.ok) << what;
      return r.value;
    };
    const canvas::Image one = draw(1);
    expect_same_pixels(one, draw(2), what + ", two threads");
    expect_same_pixels(one, draw(5), what + ", five threads");
  }
}

TEST(RenderBands, TheStagesFirstFrameIsTheSameOnOneThreadAndOnSeveral) {
  // A fractional horizontal offset makes shape edges fall part-way into pixels.
  const CompileInput in = stage_input(crowded_document(), 40.25, 30);
  canvas::Image one;
  {
    Threads t(1);
    one = fresh_frame(in);
  }
  Threads t(3);
  expect_same_pixels(one, fresh_frame(in), "three threads");
}

TEST(Renderer, APanByWholePixelsMovesTheLastFrameAndDrawsOnlyTheEdges) {
  struct Row {
    double dx, dy;
    bool shifted;
  };
  // Whole-pixel pans in each direction must be shifts; -720 moves the page past the 700-wide view,
  // and the 0.5 and 0.25 pans cannot move pixels exactly, so those three are drawn anew.
  const Row rows[] = {{3, 0, true},     {0, -5, true}, {7, 4, true},   {-2, -9, true},
                      {-720, 0, false}, {0.5, 0, false}, {2, 0.25, false}};
  const Value doc = crowded_document();
  for (const auto& row : rows) {
    const std::string what = "pan " + std::to_string(row.dx) + ", " + std::to_string(row.dy);
    // A new compiler and renderer per row, so the frame that gets moved is always the first one at
    // (40, 30).
    SceneCompiler compiler;
    Renderer renderer({});
    renderer.render(compiler.compile(stage_input(doc, 40, 30)));
    const CompileInput moved = stage_input(doc, 40 + row.dx, 30 + row.dy);
    const RenderResult r = renderer.render(compiler.compile(moved));
    EXPECT_EQ(r.shifted, row.shifted) << what;
    if (r.shifted) {
      EXPECT_EQ(r.shift_x, row.dx) << what;
      EXPECT_EQ(r.shift_y, row.dy) << what;
      int64_t drawn = 0;
      for (const auto& s : r.strips) drawn += int64_t{s.w} * s.h;
      // The limit is 84000 pixels; a (7, 4) pan leaves 7 × 480 + 700 × 4 − 7 × 4 = 6132 bare
      // pixels, well under it, with room for the overlays.
      EXPECT_LT(drawn, int64_t{700} * 480 / 4) << what << ": only the edges and the overlays are drawn";
    }
    expect_same_pixels(renderer.frame(), fresh_frame(moved), what);
  }
}

TEST(Renderer, AnEditRepaintedThroughThePagesIndexMatchesAFreshFrame) {
  struct Row {
    const char* what;
    std::function<Value(const Value& doc)> edit;
    std::vector<std::string> changed;
  };
  auto node_edit = [](const char* id, std::function<Value(const Value&)> change) {
    return [id, change](const Value& doc) { return doc.with("nodes", doc["nodes"].with(id, change(doc["nodes"][id]))); };
  };
  auto children_edit = [](std::function<Value(const Value&)> change) {
    return [change](const Value& doc) {
      const Value s = doc["surfaces"].at(0);
      return doc.with("surfaces", doc["surfaces"].with_item(0, s.with("children", change(s["children"]))));
    };
  };
  // For "reorder", index 5 of the page's children is "p5" (index 0 is "g0"), so it is moved to the
  // end of the list.
  const Row rows[] = {
      {"recolour", node_edit("p41", [](const Value& n) {
         return n.with("fill", Value::object({{"type", "solid"}, {"color", "#ff0000"}}));
       }), {"p41"}},
      {"move", node_edit("p77", [](const Value& n) { return n.with("transform", Value::array({1, 0, 0, 1, 33.5, -12})); }),
       {"p77"}},
      {"hide", node_edit("p100", [](const Value& n) { return n.with("visible", false); }), {"p100"}},
      {"in a group", node_edit("p12", [](const Value& n) { return n.with("transform", Value::array({1, 0, 0, 1, 9, 9})); }),
       {"p12"}},
      {"reorder", children_edit([](const Value& c) { return c.without_item(5).with_pushed(c.at(5)); }), {"p5"}},
  };
  const Value doc = crowded_document();
  for (const auto& row : rows) {
    SceneCompiler compiler;
    Renderer renderer({});
    CompileInput in = stage_input(doc, 40, 30);
    renderer.render(compiler.compile(in));
    // The rectangle is worked out from the old and new documents and the current viewport before
    // the compile that uses it.
    in.doc = row.edit(doc);
    in.revision = "2";
    in.changed_node_ids = row.changed;
    in.dirty_rect = edit_dirty_rect(doc, in.doc, row.changed, in.viewport);
    ASSERT_TRUE(in.dirty_rect) << row.what;
    const RenderResult r = renderer.render(compiler.compile(in));
    EXPECT_TRUE(r.used_dirty_rect) << row.what;
    // The fresh frame gets the same input, rectangle included, but has no earlier frame to keep.
    expect_same_pixels(renderer.frame(), fresh_frame(in), row.what);
  }
}

TEST(SceneCompiler, AnEditedPagesBoundsAreThoseOfAFreshSnapshot) {
  struct Row {
    const char* what;
    const char* id;
    std::function<Value(const Value&)> change;
  };
  auto moved = [](double x, double y) {
    return [x, y](const Value& n) { return n.with("transform", Value::array({1, 0, 0, 1, x, y})); };
  };
  auto stroked = [](double width) {
    return [width](const Value& n) {
      return n.with("stroke", Value::object({{"paint", Value::object({{"type", "solid"}, {"color", "#000000"}})},
                                             {"width", width}}));
    };
  };
  const Row rows[] = {
      {"moved inside", "p77", moved(3, 2)},
      {"moved far out", "p77", moved(900, -300)},
      {"a wider stroke", "p41", stroked(40)},
      {"one of the widest strokes thinner", "p0", stroked(0.5)},
      {"in a group", "p12", moved(-60, 0)},
  };
  const Value doc = crowded_document();
  for (const auto& row : rows) {
    SceneCompiler compiler;
    CompileInput in = stage_input(doc, 0, 0);
    // The first compile gives the compiler a state of its own; the second works from it with only
    // row.id marked as changed.
    compiler.compile(in);
    in.doc = doc.with("nodes", doc["nodes"].with(row.id, row.change(doc["nodes"][row.id])));
    in.revision = "2";
    in.changed_node_ids = std::vector<std::string>{row.id};
    compiler.compile(in);
    SceneCompiler fresh;
    CompileInput all = in;
    // The copy keeps the edited document and revision but no list of changed nodes, and goes to a
    // compiler that has compiled nothing before.
    all.changed_node_ids.reset();
    fresh.compile(all);
    const auto& a = compiler.snapshot()->surface_roots.at(0).visual_bounds;
    const auto& b = fresh.snapshot()->surface_roots.at(0).visual_bounds;
    ASSERT_EQ(a.has_value(), b.has_value()) << row.what;
    if (!a) continue;
    // Exact equality of doubles: the incremental bounds must be bit for bit those of the full
    // compile.
    EXPECT_EQ(a->x0, b->x0) << row.what;
    EXPECT_EQ(a->y0, b->y0) << row.what;
    EXPECT_EQ(a->x1, b->x1) << row.what;
    EXPECT_EQ(a->y1, b->y1) << row.what;
  }
}

}  // namespace
}  // namespace zarv::render
