// The exact tests behind picking: a point against a node's fill, strokes and boxes, and a
// rectangle against its outline.
#include <algorithm>
#include <cmath>

#include "canvas/canvas.h"
#include "render/bounds.h"
#include "select/select_p.h"
#include "vector/geometry.h"
#include "vector/outline.h"

namespace zarv::select {
namespace {

// Deeper than any document the editor makes; a cycle in a damaged tree ends here.
constexpr int kMaxDepth = 64;

double num(const Value& v, double fallback) { return v.is_finite() ? v.as_number() : fallback; }

bool skipped(const Value& node) { return !node.is_object() || render::is_hidden(node) || node["locked"].is_true(); }

double segment_distance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The distance from `p` to the flattened outline; `close_all` adds every subpath's closing
// segment, as a fill closes them.
double outline_distance(const std::vector<canvas::Polyline>& lines, Point p, bool close_all) {
  double best = INFINITY;
  for (const auto& line : lines) {
    const auto& pts = line.points;
    if (pts.size() == 1) best = std::min(best, std::hypot(p.x - pts[0].x, p.y - pts[0].y));
    for (size_t i = 1; i < pts.size(); ++i) best = std::min(best, segment_distance(p, pts[i - 1], pts[i]));
    if ((close_all || line.closed) && pts.size() > 2) best = std::min(best, segment_distance(p, pts.back(), pts.front()));
  }
  return best;
}

bool has_fill(const Value& node) {
  if (node["fills"].is_array()) {
    for (const auto& f : node["fills"].items())
      if (f.is_object() && !f["hidden"].is_true()) return true;
    return false;
  }
  return node["fill"].is_object();
}

// Half the widest visible stroke, in the node's own units; negative without one.
double stroke_half_width(const Value& node) {
  std::vector<Value> strokes;
  if (node["strokes"].is_array()) strokes = node["strokes"].items();
  else if (node["stroke"].is_object()) strokes.push_back(node["stroke"]);
  double half = -1;
  for (const auto& s : strokes) {
    if (!s.is_object() || s["hidden"].is_true()) continue;
    const double w = num(s["width"], 1);
    if (w > 0) half = std::max(half, w / 2);
  }
  return half;
}

// The box a text frame, raster or sized frame is picked by, in its own space.
Box frame_box(const Value& node) {
  const std::string& kind = node["kind"].as_string();
  if (kind == "text") return render::geometry_bounds(node["frame"]);
  if (kind == "raster")
    return Box::of(0, 0, std::max(0.0, num(node["size"]["x"], 0)), std::max(0.0, num(node["size"]["y"], 0)));
  if (kind == "group" && node["frameRole"].as_string() == "frame" && node["layoutSize"].is_object())
    return Box::of(0, 0, num(node["layoutSize"]["x"], 0), num(node["layoutSize"]["y"], 0));
  return {};
}

bool path_hits(const Value& node, Point q, double tolerance, double scale) {
  const canvas::Path path = vector::to_path(vector::shape_outline(node));
  if (path.empty()) return false;
  // Flattened finely enough that the error stays well below a tolerance on screen.
  const double flat = 0.1 / scale;
  const auto lines = canvas::flatten(path, flat);
  if (has_fill(node)) {
    const int winding = canvas::winding_at(path, q, flat);
    const bool even_odd = node["fillRule"].as_string() == "evenodd";
    if (even_odd ? (winding & 1) != 0 : winding != 0) return true;
    if (outline_distance(lines, q, true) <= tolerance) return true;
  }
  const double half = stroke_half_width(node);
  return half >= 0 && outline_distance(lines, q, false) <= half + tolerance;
}

bool segments_cross(Point a, Point b, Point c, Point d) {
  auto side = [](Point o, Point p, Point q) { return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x); };
  const double d1 = side(c, d, a), d2 = side(c, d, b), d3 = side(a, b, c), d4 = side(a, b, d);
  return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) && ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0) &&
         !(d1 == 0 && d2 == 0 && d3 == 0 && d4 == 0);
}

bool inside(const Box& r, Point p) { return p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1; }

// Whether a shape (a path in surface coordinates) reaches into the rectangle: a vertex
// inside it, an edge crossing one of its sides, or (for filled shapes) the rectangle
// lying inside the shape.
bool shape_touches(const canvas::Path& surface_path, bool filled, bool even_odd, const Box& r) {
  const auto lines = canvas::flatten(surface_path, 0.1);
  const Point corners[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
  for (const auto& line : lines) {
    const auto& pts = line.points;
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i) {
      if (inside(r, pts[i])) return true;
      if (i + 1 == n && !(filled || line.closed)) break;
      const Point a = pts[i], b = pts[(i + 1) % n];
      for (int k = 0; k < 4; ++k)
        if (segments_cross(a, b, corners[k], corners[(k + 1) % 4])) return true;
    }
  }
  if (!filled) return false;
  const int winding = canvas::winding_at(surface_path, corners[0], 0.1);
  return even_odd ? (winding & 1) != 0 : winding != 0;
}

}  // namespace

bool hits(const Value& nodes, const Value& node, const Matrix& parent, Point p, double tolerance, int depth) {
  if (skipped(node) || depth > kMaxDepth) return false;
  const Matrix m = parent * render::node_transform(node);
  const std::string& kind = node["kind"].as_string();
  if (kind == "group") {
    const auto& children = node["children"].items();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (hits(nodes, nodes[it->as_string()], m, p, tolerance, depth + 1)) return true;
  }
  const auto inverse = m.inverse();
  const double scale = m.max_scale();
  if (!inverse || !(scale > 0)) return false;
  const Point q = inverse->apply(p);
  const double local_tolerance = tolerance / scale;
  if (kind == "path") return path_hits(node, q, local_tolerance, scale);
  const Box box = frame_box(node);
  return box.valid && inside(box.grown(local_tolerance), q);
}

bool touches(const Value& nodes, const Value& node, const Matrix& parent, const Box& rect, int depth) {
  if (skipped(node) || depth > kMaxDepth) return false;
  const Matrix m = parent * render::node_transform(node);
  const std::string& kind = node["kind"].as_string();
  if (kind == "group")
    for (const auto& id : node["children"].items())
      if (touches(nodes, nodes[id.as_string()], m, rect, depth + 1)) return true;
  if (kind == "path")
    return shape_touches(vector::to_path(vector::shape_outline(node)).transformed(m), has_fill(node),
                         node["fillRule"].as_string() == "evenodd", rect);
  const Box box = frame_box(node);
  if (!box.valid) return false;
  return shape_touches(vector::to_path(vector::rectangle(box.x0, box.y0, box.width(), box.height())).transformed(m),
                       true, false, rect);
}

}  // namespace zarv::select
