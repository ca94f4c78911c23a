#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json.h"
#include "render/bounds.h"
#include "render/scene.h"

namespace zarv::render {
namespace {

Value json(std::string_view text) {
  auto r = parse_json(text);
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}

Value rect_path(std::string id, double x, double y, double w, double h, std::string extra = "") {
  return json(R"({"id":")" + id + R"(","kind":"path","name":"Path","transform":[1,0,0,1,0,0],"opacity":1,
    "visible":true,"locked":false,"blend":"normal","effects":[],"fill":null,"stroke":null,
    "geometry":{"subpaths":[{"closed":true,"anchors":[
      {"point":{"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(},"inHandle":null,"outHandle":null},
      {"point":{"x":)" + std::to_string(x + w) + R"(,"y":)" + std::to_string(y) + R"(},"inHandle":null,"outHandle":null},
      {"point":{"x":)" + std::to_string(x + w) + R"(,"y":)" + std::to_string(y + h) + R"(},"inHandle":null,"outHandle":null},
      {"point":{"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y + h) + R"(},"inHandle":null,"outHandle":null}
    ]}]})" + extra + "}");
}

// Two 100 × 100 surfaces far apart; the first holds a path and a group with a path.
Value two_surfaces() {
  Value nodes = Value::empty_object()
                    .with("p1", rect_path("p1", 10, 10, 20, 20))
                    .with("p2", rect_path("p2", 0, 0, 10, 10))
                    .with("g1", json(R"({"id":"g1","kind":"group","name":"Group","transform":[2,0,0,2,50,50],
                        "opacity":1,"visible":true,"locked":false,"blend":"normal","effects":[],"children":["p2"]})"))
                    .with("p3", rect_path("p3", 5, 5, 10, 10));
  Value surfaces = json(R"([
    {"id":"s1","name":"A","frame":{"x":0,"y":0,"w":100,"h":100},"background":"#ffffff","children":["p1","g1"],"flowId":null},
    {"id":"s2","name":"B","frame":{"x":5000,"y":0,"w":100,"h":100},"background":"#ffffff","children":["p3"],"flowId":null}])");
  return json("{}").with("nodes", nodes).with("surfaces", surfaces);
}

TEST(RenderBounds, VisualExtentOfNodes) {
  const Matrix id = Matrix{};
  struct Case {
    const char* extra;
    double extent;
  } cases[] = {
      {"", 0},
      {R"(,"stroke":{"paint":{"type":"solid","color":"#000000"},"width":10})", 5},
      {R"(,"stroke":{"paint":{"type":"solid","color":"#000000"},"width":10,"endArrow":"triangle"})", 50},
      {R"(,"stroke":{"paint":{"type":"solid","color":"#000000"},"width":10,"hidden":true})", 0},
      // A shadow without spread: its offset's length and twice its blur.
      {R"(,"effects":[{"type":"shadow","blur":8,"dx":4,"dy":4}])", 22},
      // With spread: blur + spread + the larger offset.
      {R"(,"effects":[{"type":"shadow","blur":8,"dx":3,"dy":-6,"spread":2}])", 16},
      {R"(,"effects":[{"type":"blur","radius":4}])", 12},
      {R"(,"effects":[{"type":"blur","radius":4,"hidden":true}])", 0},
      {R"(,"effects":[{"type":"outerGlow","blur":8,"spread":1.5}])", 10},
  };
  for (const auto& c : cases) {
    Value doc = two_surfaces();
    Value node = rect_path("x", 0, 0, 10, 10, c.extra);
    EXPECT_DOUBLE_EQ(visual_extent(doc, node, id), c.extent) << c.extra;
  }
  // A group takes its children's extents, scaled by the transforms on the way.
  Value doc = two_surfaces();
  Value nodes = doc["nodes"].with(
      "p2", rect_path("p2", 0, 0, 10, 10, R"(,"stroke":{"paint":{"type":"solid","color":"#000000"},"width":4})"));
  doc = doc.with("nodes", nodes);
  EXPECT_DOUBLE_EQ(visual_extent(doc, doc["nodes"]["g1"], node_transform(doc["nodes"]["g1"])), 4);
}

TEST(RenderBounds, SurfaceVisualBounds) {
  Value doc = two_surfaces();
  // Inside the frame: the frame itself.
  auto b = surface_visual_bounds(doc, doc["surfaces"].at(0));
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(b->x0, 0);
  EXPECT_DOUBLE_EQ(b->x1, 100);
  // A child sticking out with a stroke widens the bounds by the stroke's reach.
  doc = doc.with("nodes", doc["nodes"].with("p1", rect_path("p1", 90, 10, 30, 20,
                                                             R"(,"stroke":{"paint":{"type":"solid","color":"#000000"},"width":6})")));
  b = surface_visual_bounds(doc, doc["surfaces"].at(0));
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(b->x1, 123);
  EXPECT_DOUBLE_EQ(b->x0, -3);
  // A hidden child does not count.
  doc = doc.with("nodes", doc["nodes"].with("p1", doc["nodes"]["p1"].with("visible", false)));
  EXPECT_DOUBLE_EQ(surface_visual_bounds(doc, doc["surfaces"].at(0))->x1, 100);
  // A component instance cannot be trusted, nor can a master page be known.
  Value ref = json(R"({"id":"r1","kind":"reference","componentId":"c1","transform":[1,0,0,1,0,0],"visible":true})");
  Value with_ref = doc.with("nodes", doc["nodes"].with("r1", ref))
                       .with("surfaces", doc["surfaces"].with_item(1, doc["surfaces"].at(1).with("children", json(R"(["r1"])"))));
  EXPECT_FALSE(surface_visual_bounds(with_ref, with_ref["surfaces"].at(1)));
  EXPECT_FALSE(surface_visual_bounds(doc, doc["surfaces"].at(0).with("isMaster", true)));
}

TEST(RenderBounds, PathsMeasureTheirLiveShape) {
  struct Case {
    const char* extra;
    Box box;
  } cases[] = {
      {"", {0, 0, 100, 100, true}},
      {R"(,"ellipse":{"cx":50,"cy":50,"rx":10,"ry":5})", {40, 45, 60, 55, true}},
      {R"(,"arc":{"startAngle":0,"sweep":180})", {0, 50, 100, 100, true}},  // the lower half
      {R"(,"polygon":{"sides":3})", {0, 0, 100, 100, true}},
  };
  for (const auto& c : cases) {
    const Box b = compute_local(rect_path("x", 0, 0, 100, 100, c.extra)).box;
    SCOPED_TRACE(c.extra);
    ASSERT_TRUE(b.valid);
    EXPECT_NEAR(b.x0, c.box.x0, 1e-9);
    EXPECT_NEAR(b.y0, c.box.y0, 1e-9);
    EXPECT_NEAR(b.x1, c.box.x1, 1e-9);
    EXPECT_NEAR(b.y1, c.box.y1, 1e-9);
  }
  // Rounding a triangle's corners pulls its tip below the top of its box.
  EXPECT_GT(compute_local(rect_path("x", 0, 0, 100, 100, R"(,"polygon":{"sides":3},"cornerRadius":10)")).box.y0, 1);
}

TEST(RenderBounds, CurveBoundsAreExact) {
  // A circle of radius 10 built from four cubics reaches its radius, not its handles.
  Value geometry = json(R"({"subpaths":[{"closed":true,"anchors":[
    {"point":{"x":0,"y":-10},"inHandle":{"x":-5.5228,"y":-10},"outHandle":{"x":5.5228,"y":-10}},
    {"point":{"x":10,"y":0},"inHandle":{"x":10,"y":-5.5228},"outHandle":{"x":10,"y":5.5228}},
    {"point":{"x":0,"y":10},"inHandle":{"x":5.5228,"y":10},"outHandle":{"x":-5.5228,"y":10}},
    {"point":{"x":-10,"y":0},"inHandle":{"x":-10,"y":5.5228},"outHandle":{"x":-10,"y":-5.5228}}]}]})");
  Box b = geometry_bounds(geometry);
  EXPECT_NEAR(b.x0, -10, 1e-9);
  EXPECT_NEAR(b.y1, 10, 1e-9);
  // An S-curve bulges past both end points.
  Box s = geometry_bounds(json(R"({"subpaths":[{"closed":false,"anchors":[
    {"point":{"x":0,"y":0},"inHandle":null,"outHandle":{"x":0,"y":30}},
    {"point":{"x":10,"y":0},"inHandle":{"x":10,"y":-30},"outHandle":null}]}]})"));
  EXPECT_GT(s.y1, 8);
  EXPECT_LT(s.y0, -8);
}

CompileInput input_for(const Value& doc, std::string revision) {
  CompileInput in;
  in.doc = doc;
  in.source = 1;
  in.revision = std::move(revision);
  in.viewport = {800, 600, 1, Matrix{}};
  return in;
}

TEST(SceneCompiler, ReusesTheSnapshotAndRecomputesOnlyChangedNodes) {
  SceneCompiler compiler;
  Value doc = two_surfaces();
  compiler.compile(input_for(doc, "1:0"));
  EXPECT_EQ(compiler.stats().full_snapshots, 1);
  EXPECT_EQ(compiler.stats().nodes_recomputed, 4);

  // Unchanged: nothing is recomputed.
  compiler.compile(input_for(doc, "1:0"));
  EXPECT_EQ(compiler.stats().full_snapshots, 1);
  EXPECT_EQ(compiler.stats().nodes_recomputed, 0);

  // Moving one node re-reads only that node, and its surface's bounds follow it.
  Value moved = doc.with("nodes", doc["nodes"].with("p2", rect_path("p2", 0, 0, 10, 80)));
  auto in = input_for(moved, "2:0");
  in.changed_node_ids = std::vector<std::string>{"p2"};
  auto packet = compiler.compile(in);
  EXPECT_EQ(compiler.stats().full_snapshots, 1);
  EXPECT_EQ(compiler.stats().partial_snapshots, 1);
  EXPECT_EQ(compiler.stats().nodes_recomputed, 1);
  ASSERT_TRUE(packet.scene);
  EXPECT_TRUE(packet.scene->document.same(moved));
  EXPECT_DOUBLE_EQ(compiler.snapshot()->surface_roots[0].visual_bounds->y1, 210);

  // Even without the list of changed ids, a full snapshot recomputes only what changed.
  Value moved_again = moved.with("nodes", moved["nodes"].with("p3", rect_path("p3", 0, 0, 1, 1)));
  compiler.compile(input_for(moved_again, "3:0"));
  EXPECT_EQ(compiler.stats().full_snapshots, 2);
  EXPECT_EQ(compiler.stats().nodes_recomputed, 1);

  // A changed id the snapshot does not hold (a new node) takes a full snapshot.
  Value added = moved_again.with("nodes", moved_again["nodes"].with("p9", rect_path("p9", 0, 0, 1, 1)));
  in = input_for(added, "4:0");
  in.changed_node_ids = std::vector<std::string>{"p9"};
  compiler.compile(in);
  EXPECT_EQ(compiler.stats().full_snapshots, 3);

  // Adding a surface changes the surface list's shape.
  Value surfaces = added["surfaces"].with_pushed(
      json(R"({"id":"s3","name":"C","frame":{"x":0,"y":500,"w":10,"h":10},"children":[]})"));
  in = input_for(added.with("surfaces", surfaces), "5:0");
  in.changed_node_ids = std::vector<std::string>{};
  compiler.compile(in);
  EXPECT_EQ(compiler.stats().full_snapshots, 4);
  EXPECT_EQ(compiler.snapshot()->surface_roots.size(), 3u);

  // Another document (another tab) is never mixed with the snapshot.
  in.source = 2;
  compiler.compile(in);
  EXPECT_EQ(compiler.stats().full_snapshots, 5);
}

TEST(SceneCompiler, VisibleSurfacesFollowTheCamera) {
  SceneCompiler compiler;
  Value doc = two_surfaces();
  struct Case {
    Matrix camera;
    std::vector<std::string> expected;
  } cases[] = {
      {{1, 0, 0, 1, 0, 0}, {"s1"}},
      {{1, 0, 0, 1, -4900, 0}, {"s2"}},
      {{0.1, 0, 0, 0.1, 0, 0}, {"s1", "s2"}},
      // 24 screen pixels of slack: a surface just off screen is still drawn.
      {{1, 0, 0, 1, -120, 0}, {"s1"}},
      {{1, 0, 0, 1, -124, 0}, {}},
  };
  for (const auto& c : cases) {
    auto in = input_for(doc, "1");
    in.viewport.transform = c.camera;
    auto packet = compiler.compile(in);
    EXPECT_EQ(packet.scene->visible_surface_ids, c.expected) << c.camera.e;
  }
  auto in = input_for(doc, "1");
  in.scope = std::set<std::string>{"s2"};
  in.viewport.transform = {0.1, 0, 0, 0.1, 0, 0};
  EXPECT_EQ(compiler.compile(in).scene->visible_surface_ids, std::vector<std::string>{"s2"});
  in.scope.reset();
  in.options.presentation = "s2";
  in.viewport.transform = {1, 0, 0, 1, 0, 0};
  EXPECT_EQ(compiler.compile(in).scene->visible_surface_ids, std::vector<std::string>{"s2"});
}

TEST(DirtyRegions, UnionOfRegionsOrFullFrame) {
  DirtyRegions regions(1000, 1000);
  regions.add({10, 10, 20, 20});
  regions.add({500, 600, 10, 10});
  regions.add({25, 25, 10, 10});  // overlaps the first: merged
  EXPECT_EQ(regions.regions().size(), 2u);
  ASSERT_TRUE(regions.result());
  EXPECT_EQ(*regions.result(), (IRect{10, 10, 500, 600}));

  DirtyRegions many(1000, 1000);
  for (int i = 0; i < 9; ++i) many.add({i * 100, 0, 10, 10});
  EXPECT_TRUE(many.full());
  EXPECT_FALSE(many.result());

  DirtyRegions large(100, 100);
  large.add({0, 0, 80, 80});
  EXPECT_TRUE(large.full());
}

TEST(DirtyRegions, LiveRasterRectMapsTargetPixelsToDevice) {
  Viewport vp{200, 100, 2, {1, 0, 0, 1, 10, 0}};
  // A 100 × 100 pixel target shown at 50 × 50 units, on a surface at (20, 0).
  auto r = live_raster_dirty_rect({10, 10, 20, 20}, 100, 100, 50, 50, {1, 0, 0, 1, 5, 5}, 20, 0, vp);
  ASSERT_TRUE(r);
  // Local (5, 5)-(15, 15) → surface (10, 10)-(20, 20) → world (30, 10)-(40, 20) → CSS (40, 10)-(50, 20)
  // → device (80, 20)-(100, 40), grown by 4.
  EXPECT_EQ(*r, (IRect{76, 16, 28, 28}));
  // Off the canvas: nothing.
  EXPECT_FALSE(live_raster_dirty_rect({10, 10, 20, 20}, 100, 100, 50, 50, {1, 0, 0, 1, 5000, 5}, 20, 0, vp));
}

TEST(DirtyRegions, AnEditRepaintsWhereTheNodeWasAndIs) {
  Value before = two_surfaces();
  // p2 sits in g1 (scale 2, offset 50): it moves from (0..10) to (5..15) in the group.
  Value after = before.with("nodes", before["nodes"].with("p2", rect_path("p2", 5, 0, 10, 10)));
  const Viewport vp{200, 200, 1, {1, 0, 0, 1, 10, 10}};
  auto r = edit_dirty_rect(before, after, {"p2"}, vp);
  ASSERT_TRUE(r);
  // Before: world (50..70, 50..70); after: (60..80, 50..70); on screen +10, grown by 1 and
  // by the selection handles' reach.
  EXPECT_EQ(*r, (IRect{55, 55, 40, 30}));
  // A node another surface now holds, or one that is new, repaints everything.
  Value added = after.with("nodes", after["nodes"].with("p9", rect_path("p9", 0, 0, 1, 1)));
  EXPECT_FALSE(edit_dirty_rect(before, added, {"p9"}, vp));
}

}  // namespace
}  // namespace zarv::render
