/*
 * Tests for shape_outline and effective_outline, which turn a path node's JSON into outline
 * geometry. Live settings such as corner radius and style, ellipse, arc and polygon are applied
 * over the recorded geometry, and effective_outline also applies the node's transform. node()
 * builds a 100×40 rectangle node and lays extra fields over it. Expectations are the built-in
 * shape builders compared with expect_same, or anchor positions read through points(). The last
 * test feeds degenerate nodes and requires finite, bounded output from both functions.
 */
#include "vector/outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json.h"
#include "expect_geometry.h"

namespace zarv::vector {
namespace {

// A path node over a 100 × 40 rectangle at the origin, with `extra` fields laid over it.
Value node(const std::string& extra = "") {
  // The base node is kind "path" with the document's own 100×40 rectangle record as its geometry.
  const Value n = parse_json(R"({"kind":"path"})").value.with("geometry", document::rect_geometry(0, 0, 100, 40));
  if (extra.empty()) return n;
  Value out = n;
  const Value fields = parse_json(extra).value;
  // Each field of `extra` is added with with(), replacing a field of the same name, so a test can
  // override "geometry" too.
  for (const auto& [key, value] : fields.fields()) out = out.with(key, value);
  return out;
}

// The anchor points of all subpaths in order, without handles, for tests that check positions
// only.
std::vector<Point> points(const Geometry& g) {
  std::vector<Point> out;
  for (const auto& s : g.subpaths)
    for (const auto& a : s.anchors) out.push_back(a.point);
  return out;
}

// Each live setting alone is matched against the builder it should equal. Missing values come from
// the geometry's box, whose centre is (50,20) and half-sizes are 50 and 20. A radius of 500 stops
// at 20, half the short side of 40. An ellipse given only rx = 10 takes cx 50, cy 20 and ry 20
// from the box. A polygon without sides leaves the rectangle unchanged, and a polygon beats an
// ellipse when both are present.
TEST(VectorOutline, EachLiveSettingShapesTheOutline) {
  struct Case {
    const char* name;
    std::string fields;
    Geometry expected;
  } cases[] = {
      {"no live settings: the geometry", "", rectangle(0, 0, 100, 40)},
      {"corner radius rounds like the built-in rounded rectangle", R"({"cornerRadius":12})",
       rounded_rectangle(0, 0, 100, 40, 12)},
      {"a radius beyond half the short side stops there", R"({"cornerRadius":500,"cornerStyle":"round"})",
       rounded_rectangle(0, 0, 100, 40, 20)},
      {"an unknown corner style rounds", R"({"cornerRadius":12,"cornerStyle":"wavy"})",
       rounded_rectangle(0, 0, 100, 40, 12)},
      {"a radius of zero or less leaves the corners", R"({"cornerRadius":-3})", rectangle(0, 0, 100, 40)},
      {"ellipse as recorded", R"({"ellipse":{"cx":50,"cy":20,"rx":30,"ry":10}})", ellipse(50, 20, 30, 10)},
      {"ellipse fields missing come from the geometry's box", R"({"ellipse":{"rx":10}})", ellipse(50, 20, 10, 20)},
      {"arc of the recorded ellipse", R"({"ellipse":{"cx":0,"cy":0,"rx":10,"ry":10},"arc":{"startAngle":-90,"sweep":270,"ratio":0.25}})",
       arc(0, 0, 10, 10, -90, 270, 0.25)},
      {"arc alone takes the geometry's box", R"({"arc":{"sweep":90}})", arc(50, 20, 50, 20, 0, 90, 0)},
      {"arc without a sweep is the whole ellipse", R"({"arc":{"start":0,"end":90}})", ellipse(50, 20, 50, 20)},
      {"polygon fills the geometry's box, first corner at the top", R"({"polygon":{"sides":4}})",
       polygon(50, 20, 50, 20, 4)},
      {"star", R"({"polygon":{"sides":4,"ratio":0.5}})", polygon(50, 20, 50, 20, 4, 0.5)},
      {"polygon without sides keeps the geometry", R"({"polygon":{"ratio":0.5}})", rectangle(0, 0, 100, 40)},
      {"polygon wins over ellipse", R"({"polygon":{"sides":4},"ellipse":{}})", polygon(50, 20, 50, 20, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(shape_outline(node(c.fields)), c.expected);
  }
}

// A chamfer of 10 replaces each corner with two anchors 10 along its sides, joined straight. The
// result is eight anchors with no handles.
TEST(VectorOutline, ChamferCutsCornersStraight) {
  const Geometry g = shape_outline(node(R"({"cornerRadius":10,"cornerStyle":"chamfer"})"));
  Geometry expected;
  expected.subpaths.push_back({{}, true});
  for (const Point p : {Point{10, 0}, Point{90, 0}, Point{100, 10}, Point{100, 30}, Point{90, 40}, Point{10, 40},
                        Point{0, 30}, Point{0, 10}})
    expected.subpaths[0].anchors.push_back({p, std::nullopt, std::nullopt, std::nullopt});
  expect_same(g, expected);
}

TEST(VectorOutline, AnAnchorsOwnRadiusWinsAndCurvedCornersStaySharp) {
  // Anchor radii: 0 keeps the top-left sharp under the node's 5, 8 rounds the top-right.
  Value geometry = document::rect_geometry(0, 0, 100, 40);
  // Rebuilds the whole geometry value to set a cornerRadius on anchor i of the first subpath,
  // since with() and with_item() return new values instead of changing them in place.
  auto with_radius = [&](size_t i, double r) {
    const Value& sub = geometry["subpaths"].at(0);
    geometry = geometry.with(
        "subpaths", Value::array({sub.with("anchors", sub["anchors"].with_item(i, sub["anchors"].at(i).with("cornerRadius", r)))}));
  };
  with_radius(0, 0);
  with_radius(1, 8);
  // The node radius 5 applies to the two bottom corners. The top-right corner (100,0) with radius
  // 8 becomes (92,0) and (100,8). Together with the sharp (0,0), that makes 1 + 2 + 2 + 2 = 7
  // anchors.
  const Geometry g = shape_outline(node(R"({"cornerRadius":5})").with("geometry", geometry));
  const auto p = points(g);
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p[0].x, 0);  // untouched top-left
  EXPECT_EQ(p[1].x, 92);
  EXPECT_EQ(p[2].y, 8);
  EXPECT_EQ(p[3].y, 35);  // the node's radius elsewhere
  // Per-anchor radii are used up by the outline; none remain on its anchors.
  for (const auto& a : g.subpaths[0].anchors) EXPECT_FALSE(a.corner_radius);

  // Every corner of an ellipse sits between curves.
  expect_same(shape_outline(node(R"({"ellipse":{},"cornerRadius":8})")), ellipse(50, 20, 50, 20));
  // A pie's centre is a corner between two sides; its arc ends touch the curve and stay.
  const Geometry pie = shape_outline(node(R"({"arc":{"sweep":90},"cornerRadius":4})"));
  // Only the pie's centre is rounded, so it gains exactly one anchor over the plain arc.
  EXPECT_EQ(points(pie).size(), points(arc(50, 20, 50, 20, 0, 90, 0)).size() + 1);
}

TEST(VectorOutline, StarsAndOpenPathsRoundOnlyTheirCorners) {
  // Five sides with a ratio give ten corners. Each rounded corner becomes two anchors, so there
  // are 20.
  const Geometry star = shape_outline(node(R"({"polygon":{"sides":5,"ratio":0.5},"cornerRadius":2})"));
  EXPECT_EQ(points(star).size(), 20u);  // ten corners, two anchors each
  const auto box = bounds(star);
  ASSERT_TRUE(box);
  // The star's top point sits on the box's top edge at y = 0, so rounding it pulls the lowest y
  // above 0.
  EXPECT_GT(box->first.y, 0);  // the top point is rounded off below the box's edge

  // An open path's ends are no corners.
  Value open = parse_json(R"({"subpaths":[{"closed":false,"anchors":[{"point":{"x":0,"y":0}},{"point":{"x":10,"y":0}},)"
                          R"({"point":{"x":10,"y":10}}]}]})")
                   .value;
  // Three anchors with a radius of 3: both ends stay, and the middle corner (10,0) becomes (7,0)
  // and (10,3), giving four points.
  const auto p = points(shape_outline(node(R"({"cornerRadius":3})").with("geometry", open)));
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].x, 0);
  EXPECT_EQ(p[1].x, 7);
  EXPECT_EQ(p[2].y, 3);
  EXPECT_EQ(p[3].y, 10);
}

TEST(VectorOutline, TheEffectiveOutlineIsInTheParentsSpace) {
  // With the transform [2,0,0,3,10,20], the ellipse's box from 0 to 100 by 0 to 40 maps to x from
  // 10 to 210 and y from 20 to 140.
  const Geometry g = effective_outline(node(R"({"ellipse":{},"transform":[2,0,0,3,10,20]})"));
  const auto box = bounds(g);
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->first.x, 10, 1e-9);
  EXPECT_NEAR(box->first.y, 20, 1e-9);
  EXPECT_NEAR(box->second.x, 210, 1e-9);
  EXPECT_NEAR(box->second.y, 140, 1e-9);
  // A transform that is not six numbers is the identity.
  expect_same(effective_outline(node(R"({"transform":[1,2]})")), rectangle(0, 0, 100, 40));
}

// Each node below carries one kind of bad input. These include zero, flat and spiked geometry;
// coordinates near the double limit; missing geometry; NaN and infinite radii; bad ellipse, arc
// and polygon fields; an overflowing transform; and a non-object arc. Both outline functions must
// give finite points and handles with at most 4·kMaxSides anchors per subpath.
TEST(VectorOutline, DegenerateNodesGiveFiniteOutlines) {
  const double nan = NAN, inf = INFINITY, huge = 1e308;
  auto num = [](double v) { return Value(v); };
  const Value zero = document::rect_geometry(0, 0, 0, 0);
  const Value flat = document::rect_geometry(0, 0, 100, 0);
  const Value far = document::rect_geometry(-huge, -huge, huge, huge);
  const Value spike = parse_json(R"({"subpaths":[{"closed":true,"anchors":[{"point":{"x":0,"y":0}},)"
                                 R"({"point":{"x":10,"y":0}},{"point":{"x":0,"y":0}},{"point":{"x":0,"y":0}}]}]})")
                          .value;
  const Value nodes[] = {
      node().with("geometry", zero).with("cornerRadius", 5),
      node().with("geometry", flat).with("cornerRadius", 5),
      node().with("geometry", spike).with("cornerRadius", 5),
      node().with("geometry", far).with("cornerRadius", huge),
      node().with("geometry", far).with("ellipse", Value::empty_object()),
      node().with("geometry", far).with("polygon", Value::object({{"sides", 7}, {"ratio", 0.3}})).with("cornerRadius", 1),
      node().with("geometry", far).with("arc", Value::object({{"sweep", 200}, {"ratio", 0.5}})),
      node().with("geometry", Value()).with("ellipse", Value::empty_object()).with("cornerRadius", 3),
      node().with("geometry", Value()).with("polygon", Value::object({{"sides", 5}})),
      node().with("cornerRadius", num(nan)),
      node().with("cornerRadius", num(inf)),
      node().with("cornerRadius", num(inf)).with("cornerStyle", "chamfer"),
      node().with("ellipse", Value::object({{"cx", num(nan)}, {"rx", num(-5)}, {"ry", num(huge)}})),
      node().with("arc", Value::object({{"startAngle", num(inf)}, {"sweep", num(-huge)}, {"ratio", num(nan)}})),
      node().with("polygon", Value::object({{"sides", num(huge)}, {"ratio", num(huge)}})),
      node().with("polygon", Value::object({{"sides", num(-huge)}})),
      node().with("polygon", Value::object({{"sides", num(nan)}})),
      node().with("transform", Value::array({num(huge), num(0), num(0), num(huge), num(huge), num(huge)})).with("ellipse", Value::empty_object()),
      node().with("polygon", Value::object({{"sides", 6}})).with("ellipse", Value::object({{"cx", 1}})).with("arc", Value(3)),
  };
  for (const auto& n : nodes) {
    SCOPED_TRACE(to_json(n));
    for (const Geometry& g : {shape_outline(n), effective_outline(n)}) {
      for (const auto& s : g.subpaths) {
        EXPECT_LE(s.anchors.size(), size_t{4 * kMaxSides});
        for (const auto& a : s.anchors) {
          EXPECT_TRUE(std::isfinite(a.point.x) && std::isfinite(a.point.y));
          EXPECT_TRUE(!a.in || (std::isfinite(a.in->x) && std::isfinite(a.in->y)));
          EXPECT_TRUE(!a.out || (std::isfinite(a.out->x) && std::isfinite(a.out->y)));
        }
      }
      // The results are discarded: these calls only have to run to completion on the outline.
      to_path(g);
      bounds(g);
    }
  }
  // A zero-size rectangle with a radius keeps its corners where they are.
  expect_same(shape_outline(nodes[0]), rectangle(0, 0, 0, 0));
}

}  // namespace
}  // namespace zarv::vector
