/*
 * Tests for the vector geometry functions: reading JSON records into Geometry and writing them
 * back, converting to and from canvas paths, the built-in shape builders, bounds, and behaviour on
 * bad numbers. Each test builds geometry through the public functions and checks it against exact
 * anchors or against another geometry with expect_same. SCOPED_TRACE names the case that failed.
 * Two local helpers turn a path into a string of verb letters and a subpath into the signed area
 * of its anchor polygon.
 */
#include "vector/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json.h"
#include "expect_geometry.h"

namespace zarv::vector {
namespace {

// Keeps only the parsed value from the parse result; the records below are written by hand for
// each case.
Value json(const std::string& text) { return parse_json(text).value; }

std::string verbs(const canvas::Path& path) {
  std::string out;
  // Each verb's enum value indexes this letter string, so the expectations below depend on the
  // enum order matching these letters.
  for (const auto v : path.verbs()) out += "MLQKCZ"[static_cast<int>(v)];
  return out;
}

// The signed area of the anchors' polygon: positive when it runs clockwise on screen.
double turning(const Subpath& s) {
  // Shoelace sum over the anchor points only, so handles do not count. Example: the square
  // (0,0),(4,0),(4,4),(0,4) gives terms 0, 16, 16, 0, so the result is 32 / 2 = 16, which is
  // positive for that on-screen clockwise order.
  double sum = 0;
  for (size_t i = 0; i < s.anchors.size(); ++i) {
    // The modulo wraps the last anchor back to the first, so the closing edge is always included.
    const Point a = s.anchors[i].point, b = s.anchors[(i + 1) % s.anchors.size()].point;
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2;
}

// Three anchors with no handles and no closing: only straight segments, so its path is a move and
// two lines.
constexpr const char* kOpenLine =
    R"({"subpaths":[{"closed":false,"anchors":[{"point":{"x":0,"y":0},"inHandle":null,"outHandle":null},)"
    R"({"point":{"x":10,"y":0},"inHandle":null,"outHandle":null},{"point":{"x":10,"y":5},"inHandle":null,"outHandle":null}]}]})";
// The second anchor carries a cornerRadius. It survives the record round trip, but from_path
// cannot bring it back.
constexpr const char* kSquare =
    R"({"subpaths":[{"closed":true,"anchors":[{"point":{"x":0,"y":0},"inHandle":null,"outHandle":null},)"
    R"({"point":{"x":4,"y":0},"inHandle":null,"outHandle":null,"cornerRadius":1},)"
    R"({"point":{"x":4,"y":4},"inHandle":null,"outHandle":null},{"point":{"x":0,"y":4},"inHandle":null,"outHandle":null}]}]})";
// A curve whose closing segment is curved too, and a second subpath.
constexpr const char* kCurves =
    R"({"subpaths":[{"closed":true,"anchors":[{"point":{"x":0,"y":0},"inHandle":{"x":-2,"y":3},"outHandle":null},)"
    R"({"point":{"x":6,"y":0},"inHandle":{"x":4,"y":-3},"outHandle":{"x":8,"y":3}}]},)"
    R"({"closed":false,"anchors":[{"point":{"x":1,"y":1},"inHandle":null,"outHandle":{"x":2,"y":2}},)"
    R"({"point":{"x":3,"y":1},"inHandle":null,"outHandle":null}]}]})";

// For each record: the record read and written again must match the text exactly, the path built
// from it must have the listed verbs, and the geometry read back from that path must equal the
// original minus its corner radii.
TEST(VectorGeometry, RecordsAndPathsRoundTrip) {
  struct Case {
    const char* record;
    const char* verbs;  // M move, L line, C cubic, Z close (each close leaves a move behind)
  } cases[] = {
      {kOpenLine, "MLL"},
      {kSquare, "MLLLZM"},  // the straight closing side is the close itself
      {kCurves, "MCCZMC"},  // the next subpath's move takes the place of the close's
      {R"({"subpaths":[]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const Geometry g = read_geometry(json(c.record));
    // An exact string comparison, so to_json must reproduce the field order and number formatting
    // exactly as written in the records above.
    EXPECT_EQ(to_json(geometry_value(g)), c.record);
    const canvas::Path path = to_path(g);
    EXPECT_EQ(verbs(path), c.verbs);
    Geometry bare = g;  // a path holds no corner radii
    for (auto& s : bare.subpaths)
      for (auto& a : s.anchors) a.corner_radius.reset();
    // A tolerance of 0: the trip through a canvas path must keep every coordinate and handle bit
    // for bit.
    expect_same(from_path(path), bare, 0);
  }
}

// Of the first subpath's four anchors, the one with a string x and the one with a null point are
// dropped. The first keeps its point but loses its in-handle, whose x is a string. The last loses
// its out-handle, which has no y, and its string radius. A subpath whose anchors field is a number
// becomes empty and, with no closed field, open.
TEST(VectorGeometry, UnusableAnchorsAndHandlesAreLeftOut) {
  const Geometry g = read_geometry(json(
      R"({"subpaths":[{"closed":true,"anchors":[{"point":{"x":0,"y":0},"inHandle":{"x":"1","y":0}},)"
      R"({"point":{"x":"a","y":0}},{"point":null},{"point":{"x":5,"y":5},"outHandle":{"x":6},"cornerRadius":"2"}]},)"
      R"({"anchors":7}]})"));
  ASSERT_EQ(g.subpaths.size(), 2u);
  ASSERT_EQ(g.subpaths[0].anchors.size(), 2u);
  EXPECT_FALSE(g.subpaths[0].anchors[0].in);
  EXPECT_FALSE(g.subpaths[0].anchors[1].out);
  EXPECT_FALSE(g.subpaths[0].anchors[1].corner_radius);
  EXPECT_TRUE(g.subpaths[1].anchors.empty());
  EXPECT_FALSE(g.subpaths[1].closed);
  // A null record yields an empty geometry rather than a failure.
  EXPECT_TRUE(read_geometry(json("null")).empty());
}

// A quadratic and a conic must come back as cubics with the matching handles. Quad from (0,0)
// through (3,6) to (6,0): its handles lie two thirds of the way to the control point, at (0,0) +
// 2/3·(3,6) = (2,4) and (6,0) + 2/3·(−3,6) = (4,4).
TEST(VectorGeometry, CurvesOfOtherKindsBecomeCubics) {
  canvas::Path path;
  path.move_to({0, 0});
  path.quad_to({3, 6}, {6, 0});
  path.conic_to({6, 6}, {0, 6}, std::sqrt(0.5));
  // The path's last point (0.0005, 0.0005) falls within the merge distance of the start, so the
  // closed subpath has three anchors, not four.
  path.line_to({0.0005, 0.0005});  // within 0.001 of the start: the same anchor
  path.close();
  const Geometry g = from_path(path);
  ASSERT_EQ(g.subpaths.size(), 1u);
  const auto& a = g.subpaths[0].anchors;
  ASSERT_EQ(a.size(), 3u);
  EXPECT_TRUE(g.subpaths[0].closed);
  expect_near(*a[0].out, {2, 4});
  expect_near(*a[1].in, {4, 4});
  // For the conic with weight √0.5, the handle fraction is 4w / (3(1 + w)) ≈ 0.5523. The handles
  // are therefore (6,0) + k·(0,6) and (0,6) + k·(6,0).
  const double k = 4 * std::sqrt(0.5) / (3 * (1 + std::sqrt(0.5)));
  expect_near(*a[1].out, {6, 6 * k});
  expect_near(*a[2].in, {6 * k, 6});
  EXPECT_FALSE(a[0].in);  // the merged line brought no handle
}

TEST(VectorGeometry, BuiltInShapesHaveTheirExactPoints) {
  // kCircleHandle is used as a fraction of the radius: the handles of each quarter of an ellipse
  // sit k·rx or k·ry from the anchor along the tangent.
  const double k = kCircleHandle;
  struct Case {
    const char* name;
    Geometry shape;
    std::vector<Anchor> anchors;
  } cases[] = {
      {"rectangle, clockwise from the top-left", rectangle(10, 20, 30, 40),
       {{{10, 20}, {}, {}, {}}, {{40, 20}, {}, {}, {}}, {{40, 60}, {}, {}, {}}, {{10, 60}, {}, {}, {}}}},
      {"rectangle given from its bottom-right", rectangle(40, 60, -30, -40),
       {{{10, 20}, {}, {}, {}}, {{40, 20}, {}, {}, {}}, {{40, 60}, {}, {}, {}}, {{10, 60}, {}, {}, {}}}},
      {"ellipse", ellipse(0, 0, 10, 5),
       {{{0, -5}, Point{-10 * k, -5}, Point{10 * k, -5}, {}},
        {{10, 0}, Point{10, -5 * k}, Point{10, 5 * k}, {}},
        {{0, 5}, Point{10 * k, 5}, Point{-10 * k, 5}, {}},
        {{-10, 0}, Point{-10, 5 * k}, Point{-10, -5 * k}, {}}}},
      {"rounded rectangle, radius clamped to half the short side", rounded_rectangle(0, 0, 100, 40, 50),
       {{{20, 0}, Point{20 * (1 - k), 0}, {}, {}}, {{80, 0}, {}, Point{100 - 20 * (1 - k), 0}, {}},
        {{100, 20}, Point{100, 20 * (1 - k)}, {}, {}}, {{100, 20}, {}, Point{100, 40 - 20 * (1 - k)}, {}},
        {{80, 40}, Point{100 - 20 * (1 - k), 40}, {}, {}}, {{20, 40}, {}, Point{20 * (1 - k), 40}, {}},
        {{0, 20}, Point{0, 40 - 20 * (1 - k)}, {}, {}}, {{0, 20}, {}, Point{0, 20 * (1 - k)}, {}}}},
      {"square, first corner straight up", polygon(0, 0, 10, 10, 4),
       {{{0, -10}, {}, {}, {}}, {{10, 0}, {}, {}, {}}, {{0, 10}, {}, {}, {}}, {{-10, 0}, {}, {}, {}}}},
      {"four-pointed star, inner corners halfway", polygon(0, 0, 10, 10, 4, 0.5),
       {{{0, -10}, {}, {}, {}}, {{2.5 * std::sqrt(2.0), -2.5 * std::sqrt(2.0)}, {}, {}, {}},
        {{10, 0}, {}, {}, {}}, {{2.5 * std::sqrt(2.0), 2.5 * std::sqrt(2.0)}, {}, {}, {}},
        {{0, 10}, {}, {}, {}}, {{-2.5 * std::sqrt(2.0), 2.5 * std::sqrt(2.0)}, {}, {}, {}},
        {{-10, 0}, {}, {}, {}}, {{-2.5 * std::sqrt(2.0), -2.5 * std::sqrt(2.0)}, {}, {}, {}}}},
      {"quarter pie, clockwise from 3 o'clock", arc(0, 0, 10, 10, 0, 90, 0),
       {{{10, 0}, {}, Point{10, 10 * k}, {}}, {{0, 10}, Point{10 * k, 10}, {}, {}}, {{0, 0}, {}, {}, {}}}},
      {"quarter ring, the inner side back", arc(0, 0, 10, 10, 0, 90, 0.5),
       {{{10, 0}, {}, Point{10, 10 * k}, {}}, {{0, 10}, Point{10 * k, 10}, {}, {}},
        {{0, 5}, {}, Point{5 * k, 5}, {}}, {{5, 0}, Point{5, 5 * k}, {}, {}}}},
      {"quarter pie the other way round", arc(0, 0, 10, 10, 0, -90, 0),
       {{{10, 0}, {}, Point{10, -10 * k}, {}}, {{0, -10}, Point{10 * k, -10}, {}, {}}, {{0, 0}, {}, {}, {}}}},
  };
  // Every built-in shape must be exactly one closed subpath with the listed anchors, compared at
  // the default tolerance. In the rounded rectangle, radius 50 on a 100×40 box is clamped to 20.
  // The two right-hand anchors both sit at (100,20) because the straight side between them has no
  // length.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry expected;
    expected.subpaths.push_back({c.anchors, true});
    expect_same(c.shape, expected);
  }
}

// Checks the engine's own builders against the document's record builders to within 1e-12. The
// document's polygon builder takes one radius where polygon takes two equal ones.
TEST(VectorGeometry, BuiltInShapesAgreeWithTheDocumentsOwn) {
  struct Case {
    Geometry shape;
    Value record;
  } cases[] = {
      {rectangle(1, 2, 3, 4), document::rect_geometry(1, 2, 3, 4)},
      {rounded_rectangle(0, 0, 30, 20, 6), document::rounded_rect_geometry(0, 0, 30, 20, 6)},
      {rounded_rectangle(0, 0, 30, 20, 0), document::rounded_rect_geometry(0, 0, 30, 20, 0)},
      {ellipse(5, 6, 7, 8), document::ellipse_geometry(5, 6, 7, 8)},
      {polygon(3, 4, 9, 9, 7), document::polygon_geometry(3, 4, 9, 7)},
  };
  for (const auto& c : cases) expect_same(c.shape, read_geometry(c.record), 1e-12);
}

TEST(VectorGeometry, FullSweepsAreWholeEllipses) {
  // Starting at 45° with a full sweep still gives the plain ellipse, so a whole turn ignores the
  // start angle.
  expect_same(arc(0, 0, 10, 6, 45, 360, 0), ellipse(0, 0, 10, 6));
  expect_same(arc(0, 0, 10, 6, 0, 1e9, 0), ellipse(0, 0, 10, 6));  // clamped to one turn
  // A full ring with an inner ratio yields an outer subpath and an inner subpath.
  const Geometry ring = arc(0, 0, 10, 6, 0, -360, 0.5);
  ASSERT_EQ(ring.subpaths.size(), 2u);
  // The hole runs the other way, so it stays open under the non-zero rule.
  EXPECT_GT(turning(ring.subpaths[0]), 0);
  // The hole's turning sign is opposite to the outer ring's, which is what leaves it empty under
  // non-zero filling.
  EXPECT_LT(turning(ring.subpaths[1]), 0);
  // A zero sweep produces no geometry at all. A 100° sweep is cut into two pieces: three arc
  // anchors plus the centre make four.
  EXPECT_TRUE(arc(0, 0, 10, 10, 30, 0, 0).empty());
  // A sweep over a quarter turn is cut into pieces of at most a quarter.
  EXPECT_EQ(arc(0, 0, 10, 10, 0, 100, 0).subpaths[0].anchors.size(), 4u);
}

// Bounds must enclose the curves, not their handles. In kCurves the first segment runs
// (0,0),(0,0),(4,−3),(6,0), so y(t) = −9t²(1−t). Its lowest value, at t = 2/3, is −4/3, while the
// handle reaches −3.
TEST(VectorGeometry, BoundsFollowTheCurves) {
  struct Case {
    Geometry shape;
    Point lo, hi;
  } cases[] = {
      {ellipse(10, 20, 5, 3), {5, 17}, {15, 23}},
      {arc(0, 0, 10, 10, 0, 180, 0), {-10, 0}, {10, 10}},
      {read_geometry(json(kCurves)), {-0.26598632371090414, -4.0 / 3}, {6.265986323710902, 2.25}},
      {read_geometry(json(kOpenLine)), {0, 0}, {10, 5}},
  };
  for (const auto& c : cases) {
    const auto b = bounds(c.shape);
    ASSERT_TRUE(b);
    expect_near(b->first, c.lo);
    expect_near(b->second, c.hi);
  }
  EXPECT_FALSE(bounds(Geometry{}));
  // The six numbers map (x, y) to (a·x + c·y + e, b·x + d·y + f), here (10 − y, x). The 2×1
  // rectangle therefore lands on x from 9 to 10 and y from 0 to 2.
  const auto moved = bounds(transformed(rectangle(0, 0, 2, 1), {0, 1, -1, 0, 10, 0}));  // a quarter turn
  expect_near(moved->first, {9, 0});
  expect_near(moved->second, {10, 2});
}

TEST(VectorGeometry, OutOfRangeShapeInputsStayFinite) {
  // Feeds NaN, negative and huge sizes, angles, side counts and ratios to every builder. No
  // builder may produce a NaN point or more than 2·kMaxSides anchors in a subpath.
  const double nan = NAN, huge = 1e308;
  const Geometry shapes[] = {
      rectangle(0, 0, -5, nan),     rounded_rectangle(0, 0, 0, 10, 5), rounded_rectangle(0, 0, -10, 10, nan),
      rounded_rectangle(0, 0, 10, 10, huge), ellipse(0, 0, nan, -3),  arc(0, 0, 10, 10, huge, nan, nan),
      arc(0, 0, 10, 10, nan, -huge, 7),  polygon(0, 0, 10, 10, -4), polygon(0, 0, 10, 10, 1 << 30, -1),
      polygon(0, 0, 10, 10, 5, nan),
  };
  for (const auto& g : shapes)
    for (const auto& s : g.subpaths) {
      EXPECT_LE(s.anchors.size(), size_t{2 * kMaxSides});
      for (const auto& a : s.anchors) {
        if (std::isnan(a.point.x) || std::isnan(a.point.y)) ADD_FAILURE() << "a NaN point";
      }
    }
  // A one-sided polygon is raised to three anchors, and 2^30 sides are capped at kMaxSides.
  EXPECT_EQ(polygon(0, 0, 1, 1, 1).subpaths[0].anchors.size(), 3u);
  EXPECT_EQ(polygon(0, 0, 1, 1, 1 << 30).subpaths[0].anchors.size(), size_t{kMaxSides});
}

}  // namespace
}  // namespace zarv::vector
