/*
 * Builds one fixture document with a single surface and checks point picking, rubber-band
 * selection, answers to bad input and node placement against it. Surface and group children are
 * listed bottom first, so where nodes overlap the later one wins. Hit tests share one Picker,
 * which keeps a grid per document value and entered group; its build counter shows when that grid
 * is reused. The placement test scales g1 so that matrices must chain through g1 and g2 to reach
 * gc.
 */
#include "select/select.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/json.h"
#include "document/records.h"

namespace zarv::select {
namespace {

Value json(const std::string& text) { return parse_json(text).value; }

Value rect(double x, double y, double w, double h) { return document::rect_geometry(x, y, w, h); }

// A square ring: the inner square winds the same way as the outer one, so the hole is
// empty under "evenodd" and filled under "nonzero".
Value ring() {
  // Both subpaths come from rect_geometry and so wind the same way; the hole spans 30..70 on each
  // axis, which the cases at (50, 50) and (250, 50) probe.
  return Value::object({{"subpaths", Value::array({rect(0, 0, 100, 100)["subpaths"].at(0),
                                                   rect(30, 30, 40, 40)["subpaths"].at(0)})}});
}

Value node(const std::string& id, const std::string& kind, const std::string& extra = "{}") {
  // Defaults are identity transform, visible, unlocked and no effects; the id is set after parsing
  // so it is never spliced into the JSON text.
  Value n = json(R"({"kind":")" + kind + R"(","transform":[1,0,0,1,0,0],"visible":true,"locked":false,"effects":[]})")
                .with("id", id);
  const Value fields = json(extra);
  // Each key in extra replaces the default of the same name, so an extra transform of
  // [1,0,0,1,200,0] moves ringNZ 200 to the right.
  for (const auto& [key, value] : fields.fields()) n = n.with(key, value);
  return n;
}

Value filled(const std::string& id, const Value& geometry, const std::string& extra = "{}") {
  // Geometry and a solid black fill are set after extra, so extra cannot replace them.
  return node(id, "path", extra).with("geometry", geometry).with("fill", json(R"({"type":"solid","color":"#000"})"));
}

// Children are listed bottom first, as the painter draws them.
Value fixture() {
  // Grouped nodes such as ga, gc and gl are stored here but reached only through their group's
  // children list.
  const std::vector<Value> nodes = {
      filled("ring", ring(), R"({"fillRule":"evenodd"})"),
      filled("ringNZ", ring(), R"({"transform":[1,0,0,1,200,0]})"),
      node("line", "path", R"({"fill":null,"stroke":{"paint":{"type":"solid","color":"#000"},"width":10}})")
          .with("geometry", json(R"({"subpaths":[{"closed":false,"anchors":[{"point":{"x":0,"y":200}},
                                   {"point":{"x":100,"y":200}}]}]})")),
      filled("base", rect(300, 0, 200, 300)),
      filled("hidden", rect(300, 0, 100, 100), R"({"visible":false})"),
      filled("locked", rect(300, 200, 100, 100), R"({"locked":true})"),
      filled("ga", rect(0, 400, 50, 50)),
      filled("gb", rect(60, 400, 50, 50)),
      filled("gc", rect(120, 400, 50, 50)),
      node("g2", "group", R"({"children":["gc"]})"),
      node("g1", "group", R"({"children":["ga","gb","g2"]})"),
      filled("gl", rect(200, 400, 50, 50)),
      node("glock", "group", R"({"locked":true,"children":["gl"]})"),
      // Rotated a quarter turn and doubled: it covers x 560..600, y 0..200.
      filled("rot", rect(0, 0, 100, 20), R"({"transform":[0,2,-2,0,600,0]})"),
      filled("low", rect(0, 600, 100, 100)),
      filled("high", rect(50, 600, 100, 100)),
      node("txt", "text", R"({"transform":[1,0,0,1,700,0]})").with("frame", rect(0, 0, 80, 30)),
      node("img", "raster", R"({"transform":[1,0,0,1,700,100],"size":{"x":50,"y":50}})"),
  };
  ObjectBuilder all;
  for (const auto& n : nodes) all.set(n["id"].as_string(), n);
  // Only top-level ids appear on the surface; order here is paint order, bottom first.
  const Value children = json(R"(["ring","ringNZ","line","base","hidden","locked","g1","glock","rot","low","high","txt","img"])");
  // The frame sits at 5000, 5000, yet the cases hit ring at (10, 10): points are given in the
  // surface's own space.
  const Value surface = json(R"({"id":"s1","name":"Page","frame":{"x":5000,"y":5000,"w":1000,"h":1000}})")
                            .with("children", children);
  return document::empty_document().with("nodes", all.build()).with("surfaces", Value::array({surface}));
}

TEST(SelectHit, PicksTheTopmostShapeUnderThePoint) {
  const Value doc = fixture();
  // Tolerance is 3 screen pixels, that is 3 / zoom units. The line is 10 wide at y 200, so its
  // edge is y 205; y 207.5 is 2.5 beyond it, inside 3 units at zoom 1 but outside 0.375 at zoom 8.
  // Likewise x 102 is 2 past the ring's edge at 100.
  struct Case {
    const char* why;
    Point p;
    double zoom;
    const char* entered;
    const char* expected;
  } cases[] = {
      {"inside a fill", {10, 10}, 1, "", "ring"},
      {"in the hole under evenodd", {50, 50}, 1, "", ""},
      {"in the hole under nonzero", {250, 50}, 1, "", "ringNZ"},
      {"on the stroke within half its width", {50, 204}, 8, "", "line"},
      {"beyond the stroke, within 3 px at zoom 1", {50, 207.5}, 1, "", "line"},
      {"beyond the stroke, outside 3 px at zoom 8", {50, 207.5}, 8, "", ""},
      {"just outside a fill at zoom 1", {102, 10}, 1, "", "ring"},
      {"just outside a fill at zoom 8", {102, 10}, 8, "", ""},
      {"a hidden node lets the click through", {350, 50}, 1, "", "base"},
      {"so does a locked one", {350, 250}, 1, "", "base"},
      {"a locked group and what is in it", {225, 425}, 1, "", ""},
      {"a group is picked whole", {25, 425}, 1, "", "g1"},
      {"a nested group's child picks the outer group", {145, 425}, 1, "", "g1"},
      {"inside the entered group: its child", {25, 425}, 1, "g1", "ga"},
      {"inside the entered group: a nested group whole", {145, 425}, 1, "g1", "g2"},
      {"entering the nested group", {145, 425}, 1, "g2", "gc"},
      {"entering a group leaves the others whole", {10, 10}, 1, "g1", "ring"},
      {"rotated and scaled", {580, 150}, 1, "", "rot"},
      {"rotated and scaled, outside", {580, 210}, 1, "", ""},
      {"the later of two overlapping nodes", {75, 650}, 1, "", "high"},
      {"the earlier where only it lies", {25, 650}, 1, "", "low"},
      {"a text frame by its frame", {720, 10}, 1, "", "txt"},
      {"a raster by its size", {725, 125}, 1, "", "img"},
      {"empty surface area", {900, 900}, 1, "", ""},
  };
  Picker picker;
  // One Picker serves every case, so its cache carries over from case to case.
  for (const auto& c : cases)
    EXPECT_EQ(picker.hit_test(doc, "s1", c.p, {c.zoom, c.entered}), c.expected) << c.why;
  // One grid per entered group; the same document value reuses it.
  EXPECT_LE(picker.builds(), 8);
  // Later calls without options pick at top level, a grid already built by the cases with no
  // entered group.
  const int before = picker.builds();
  picker.hit_test(doc, "s1", {10, 10});
  picker.hit_test(doc, "s1", {75, 650});
  EXPECT_EQ(picker.builds(), before);
  // Changing any field gives a new document value, so exactly one grid is rebuilt even though no
  // node moved.
  picker.hit_test(doc.with("idCounter", 1), "s1", {75, 650});
  EXPECT_EQ(picker.builds(), before + 1);
}

TEST(SelectBand, TouchAndContain) {
  const Value doc = fixture();
  using V = std::vector<std::string>;
  struct Case {
    const char* why;
    // The fifth field marks the box as valid; the corners need not be ordered.
    Box rect;
    BandMode mode;
    const char* entered;
    V expected;
  } cases[] = {
      {"touching both overlapping nodes", {90, 640, 95, 660, true}, BandMode::Touch, "", V{"low", "high"}},
      {"touching only the lower one", {40, 640, 45, 660, true}, BandMode::Touch, "", V{"low"}},
      {"corners given in any order", {45, 660, 40, 640, true}, BandMode::Touch, "", V{"low"}},
      {"containing both", {-10, 590, 160, 710, true}, BandMode::Contain, "", V{"low", "high"}},
      {"containing one, touching the other", {-10, 590, 120, 710, true}, BandMode::Contain, "", V{"low"}},
      {"within the evenodd hole touches nothing", {40, 40, 60, 60, true}, BandMode::Touch, "", V{}},
      {"within the nonzero hole touches the ring", {240, 40, 260, 60, true}, BandMode::Touch, "", V{"ringNZ"}},
      {"a group whole", {-10, 390, 180, 460, true}, BandMode::Contain, "", V{"g1"}},
      {"an entered group's children", {-10, 390, 55, 460, true}, BandMode::Touch, "g1", V{"ga"}},
      {"hidden and locked are left out", {290, -10, 510, 310, true}, BandMode::Contain, "", V{"base"}},
      {"a rotated node where it lies", {590, 190, 610, 210, true}, BandMode::Touch, "", V{"rot"}},
  };
  // EXPECT_EQ on vectors also checks order, so results must come back bottom first, low before
  // high.
  for (const auto& c : cases) EXPECT_EQ(band_select(doc, "s1", c.rect, c.mode, c.entered), c.expected) << c.why;
}

TEST(SelectBadInput, AnswersNothing) {
  const Value doc = fixture();
  EXPECT_EQ(hit_test(doc, "nope", {10, 10}), "");
  EXPECT_EQ(hit_test(doc, "s1", {NAN, 10}), "");
  EXPECT_EQ(hit_test(doc, "s1", {INFINITY, INFINITY}), "");
  // A NaN zoom and an unknown entered group still answer ring: picking falls back to the top
  // level.
  EXPECT_EQ(hit_test(doc, "s1", {10, 10}, {NAN, "missing"}), "ring");
  EXPECT_TRUE(band_select(doc, "nope", {0, 0, 1000, 1000, true}, BandMode::Touch).empty());
  EXPECT_TRUE(band_select(doc, "s1", {NAN, 0, 1000, 1000, true}, BandMode::Touch).empty());
  // A null Value as document answers nothing rather than failing.
  EXPECT_EQ(hit_test(Value(), "s1", {10, 10}), "");
  // A group that lists itself ends at the depth limit.
  const Value cyclic = doc.with("nodes", doc["nodes"].with("g2", node("g2", "group", R"({"children":["g2"]})")));
  // g2 now lists itself, so descending into it would never end without the depth limit.
  EXPECT_EQ(hit_test(cyclic, "s1", {145, 425}, {1, "g2"}), "");
}

}  // namespace
}  // namespace zarv::select

namespace zarv::select {
namespace {

// Tools move a node through its parent's space: the matrices must chain through every group.
TEST(SelectPlacement, ChainsParentsAndMeasuresInSurfaceUnits) {
  Value doc = fixture();
  // Put g1 at (10, 20) scaled twice: its grandchild gc then sits at (2 × 120 + 10, 2 × 400 + 20).
  Value nodes = doc["nodes"];
  nodes = nodes.with("g1", nodes["g1"].with("transform", json("[2,0,0,2,10,20]")));
  doc = doc.with("nodes", nodes);

  const Placement gc = placement(doc, "gc");
  ASSERT_TRUE(gc.found);
  EXPECT_EQ(gc.surface_id, "s1");
  EXPECT_EQ(gc.parent_id, "g2");
  // The matrix stops at gc's parent: g2 adds identity to g1's, and gc's own transform is left out.
  EXPECT_EQ(gc.parent_to_surface, (Matrix{2, 0, 0, 2, 10, 20}));
  ASSERT_TRUE(gc.box.valid);
  // gc's rect spans 120..170 by 400..450; under g1's matrix that becomes 250..350 by 820..920.
  EXPECT_DOUBLE_EQ(gc.box.x0, 250);
  EXPECT_DOUBLE_EQ(gc.box.y0, 820);
  EXPECT_DOUBLE_EQ(gc.box.x1, 350);
  EXPECT_DOUBLE_EQ(gc.box.y1, 920);

  const Placement top = placement(doc, "base");
  // A top-level node's parent is the surface itself, with nothing between them.
  EXPECT_EQ(top.parent_id, "s1");
  EXPECT_TRUE(top.parent_to_surface.is_identity());
  // base spans 300..500 on x; with an identity parent that is its surface box.
  EXPECT_DOUBLE_EQ(top.box.x1, 500);

  // The box of a rotated node is the box around its turned corners.
  const Placement rot = placement(doc, "rot");
  EXPECT_DOUBLE_EQ(rot.box.x0, 560);
  EXPECT_DOUBLE_EQ(rot.box.y1, 200);

  EXPECT_FALSE(placement(doc, "nobody").found);
  // With no surfaces, base sits under nothing, so it has no place.
  EXPECT_FALSE(placement(doc.with("surfaces", Value::empty_array()), "base").found) << "an orphan has no place";
}

}  // namespace
}  // namespace zarv::select
