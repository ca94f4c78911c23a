#include "vector/boolean.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/json.h"
#include "journal/engine_document.h"
#include "vector/operations.h"

namespace {

using namespace zarv;
using namespace zarv::vector;

constexpr double kPi = 3.14159265358979323846;

Geometry circle(double cx, double cy, double r) { return ellipse(cx, cy, r, r); }

int anchors(const Geometry& g) {
  int n = 0;
  for (const auto& s : g.subpaths) n += int(s.anchors.size());
  return n;
}

// ---- booleans: areas derived by hand -----------------------------------------------------------
// Squares: A = 10 × 10 at the origin, B = 10 × 10 at (5, 5): they share a 5 × 5 square.
// Circles: radius 10, centres 10 apart: the lens is 2r²·acos(d/2r) − (d/2)·√(4r² − d²)
//   = 200π/3 − 5√300 ≈ 122.837, each circle πr² ≈ 314.159.
// Square and circle: a 20 × 20 square and a circle of radius 10 centred on its corner share a
//   quarter of the circle, 25π ≈ 78.540.
struct AreaCase {
  const char* name;
  Geometry a, b;
  double both, a_only, b_only;  // overlap and the parts outside it
};

const double kLens = 200 * kPi / 3 - 5 * std::sqrt(300.0);
const double kCircle = kPi * 100;

std::vector<AreaCase> area_cases() {
  return {
      {"squares", rectangle(0, 0, 10, 10), rectangle(5, 5, 10, 10), 25, 75, 75},
      {"circles", circle(0, 0, 10), circle(10, 0, 10), kLens, kCircle - kLens, kCircle - kLens},
      {"square and circle", rectangle(0, 0, 20, 20), circle(20, 20, 10), 25 * kPi, 400 - 25 * kPi, kCircle - 25 * kPi},
  };
}

TEST(Boolean, AreasMatchTheHandDerivedTable) {
  for (const auto& c : area_cases()) {
    SCOPED_TRACE(c.name);
    // Four cubics follow a circle to within 0.03 % of its radius: the tolerance allows for it.
    const double tol = 0.002 * (c.both + c.a_only + c.b_only);
    const std::vector<Geometry> in = {c.a, c.b};
    EXPECT_NEAR(signed_area(combine(BooleanOp::Union, in, {})), c.both + c.a_only + c.b_only, tol);
    EXPECT_NEAR(signed_area(combine(BooleanOp::Subtract, in, {})), c.a_only, tol);
    EXPECT_NEAR(signed_area(combine(BooleanOp::Intersect, in, {})), c.both, tol);
    EXPECT_NEAR(signed_area(combine(BooleanOp::Exclude, in, {})), c.a_only + c.b_only, tol);
  }
}

TEST(Boolean, UnionOfTwoCirclesComesBackAsAFewCurves) {
  const Geometry u = combine(BooleanOp::Union, {circle(0, 0, 10), circle(10, 0, 10)}, {});
  ASSERT_EQ(u.subpaths.size(), 1u);
  EXPECT_LE(anchors(u), 16);
  for (const auto& a : u.subpaths[0].anchors) {
    EXPECT_TRUE(a.in.has_value());
    EXPECT_TRUE(a.out.has_value());
  }
  // Untouched stretches are the inputs' own curves: the leftmost anchor and its handles.
  bool found = false;
  for (const auto& a : u.subpaths[0].anchors)
    if (std::fabs(a.point.x + 10) < 1e-9 && std::fabs(a.point.y) < 1e-9) {
      found = true;
      EXPECT_NEAR(std::fabs(a.in->y), 10 * kCircleHandle, 1e-4);
    }
  EXPECT_TRUE(found);
}

TEST(Boolean, EdgeCases) {
  EXPECT_TRUE(combine(BooleanOp::Union, {}, {}).empty());
  const Geometry one = rectangle(0, 0, 4, 4);
  EXPECT_EQ(anchors(combine(BooleanOp::Union, {one}, {})), 4);
  // Subtracting a shape that does not overlap leaves the bottom one as it was.
  const Geometry kept = combine(BooleanOp::Subtract, {one, rectangle(10, 10, 2, 2)}, {});
  EXPECT_EQ(anchors(kept), 4);
  EXPECT_NEAR(signed_area(kept), 16, 1e-9);
  // Disjoint shapes have no intersection; a sliver 0.01 wide is no shape either.
  EXPECT_TRUE(combine(BooleanOp::Intersect, {one, rectangle(10, 10, 2, 2)}, {}).empty());
  EXPECT_TRUE(combine(BooleanOp::Intersect, {rectangle(0, 0, 10, 10), rectangle(9.99, 0, 10, 10)}, {}).empty());
  // An open subpath is filled as if closed.
  Geometry open = rectangle(0, 0, 4, 4);
  open.subpaths[0].closed = false;
  EXPECT_NEAR(signed_area(combine(BooleanOp::Union, {open, rectangle(10, 0, 1, 1)}, {})), 17, 1e-9);
}

TEST(Boolean, EachInputKeepsItsOwnFillRule) {
  // A square with a hole drawn the same way round: even-odd leaves the hole, non-zero fills it.
  Geometry holed = rectangle(0, 0, 10, 10);
  holed.subpaths.push_back(rectangle(3, 3, 4, 4).subpaths[0]);
  const Geometry far = rectangle(20, 0, 1, 1);
  EXPECT_NEAR(signed_area(combine(BooleanOp::Union, {holed, far}, {FillRule::EvenOdd, FillRule::NonZero})), 85, 1e-9);
  EXPECT_NEAR(signed_area(combine(BooleanOp::Union, {holed, far}, {FillRule::NonZero, FillRule::NonZero})), 101, 1e-9);
  // No rule given means non-zero.
  EXPECT_NEAR(signed_area(combine(BooleanOp::Union, {holed, far}, {})), 101, 1e-9);
}

TEST(Boolean, RingsAreOrientedByNesting) {
  Geometry g = rectangle(0, 0, 10, 10);
  g.subpaths.push_back(rectangle(3, 3, 4, 4).subpaths[0]);   // a hole, drawn clockwise like its outer
  g.subpaths.push_back(rectangle(4, 4, 2, 2).subpaths[0]);   // an island inside the hole
  // Touching the outer ring's first point does not make a ring "inside" it.
  g.subpaths.push_back(rectangle(-5, -5, 5, 5).subpaths[0]);
  for (auto& s : g.subpaths) {
    std::reverse(s.anchors.begin(), s.anchors.end());
  }
  orient_by_nesting(g);
  EXPECT_GT(ring_area(flatten_fixed(g.subpaths[0], 1)), 0);
  EXPECT_LT(ring_area(flatten_fixed(g.subpaths[1], 1)), 0);
  EXPECT_GT(ring_area(flatten_fixed(g.subpaths[2], 1)), 0);
  EXPECT_GT(ring_area(flatten_fixed(g.subpaths[3], 1)), 0);
}

TEST(Boolean, CleanUpKeepsALensAndDropsSlivers) {
  // Two arcs between two anchors.
  Subpath lens{{Anchor{{0, 0}, Point{0, 5}, Point{0, -5}, std::nullopt}, Anchor{{10, 0}, Point{10, -5}, Point{10, 5}, std::nullopt}}, true};
  Geometry g;
  g.subpaths.push_back(lens);
  g.subpaths.push_back(rectangle(0, 20, 10, 0.01).subpaths[0]);
  const Geometry cleaned = clean_up(g);
  ASSERT_EQ(cleaned.subpaths.size(), 1u);
  EXPECT_EQ(cleaned.subpaths[0].anchors.size(), 2u);
}

TEST(Measure, FlatteningAreaPerimeterThickness) {
  EXPECT_EQ(flatten_fixed(circle(0, 0, 10).subpaths[0], 18).size(), 72u);
  EXPECT_NEAR(signed_area(rectangle(0, 0, 10, 10)), 100, 1e-12);
  EXPECT_NEAR(perimeter(rectangle(0, 0, 10, 10)), 40, 1e-12);
  EXPECT_NEAR(thickness(rectangle(0, 0, 10, 10).subpaths[0]), 2.5, 1e-12);
  EXPECT_NEAR(perimeter(circle(0, 0, 10)), 2 * kPi * 10, 0.01);
  // Adaptive flattening stays within its tolerance of the circle.
  for (const Point& p : flatten_adaptive(circle(0, 0, 100).subpaths[0], 0.05))
    EXPECT_NEAR(std::hypot(p.x, p.y), 100, 0.05);
}

// ---- offsets: 10 × 10 square grown by 2 ----------------------------------------------------------
// Sides add 4 × 10 × 2 = 80 to the 100. Corners: a miter fills each 2 × 2 corner (196); a bevel
// leaves half of each (188); a round join is a quarter of a 24-step polygon of radius 2 per corner:
// together 24 triangles of area ½·2²·sin 15°, that is 48·sin 15° ≈ 12.42 (a circle: 4π ≈ 12.57).
TEST(Offset, SquareGrownByTwoMatchesTheHandDerivedTable) {
  const double sin15 = std::sin(kPi / 12);
  const struct {
    Join join;
    double area;
  } cases[] = {{Join::Miter, 196}, {Join::Bevel, 188}, {Join::Round, 180 + 48 * sin15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.join));
    EXPECT_NEAR(signed_area(offset(rectangle(0, 0, 10, 10), 2, c.join)), c.area, 1e-3);
  }
  EXPECT_NEAR(signed_area(offset(rectangle(0, 0, 10, 10), -2, Join::Miter)), 36, 1e-3);
  EXPECT_TRUE(offset(rectangle(0, 0, 10, 10), -6, Join::Round).empty());
  // An open line becomes the band around it: 10 × 4 with square caps adding 2 at each end.
  Geometry line;
  line.subpaths.push_back({{Anchor{{0, 0}, {}, {}, {}}, Anchor{{10, 0}, {}, {}, {}}}, false});
  EXPECT_NEAR(signed_area(offset(line, 2, Join::Miter)), 56, 1e-3);
  EXPECT_NEAR(signed_area(offset(line, 2, Join::Bevel)), 40, 1e-3);
}

TEST(Smooth, EveryAnchorGetsHandlesUnlessItHasNoDirection) {
  const Geometry square = smooth(rectangle(0, 0, 10, 10));
  for (const auto& a : square.subpaths[0].anchors) {
    ASSERT_TRUE(a.in && a.out);
    // Opposite handles on one line through the anchor.
    const double cross = (a.out->x - a.point.x) * (a.in->y - a.point.y) - (a.out->y - a.point.y) * (a.in->x - a.point.x);
    EXPECT_NEAR(cross, 0, 1e-9);
  }
  // The top-left corner's tangent runs along the diagonal (1, -1) / √2 toward the top-right.
  const Anchor& tl = square.subpaths[0].anchors[0];
  EXPECT_NEAR(tl.out->x - tl.point.x, -(tl.out->y - tl.point.y), 1e-9);
  // Three anchors on one point: no direction, so no handles, and nothing stored as NaN.
  Geometry stacked;
  stacked.subpaths.push_back({{Anchor{{1, 1}, {}, {}, {}}, Anchor{{1, 1}, {}, {}, {}}, Anchor{{1, 1}, {}, {}, {}}}, true});
  const Geometry smoothed = smooth(stacked);
  for (const auto& a : smoothed.subpaths[0].anchors) EXPECT_FALSE(a.in || a.out);
}

// ---- operations on a document ---------------------------------------------------------------------

Value path(const std::string& id, const Geometry& g, const char* extra = "") {
  return parse_json(std::string(R"({"id":")") + id + R"(","kind":"path","name":")" + id +
                    R"(","transform":[1,0,0,1,0,0],"visible":true,"locked":false)" + extra + "}")
      .value.with("geometry", geometry_value(g));
}

std::unique_ptr<journal::EngineDocument> document(std::vector<Value> nodes) {
  ObjectBuilder map;
  std::vector<Value> children;
  for (auto& n : nodes) {
    children.emplace_back(n["id"].as_string());
    map.set(n["id"].as_string(), n);
  }
  Value doc = Value::object({{"nodes", map.build()},
                             {"surfaces", Value::array({Value::object({{"id", "s1"}, {"children", Value::array(std::move(children))}})})}});
  return std::make_unique<journal::EngineDocument>(doc, 100);
}

IdSource ids_of(journal::EngineDocument& d) {
  return [&d](std::string_view prefix) {
    return d.ids().next_unused(prefix, [&d](std::string_view id) { return d.doc()["nodes"][std::string(id)].is_object(); });
  };
}

journal::CommitResult run(journal::EngineDocument& d, const std::string& request, std::string* refusal = nullptr) {
  const Operation o = run_operation(d.doc(), parse_json(request).value, ids_of(d));
  if (!o.ok) {
    if (refusal) *refusal = o.refusal;
    return {};
  }
  return d.layout_do(o.command);
}

TEST(Operations, UnionIsOneUndoStepThatUndoesToBothShapes) {
  auto d = document({path("p1", rectangle(0, 0, 10, 10), R"(,"fill":{"type":"solid"})"), path("p2", rectangle(5, 5, 10, 10))});
  const Value before = d->doc();
  const auto r = run(*d, R"({"operation":"applyBoolean","op":"union","nodeIds":["p1","p2"]})");
  ASSERT_TRUE(r.ok()) << r.message;
  const Value& children = d->doc()["surfaces"].at(0)["children"];
  ASSERT_EQ(children.size(), 1u);
  const Value& result = d->doc()["nodes"][children.at(0).as_string()];
  EXPECT_EQ(result["name"].as_string(), "Union");
  EXPECT_NEAR(signed_area(read_geometry(result["geometry"])), 175, 1e-9);
  EXPECT_EQ(d->history().applied.back(), "Union");
  ASSERT_TRUE(d->undo().ok());
  EXPECT_TRUE(d->doc() == before);
}

TEST(Operations, RefusalsLeaveTheDocumentAndItsRevisionAlone) {
  auto d = document({path("p1", rectangle(0, 0, 10, 10)), path("p2", rectangle(9.99, 0, 10, 10)),
                     path("p3", rectangle(0, 0, 4, 4), R"(,"locked":true)")});
  const Value before = d->doc();
  const uint64_t revision = d->journal().revision();
  const struct {
    const char* request;
    const char* message;
  } cases[] = {
      {R"({"operation":"applyBoolean","op":"intersect","nodeIds":["p1","p2"]})", "intersect: empty result"},
      {R"({"operation":"applyBoolean","op":"union","nodeIds":["p1"]})", "Select 2+ shapes, or a group of shapes"},
      {R"({"operation":"applyBoolean","op":"union","nodeIds":["p1","p3"]})", "Unlock the shapes first"},
      {R"({"operation":"offsetPath","distance":-6,"join":"round","nodeIds":["p1"]})",
       "Nothing is left at that inward offset \u2014 try a smaller amount"},
      {R"({"operation":"offsetPath","distance":2,"nodeIds":[]})", "Select a path to offset"},
      {R"({"operation":"releaseCompoundPath","nodeIds":["p1"]})", "Select one unlocked compound path with multiple subpaths"},
      {R"({"operation":"makeCompoundPath","nodeIds":["p1","p3"]})", "Select two or more unlocked paths in the same group or Surface"},
  };
  for (const auto& c : cases) {
    std::string refusal;
    run(*d, c.request, &refusal);
    EXPECT_EQ(refusal, c.message) << c.request;
  }
  EXPECT_TRUE(d->doc() == before);
  EXPECT_EQ(d->journal().revision(), revision);
}

TEST(Operations, OffsetAddsACopyAboveItsSource) {
  auto d = document({path("p1", rectangle(0, 0, 10, 10)), path("p2", rectangle(50, 0, 10, 10))});
  ASSERT_TRUE(run(*d, R"({"operation":"offsetPath","distance":2,"join":"miter","nodeIds":["p1","p2"]})").ok());
  const Value& children = d->doc()["surfaces"].at(0)["children"];
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children.at(0).as_string(), "p1");
  EXPECT_EQ(children.at(2).as_string(), "p2");
  EXPECT_NEAR(signed_area(read_geometry(d->doc()["nodes"][children.at(1).as_string()]["geometry"])), 196, 1e-3);
  EXPECT_EQ(d->history().applied.back(), "Offset Path");
}

TEST(Operations, CompoundPathMakesAHoleAndReleasesIntoPieces) {
  auto d = document({path("p1", rectangle(0, 0, 10, 10)), path("p2", circle(5, 5, 2), R"(,"transform":[1,0,0,1,0,0])")});
  ASSERT_TRUE(run(*d, R"({"operation":"makeCompoundPath","nodeIds":["p1","p2"]})").ok());
  const std::string id = d->doc()["surfaces"].at(0)["children"].at(0).as_string();
  const Value& made = d->doc()["nodes"][id];
  EXPECT_EQ(made["fillRule"].as_string(), "evenodd");
  EXPECT_EQ(read_geometry(made["geometry"]).subpaths.size(), 2u);
  ASSERT_TRUE(run(*d, R"({"operation":"releaseCompoundPath","nodeIds":[")" + id + R"("]})").ok());
  const Value& children = d->doc()["surfaces"].at(0)["children"];
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(d->doc()["nodes"][children.at(0).as_string()]["name"].as_string(), "Compound Path 1");
}

TEST(Operations, ASingularSourceGivesItsResultTheIdentity) {
  // The top source styles a union; its transform squashes everything onto one point.
  auto d = document({path("p1", rectangle(0, 0, 10, 10)), path("p2", rectangle(20, 0, 10, 10)),
                     path("p3", rectangle(0, 0, 10, 10), R"(,"transform":[0,0,0,0,5,5])")});
  ASSERT_TRUE(run(*d, R"({"operation":"applyBoolean","op":"union","nodeIds":["p1","p2","p3"]})").ok());
  const std::string id = d->doc()["surfaces"].at(0)["children"].at(0).as_string();
  EXPECT_NEAR(signed_area(read_geometry(d->doc()["nodes"][id]["geometry"])), 200, 1e-9);
  EXPECT_EQ(to_json(d->doc()["nodes"][id]["transform"]), "[1,0,0,1,0,0]");
}

}  // namespace
