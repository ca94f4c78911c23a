/*
 * Computes the axis-aligned bounds of document nodes by feeding transformed points into an
 * optional Box that stays empty until the first finite point arrives. box_of multiplies each
 * node's transform onto the one it inherits and recurses through groups. Paths contribute their
 * anchors plus the turning points of each cubic segment. hug_size measures each in-flow child with
 * layout_box and adds gaps and padding along the layout's axis.
 */
#include "document/layout_box.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zarv::document {
namespace {

// Past this depth a subtree contributes nothing, which bounds the recursion on very deep or cyclic
// node trees.
constexpr int kMaxDepth = 256;

void include(std::optional<Box>& box, Point p) {
  // Non-finite points are skipped, so an anchor whose coordinates could not be read (NaN) leaves
  // the box unchanged instead of spoiling it.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  if (!box) box = Box{};
  box->add(p.x, p.y);
}

// Adding the two opposite corners is enough because both boxes are axis-aligned.
void include(std::optional<Box>& box, const std::optional<Box>& other) {
  if (!other) return;
  include(box, Point{other->x0, other->y0});
  include(box, Point{other->x1, other->y1});
}

// Bernstein form of a cubic Bezier coordinate: with a=0, b=1, c=1, d=0 at t=0.5 it gives 0.375 +
// 0.375 = 0.75.
double cubic_at(double a, double b, double c, double d, double t) {
  const double u = 1 - t;
  return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
}

// Parameters in (0, 1) where one coordinate of a cubic has a turning point.
void extremes(double a, double b, double c, double d, std::array<double, 2>& ts, int& n) {
  // These are the coefficients of the curve's derivative divided by 3, a quadratic qa t² + qb t +
  // qc whose roots in (0, 1) are the turning points.
  const double qa = -a + 3 * b - 3 * c + d, qb = 2 * (a - 2 * b + c), qc = b - a;
  n = 0;
  auto keep = [&](double t) {
    if (t > 0 && t < 1 && n < 2) ts[static_cast<size_t>(n++)] = t;
  };
  // When the quadratic term vanishes the derivative is linear with one root. For a=0, b=1, c=1,
  // d=0: qa=0, qb=-2, qc=1, so t=0.5.
  if (std::fabs(qa) < 1e-12) {
    if (std::fabs(qb) > 1e-12) keep(-qc / qb);
    return;
  }
  const double disc = qb * qb - 4 * qa * qc;
  // No real roots means the coordinate is monotone along the segment, and its endpoints already
  // bound it.
  if (disc < 0) return;
  const double r = std::sqrt(disc);
  keep((-qb + r) / (2 * qa));
  keep((-qb - r) / (2 * qa));
}

Point read_point(const Value& v, Point fallback) {
  return v.is_object() && v["x"].is_finite() && v["y"].is_finite() ? Point{v["x"].as_number(), v["y"].as_number()} : fallback;
}

void include_path(std::optional<Box>& box, const Value& geometry, const Matrix& m) {
  for (const Value& sub : geometry["subpaths"].items()) {
    const auto& anchors = sub["anchors"].items();
    const size_t n = anchors.size();
    for (size_t i = 0; i < n; ++i) {
      const Point p0 = read_point(anchors[i]["point"], {NAN, NAN});
      include(box, m.apply(p0));
      // An open subpath stops after its last anchor; a closed one adds the segment from the last
      // anchor back to the first through the modulo.
      if (i + 1 == n && !sub["closed"].is_true()) break;
      const Value& next = anchors[(i + 1) % n];
      const Point p3 = read_point(next["point"], {NAN, NAN});
      // A missing handle falls back to its own anchor, so a segment without handles is a straight
      // line.
      const Point p1 = read_point(anchors[i]["outHandle"], p0), p2 = read_point(next["inHandle"], p3);
      // The control points are transformed before searching for extremes; an affine map of a
      // Bezier is the Bezier of the mapped control points. This makes the extremes exact on the
      // output axes even for rotated curves.
      const Point q[4] = {m.apply(p0), m.apply(p1), m.apply(p2), m.apply(p3)};
      std::array<double, 2> ts{};
      int count = 0;
      extremes(q[0].x, q[1].x, q[2].x, q[3].x, ts, count);
      for (int k = 0; k < count; ++k) {
        const double t = ts[static_cast<size_t>(k)];
        include(box, Point{cubic_at(q[0].x, q[1].x, q[2].x, q[3].x, t), cubic_at(q[0].y, q[1].y, q[2].y, q[3].y, t)});
      }
      extremes(q[0].y, q[1].y, q[2].y, q[3].y, ts, count);
      for (int k = 0; k < count; ++k) {
        const double t = ts[static_cast<size_t>(k)];
        include(box, Point{cubic_at(q[0].x, q[1].x, q[2].x, q[3].x, t), cubic_at(q[0].y, q[1].y, q[2].y, q[3].y, t)});
      }
    }
  }
}

// All four corners are transformed, so a rotated rectangle gets the box around its rotated
// outline.
void include_rect(std::optional<Box>& box, const Matrix& m, double x, double y, double w, double h) {
  include(box, m.apply({x, y}));
  include(box, m.apply({x + w, y}));
  include(box, m.apply({x + w, y + h}));
  include(box, m.apply({x, y + h}));
}

std::optional<Box> box_of(const Value& doc, std::string_view id, const Matrix& outer, int depth) {
  const Value& node = doc["nodes"][id];
  if (!node.is_object() || depth > kMaxDepth) return std::nullopt;
  // A transform that cannot be read counts as identity.
  const Matrix m = outer * read_affine(node["transform"]).value_or(Matrix{});
  const std::string& kind = node["kind"].as_string();
  std::optional<Box> box;
  if (kind == "group") {
    const Value& size = node["layoutSize"];
    // A frame group with a finite layout size is measured by its frame rectangle alone, so content
    // that overflows the frame does not enlarge its box.
    if (node.has("frameRole") && size["x"].is_finite() && size["y"].is_finite()) {
      include_rect(box, m, 0, 0, size["x"].as_number(), size["y"].as_number());
      return box;
    }
    for (const Value& child : node["children"].items()) {
      // Visibility is read from the child record and defaults to visible; hidden children add
      // nothing.
      if (doc["nodes"][child.as_string()]["visible"].as_bool(true))
        include(box, box_of(doc, child.as_string(), m, depth + 1));
    }
  } else if (kind == "path") {
    include_path(box, node["geometry"], m);
  } else if (kind == "text") {
    const Value& f = node["frame"];
    if (f["w"].is_finite() && f["h"].is_finite())
      include_rect(box, m, f["x"].as_number(), f["y"].as_number(), f["w"].as_number(), f["h"].as_number());
  } else if (kind == "raster") {
    const Value& s = node["size"];
    if (s["x"].is_finite() && s["y"].is_finite()) include_rect(box, m, 0, 0, s["x"].as_number(), s["y"].as_number());
  }
  // Empty groups, unsized text frames or rasters, and other kinds such as references leave the box
  // empty, so the caller gets nothing.
  return box;
}

}  // namespace

std::optional<Box> layout_box(const Value& doc, std::string_view node_id, const Matrix& outer) {
  return box_of(doc, node_id, outer, 0);
}

std::optional<Size> hug_size(const Value& doc, std::string_view group_id) {
  const Value& group = doc["nodes"][group_id];
  const Value& layout = group["autoLayout"];
  // A missing group or a group whose layout is not an object also reads as having no layout here.
  if (!layout.is_object() || layout["direction"].as_string() == "grid") return std::nullopt;
  const bool vertical = layout["direction"].as_string() == "vertical";
  const double gap = layout["gap"].as_number(0);
  const Value& pad = layout["padding"];
  double primary = 0, counter = 0;
  int count = 0;
  for (const Value& child_id : group["children"].items()) {
    const Value& child = doc["nodes"][child_id.as_string()];
    // Hidden children and absolutely positioned children take no space and get no gap.
    if (!child["visible"].as_bool(true) || child["layout"]["absolute"].is_true()) continue;
    // Each child is measured from an identity outer matrix, so its own transform applies but its
    // parents' transforms do not. A child with no box counts as zero size but still takes a gap.
    const auto box = layout_box(doc, child_id.as_string());
    const double w = box ? box->width() : 0, h = box ? box->height() : 0;
    primary += vertical ? h : w;
    counter = std::max(counter, vertical ? w : h);
    ++count;
  }
  // For a column with children 40×20 and 10×30, gap 8 and padding 5 on every side: primary is
  // 20+30+8=58 and counter is 40. That gives a size of 50 by 68.
  if (count > 1) primary += gap * (count - 1);
  const double pad_x = pad["left"].as_number(0) + pad["right"].as_number(0);
  const double pad_y = pad["top"].as_number(0) + pad["bottom"].as_number(0);
  Size s{vertical ? counter + pad_x : primary + pad_x, vertical ? primary + pad_y : counter + pad_y};
  // The lower bound first, so a maximum below the minimum wins.
  auto clamp = [&](double v, const char* lo, const char* hi) {
    if (layout[lo].is_finite()) v = std::max(v, layout[lo].as_number());
    if (layout[hi].is_finite()) v = std::min(v, layout[hi].as_number());
    return v;
  };
  s.w = clamp(s.w, "minW", "maxW");
  s.h = clamp(s.h, "minH", "maxH");
  return s;
}

}  // namespace zarv::document
