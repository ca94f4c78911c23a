/*
 * Measures how far document nodes paint: each record's own box and reach, then whole subtrees and
 * whole surfaces. compute_local reads one record; LocalCache keeps that result by id while the
 * record is the identical value, and prune drops ids the document no longer holds. box_walk and
 * extent_walk descend group children through each child's transform, sharing a depth limit and a
 * visit counter so a damaged tree stops. surface_content gathers a surface's visible children, and
 * surface_visual_bounds grows their union by the largest extent, or gives nothing for masters and
 * untrusted content.
 */
#include "render/bounds.h"

#include <algorithm>
#include <cmath>

#include "vector/outline.h"

namespace zarv::render {

namespace {

// Deeper trees than this are damaged (a cycle) and are not followed further.
constexpr int kMaxDepth = 64;

// Non-finite results (NaN, infinities) also fall back, so a stored infinity never reaches a box or
// a reach.
double num(const Value& v, double fallback) {
  const double n = v.as_number(fallback);
  return std::isfinite(n) ? n : fallback;
}

// Writes nothing when `v` is not an object, so a missing handle leaves the caller's default in
// place.
bool read_point(const Value& v, double& x, double& y) {
  if (!v.is_object()) return false;
  x = v["x"].as_number(NAN);
  y = v["y"].as_number(NAN);
  return std::isfinite(x) && std::isfinite(y);
}

// Extremes of one cubic coordinate on 0 < t < 1.
void cubic_extremes(double p0, double p1, double p2, double p3, double out[2], int& n) {
  // a, b and c are the coefficients of the cubic's derivative divided by 3. Example: 0, 1, 1, 0
  // gives a = 0, b = -2, c = 1, so t = 0.5, where cubic_at gives 0.75. Endpoints are excluded
  // because the caller adds the anchors itself.
  n = 0;
  const double a = -p0 + 3 * p1 - 3 * p2 + p3;
  const double b = 2 * (p0 - 2 * p1 + p2);
  const double c = p1 - p0;
  auto keep = [&](double t) {
    if (t > 0 && t < 1 && n < 2) out[n++] = t;
  };
  // With no t² term the derivative is linear and has at most one root.
  if (std::abs(a) < 1e-12) {
    if (std::abs(b) > 1e-12) keep(-c / b);
    return;
  }
  const double disc = b * b - 4 * a * c;
  if (disc < 0) return;
  const double r = std::sqrt(disc);
  keep((-b + r) / (2 * a));
  keep((-b - r) / (2 * a));
}

// Bernstein form of the cubic at t.
double cubic_at(double p0, double p1, double p2, double p3, double t) {
  const double u = 1 - t;
  return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

// Any field whose name contains "rrow" counts unless it is null, false, an empty string or "none";
// numbers, true and objects all count.
bool stroke_has_arrows(const Value& stroke) {
  for (const auto& [key, value] : stroke.fields()) {
    if (key.find("rrow") == std::string::npos) continue;
    if (value.is_null() || (value.is_bool() && !value.as_bool())) continue;
    if (value.is_string() && (value.as_string().empty() || value.as_string() == "none")) continue;
    return true;
  }
  return false;
}

// Half the widest visible stroke (five widths with arrowheads), in the path's own units.
double stroke_reach(const Value& node) {
  // A "strokes" array wins over a single "stroke". Width defaults to 1 and negatives clamp to 0;
  // width 4 reaches 2, or 20 with arrowheads.
  double reach = 0;
  auto consider = [&](const Value& stroke) {
    if (!stroke.is_object() || stroke["hidden"].is_true()) return;
    const double w = std::max(0.0, num(stroke["width"], 1));
    reach = std::max(reach, w * (stroke_has_arrows(stroke) ? 5.0 : 0.5));
  };
  if (node["strokes"].is_array()) {
    for (const auto& s : node["strokes"].items()) consider(s);
  } else {
    consider(node["stroke"]);
  }
  return reach;
}


// Callers skip whatever this yields when it is not an object, which covers ids the document lacks.
const Value& node_of(const Value& doc, const Value& id) {
  return doc["nodes"][id.as_string()];
}

}  // namespace

bool is_hidden(const Value& node) { return node["visible"].is_bool() && !node["visible"].as_bool(); }

// Missing handles default to the segment's own endpoints, making it straight. An open subpath
// stops at its last anchor; a closed one adds the segment back to anchor 0.
Box geometry_bounds(const Value& geometry) {
  Box box;
  for (const auto& sub : geometry["subpaths"].items()) {
    const auto& anchors = sub["anchors"].items();
    const size_t n = anchors.size();
    for (size_t i = 0; i < n; ++i) {
      double x, y;
      if (!read_point(anchors[i]["point"], x, y)) continue;
      box.add(x, y);
      const bool last = i + 1 == n;
      if (last && !sub["closed"].is_true()) break;
      const Value& next = anchors[last ? 0 : i + 1];
      double x3, y3;
      if (!read_point(next["point"], x3, y3)) continue;
      double x1 = x, y1 = y, x2 = x3, y2 = y3;
      read_point(anchors[i]["outHandle"], x1, y1);
      read_point(next["inHandle"], x2, y2);
      double ts[2];
      int count = 0;
      cubic_extremes(x, x1, x2, x3, ts, count);
      // Each extreme is paired with the start anchor's other coordinate: only its own axis
      // matters, the other being covered by anchors and that axis's extremes.
      for (int k = 0; k < count; ++k) box.add(cubic_at(x, x1, x2, x3, ts[k]), y);
      cubic_extremes(y, y1, y2, y3, ts, count);
      for (int k = 0; k < count; ++k) box.add(x, cubic_at(y, y1, y2, y3, ts[k]));
    }
  }
  return box;
}

// Each effect's reach is rounded up to whole units, unknown types reach 0, and the result is the
// largest single reach, not a sum.
double effects_extent(const Value& effects) {
  double extent = 0;
  for (const auto& e : effects.items()) {
    if (!e.is_object() || e["hidden"].is_true()) continue;
    const std::string& type = e["type"].as_string();
    double reach = 0;
    if (type == "outerGlow") {
      reach = std::ceil(std::max(0.0, num(e["blur"], 8)) + std::max(0.0, num(e["spread"], 0)));
    } else if (type == "shadow") {
      const double blur = std::max(0.0, num(e["blur"], 8)), spread = num(e["spread"], 0);
      const double dx = num(e["dx"], 4), dy = num(e["dy"], 4);
      // Example: blur 8, spread 0, dx 4, dy 4 gives ceil(5.66 + 16) = 22; with spread 2 instead,
      // ceil(8 + 2 + 4) = 14.
      reach = spread > 0 ? std::ceil(blur + spread + std::max(std::abs(dx), std::abs(dy)))
                         : std::ceil(std::hypot(dx, dy) + 2 * blur);
    } else if (type == "strokeStyle") {
      const std::string& pos = e["position"].as_string();
      if (pos != "inside") reach = std::ceil(std::max(0.0, num(e["size"], 3)));
    } else if (type == "castShadow") {
      reach = std::ceil(std::max(0.0, num(e["length"], 30)) + std::max(0.0, num(e["softness"], 12)));
    } else if (type == "bevelEmboss") {
      const std::string& style = e["style"].as_string();
      // An empty style or "inner" paints only inside the shape and reaches 0.
      if (!style.empty() && style != "inner") reach = std::ceil(std::max(0.0, num(e["size"], 5))) + 1;
    } else if (type == "blur") {
      reach = std::ceil(3 * std::max(0.0, num(e["radius"], 4)));
    }
    extent = std::max(extent, reach);
  }
  return extent;
}

Matrix node_transform(const Value& node) {
  return document::read_affine(node["transform"]).value_or(Matrix{});
}

bool is_adjustment_layer(const Value& node) {
  return node["kind"].as_string() == "path" && node["adjustsBackdrop"].is_true();
}

// Paths measure their effective outline, the shape the painter traces.
static Box outline_box(const Value& node) {
  // No outline yields an invalid box, which adds nothing where boxes are united.
  const auto b = vector::bounds(vector::shape_outline(node));
  return b ? Box{b->first.x, b->first.y, b->second.x, b->second.y, true} : Box{};
}

// Reach starts from the effects for every kind. Groups get a box only as sized frames and
// otherwise keep an invalid box while staying trusted; kinds not listed are untrusted.
LocalInfo compute_local(const Value& node) {
  LocalInfo info;
  info.node = node;
  const std::string& kind = node["kind"].as_string();
  info.reach = effects_extent(node["effects"]);
  if (kind == "path") {
    info.reach = std::max(info.reach, stroke_reach(node));
    if (node.has("appliedBrush")) info.trusted = false;
    info.box = outline_box(node);
  } else if (kind == "raster") {
    const double w = num(node["size"]["x"], 0), h = num(node["size"]["y"], 0);
    // Negative sizes clamp to 0, giving an empty box at the origin.
    info.box = Box::of(0, 0, std::max(0.0, w), std::max(0.0, h));
  } else if (kind == "text") {
    if (node.has("onPath") || node.has("warp")) info.trusted = false;
    info.box = geometry_bounds(node["frame"]);
  } else if (kind == "group") {
    if (node["frameRole"].as_string() == "frame" && node["layoutSize"].is_object()) {
      if (node.has("background")) info.trusted = false;
      info.box = Box::of(0, 0, num(node["layoutSize"]["x"], 0), num(node["layoutSize"]["y"], 0));
    }
  } else {
    // Component instances (and anything unknown) draw content this box does not describe.
    info.trusted = false;
  }
  return info;
}

// A hit needs the very same record (`same`), not an equal one; any other record recomputes, bumps
// `computed` and replaces the entry in place.
const LocalInfo& LocalCache::get(const std::string& id, const Value& node) {
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.node.same(node)) return it->second;
  ++computed;
  LocalInfo info = compute_local(node);
  if (it != entries_.end()) {
    it->second = std::move(info);
    return it->second;
  }
  return entries_.emplace(id, std::move(info)).first->second;
}

// Only ids matter here; a stale record under a kept id is replaced by the next `get`.
void LocalCache::prune(const Value& doc) {
  const Value& nodes = doc["nodes"];
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (nodes.has(it->first)) ++it;
    else it = entries_.erase(it);
  }
}

namespace {

// Keyed by the record's own "id" field; the result is returned as a copy.
LocalInfo local_of(const Value& node, LocalCache* cache) {
  if (cache) return cache->get(node["id"].as_string(), node);
  return compute_local(node);
}

}  // namespace

namespace {

// A damaged tree can list one subtree under many parents; walks stop after this many visits
// instead of growing without end.
constexpr int64_t kMaxVisits = 50000;

// A node's reach is scaled by its matrix's largest scale, and each child's extent adds on top of
// the parent's own reach. Example: group reach 3 at scale 2 gives 6; a child reaching 5 makes 11.
double extent_walk(const Value& doc, const Value& node, const Matrix& to_parent, LocalCache* cache,
                   int depth, int64_t& visits) {
  // Past the limits the subtree adds no reach.
  if (depth > kMaxDepth || ++visits > kMaxVisits) return 0;
  const double own = local_of(node, cache).reach * to_parent.max_scale();
  double extent = own;
  if (node["kind"].as_string() == "group") {
    for (const auto& id : node["children"].items()) {
      const Value& child = node_of(doc, id);
      if (!child.is_object() || is_hidden(child)) continue;
      const auto m = to_parent * node_transform(child);
      extent = std::max(extent, own + extent_walk(doc, child, m, cache, depth + 1, visits));
    }
  }
  return extent;
}

Box box_walk(const Value& doc, const Value& node, const Matrix& to_parent, bool& trusted, LocalCache* cache,
             int depth, int64_t& visits) {
  // Past the limits the box is marked untrusted, so surface bounds become unknown instead of too
  // small.
  if (depth > kMaxDepth || ++visits > kMaxVisits) {
    trusted = false;
    return {};
  }
  const LocalInfo info = local_of(node, cache);
  if (!info.trusted) trusted = false;
  Box box = info.box.mapped(to_parent);
  if (node["kind"].as_string() == "group") {
    for (const auto& id : node["children"].items()) {
      const Value& child = node_of(doc, id);
      if (!child.is_object() || is_hidden(child)) continue;
      box.add(box_walk(doc, child, to_parent * node_transform(child), trusted, cache, depth + 1,
                       visits));
    }
  }
  return box;
}

}  // namespace

// Each call starts its own visit count.
double visual_extent(const Value& doc, const Value& node, const Matrix& to_parent, LocalCache* cache,
                     int depth) {
  int64_t visits = 0;
  return extent_walk(doc, node, to_parent, cache, depth, visits);
}

// Each call starts its own visit count; `trusted` is only ever cleared, so the caller sets it
// first.
Box node_box(const Value& doc, const Value& node, const Matrix& to_parent, bool& trusted, LocalCache* cache,
             int depth) {
  int64_t visits = 0;
  return box_walk(doc, node, to_parent, trusted, cache, depth, visits);
}

SurfaceContent surface_content(const Value& doc, const Value& surface, LocalCache* cache) {
  SurfaceContent out;
  const Value& f = surface["frame"];
  // Children are placed by translating by the frame's origin, in document units.
  const Matrix at = {1, 0, 0, 1, num(f["x"], 0), num(f["y"], 0)};
  for (const auto& id : surface["children"].items()) {
    const Value& child = node_of(doc, id);
    if (!child.is_object() || is_hidden(child)) continue;
    const auto m = at * node_transform(child);
    out.content.add(node_box(doc, child, m, out.trusted, cache));
    const double e = visual_extent(doc, child, m, cache);
    // Counts the children sharing the largest extent. Example: extents 0, 4, 4, 2 give extent 4
    // with at_extent 2; the first child always sets the count to 1.
    if (e > out.extent || out.at_extent == 0) {
      out.extent = std::max(out.extent, e);
      out.at_extent = e >= out.extent ? 1 : out.at_extent;
    } else if (e == out.extent) {
      ++out.at_extent;
    }
  }
  return out;
}

std::optional<Box> surface_visual_bounds(const Value& surface, const SurfaceContent& parts) {
  if (surface["isMaster"].is_true()) return std::nullopt;
  const Value& f = surface["frame"];
  // Frame width and height clamp to 0.
  Box box = Box::of(num(f["x"], 0), num(f["y"], 0), std::max(0.0, num(f["w"], 0)), std::max(0.0, num(f["h"], 0)));
  // The component shelf ignores trust and uses a fixed 512-unit margin instead of the children's
  // extent.
  if (surface["role"].as_string() == "components") {
    box.add(parts.content);
    return box.grown(512);
  }
  if (!parts.trusted) return std::nullopt;
  box.add(parts.content);
  return box.grown(parts.extent);
}

std::optional<Box> surface_visual_bounds(const Value& doc, const Value& surface, LocalCache* cache) {
  // Masters return before walking their children.
  if (surface["isMaster"].is_true()) return std::nullopt;
  return surface_visual_bounds(surface, surface_content(doc, surface, cache));
}

}  // namespace zarv::render
