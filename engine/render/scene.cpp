/*
 * Builds render packets from the live document and keeps a Snapshot between compiles so that
 * unchanged work is reused. compile either takes a full snapshot, which recomputes every surface
 * root and the node-to-surface map, or a partial one, which copies the old snapshot and recomputes
 * only the surfaces holding changed nodes, or it reuses the snapshot as is. moved_within is a
 * shortcut inside the partial path that avoids walking all of a surface's children. Every root's
 * content passes through the compiler's LocalCache, which lives across compiles. The remaining
 * functions turn views, paint strokes and edits into device rectangles for culling and partial
 * redraw.
 */
#include "render/scene.h"

#include <algorithm>
#include <cmath>

#include "document/tree.h"

namespace zarv::render {

namespace {

// Non-finite numbers fall back, so NaN never reaches the frame comparisons in same_shape, where
// NaN != NaN would force a full snapshot on every compile.
double num(const Value& v, double fallback) {
  const double n = v.as_number(fallback);
  return std::isfinite(n) ? n : fallback;
}

// Records the surface, its children list, its background and its frame values exactly as
// same_shape later compares them, so a root taken here matches its own document.
SurfaceRoot root_of(const Value& doc, const Value& surface, LocalCache& cache) {
  SurfaceRoot root;
  root.surface = surface;
  root.children = surface["children"];
  root.child_count = root.children.size();
  root.background = surface["background"];
  const Value& f = surface["frame"];
  root.x = num(f["x"], 0);
  root.y = num(f["y"], 0);
  root.w = num(f["w"], 0);
  root.h = num(f["h"], 0);
  root.content = surface_content(doc, surface, &cache);
  root.visual_bounds = surface_visual_bounds(surface, root.content);
  return root;
}

// The surface list has the shape the snapshot was taken from: same count, and per surface the
// same record, children list, background and frame.
bool same_shape(const Snapshot& snap, const Value& doc) {
  // Surfaces are compared by index, so reordering the surfaces counts as a change of shape even
  // when the set of surfaces is the same.
  const auto& surfaces = doc["surfaces"].items();
  if (surfaces.size() != snap.surface_roots.size()) return false;
  for (size_t i = 0; i < surfaces.size(); ++i) {
    const SurfaceRoot& r = snap.surface_roots[i];
    const Value& s = surfaces[i];
    const Value& f = s["frame"];
    if (!s.same(r.surface) || !s["children"].same(r.children) || s["children"].size() != r.child_count ||
        !s["background"].same(r.background) || num(f["x"], 0) != r.x || num(f["y"], 0) != r.y ||
        num(f["w"], 0) != r.w || num(f["h"], 0) != r.h)
      return false;
  }
  return true;
}

// Bleed of a surface in document units.
double bleed_units(const Value& surface) {
  // Gives 0 when there is no print object or the bleed is zero or negative. A missing or
  // non-positive dpi uses 96.
  const Value& print = surface["print"];
  if (!print.is_object()) return 0;
  const double bleed = num(print["bleed"], 0);
  if (bleed <= 0) return 0;
  const double dpi = num(print["dpi"], 96);
  return document::to_units(bleed, print["unit"].as_string(), dpi > 0 ? dpi : 96);
}

}  // namespace

int32_t Viewport::device_width() const {
  // Rounded and clamped to 0..16384, and non-finite gives 0. For example, css_width 1000.3 at dpr
  // 2 gives round(2000.6) = 2001.
  const double v = std::round(css_width * dpr);
  return std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, 0.0, 16384.0)) : 0;
}

int32_t Viewport::device_height() const {
  const double v = std::round(css_height * dpr);
  return std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, 0.0, 16384.0)) : 0;
}

void SceneCompiler::invalidate() {
  // With snapshot_ empty, the next compile always takes a full snapshot.
  snapshot_.reset();
  cache_.clear();
}

void SceneCompiler::take_full(const CompileInput& input) {
  ++stats_.full_snapshots;
  Snapshot snap;
  snap.source = input.source;
  snap.revision = input.revision;
  snap.document = input.doc;
  const auto& surfaces = input.doc["surfaces"].items();
  snap.surface_roots.reserve(surfaces.size());
  for (size_t i = 0; i < surfaces.size(); ++i) {
    snap.surface_roots.push_back(root_of(input.doc, surfaces[i], cache_));
    // Maps every node under the surface's top-level children to the surface index. emplace keeps
    // the first surface when an id turns up under two surfaces.
    for (const auto& id : document::subtree(input.doc, [&] {
           std::vector<std::string> roots;
           for (const auto& c : surfaces[i]["children"].items()) roots.push_back(c.as_string());
           return roots;
         }()))
      snap.node_surface_indices.emplace(id, static_cast<int>(i));
  }
  // Pruning runs after every root is computed, against the new document.
  cache_.prune(input.doc);
  snapshot_ = std::move(snap);
}

// Updates the surface's content parts for edits of its own top-level children without a walk
// through every child: exact while each edited child's old box lay clear of the union's edges
// and it was not alone in reaching the largest extent (so the others alone make both), as its
// new box and extent then only add to them. False when that cannot be known: the caller walks.
bool SceneCompiler::moved_within(SurfaceRoot& root, const Value& before, const Value& after,
                                 const std::vector<std::string>& ids) {
  // Works on a copy, so a refusal partway through the ids leaves root.content unchanged. When the
  // edited ids span several surfaces, each surface refuses, because some id is not among its own
  // top-level children.
  SurfaceContent parts = root.content;
  if (!parts.trusted || !parts.content.valid || ids.size() > 8) return false;
  const Value& f = root.surface["frame"];
  const Matrix at = {1, 0, 0, 1, num(f["x"], 0), num(f["y"], 0)};
  for (const auto& id : ids) {
    bool top = false;
    for (const auto& c : root.children.items())
      if (c.as_string() == id) {
        top = true;
        break;
      }
    if (!top) return false;
    const Value& was = before["nodes"][id];
    const Value& now = after["nodes"][id];
    if (!was.is_object() || !now.is_object() || is_hidden(was) || is_hidden(now)) return false;
    // One flag covers both the old and new box, so either being untrusted refuses the shortcut.
    bool trusted = true;
    const Matrix mw = at * node_transform(was), mn = at * node_transform(now);
    const Box bw = node_box(before, was, mw, trusted, &cache_);
    const double ew = visual_extent(before, was, mw, &cache_);
    const Box bn = node_box(after, now, mn, trusted, &cache_);
    const double en = visual_extent(after, now, mn, &cache_);
    const Box& u = parts.content;
    if (!trusted || !bw.valid || !bn.valid || !(bw.x0 > u.x0 && bw.y0 > u.y0 && bw.x1 < u.x1 && bw.y1 < u.y1) ||
        !(ew < parts.extent || (ew == parts.extent && parts.at_extent > 1)))
      return false;
    // Example: extent 4 held by 2 children, and the edited child had ew 4. at_extent drops to 1. A
    // new en of 6 then sets extent 6 with at_extent 1.
    if (ew == parts.extent) --parts.at_extent;
    parts.content.add(bn);
    if (en > parts.extent) {
      parts.extent = en;
      parts.at_extent = 1;
    } else if (en == parts.extent) {
      ++parts.at_extent;
    }
  }
  root.content = parts;
  return true;
}

// Refuses, so that compile takes a full snapshot, when a changed id was added or removed or lies
// on no surface of the old snapshot. Counting happens only after these checks pass.
bool SceneCompiler::take_partial(const CompileInput& input) {
  const Snapshot& old = *snapshot_;
  const Value& live = input.doc["nodes"];
  const Value& before = old.document["nodes"];
  std::set<int> touched;
  for (const auto& id : *input.changed_node_ids) {
    if (!live.has(id) || !before.has(id)) return false;
    auto it = old.node_surface_indices.find(id);
    if (it == old.node_surface_indices.end()) return false;
    touched.insert(it->second);
  }
  ++stats_.partial_snapshots;
  // node_surface_indices is carried over unchanged. This is sound because every changed id existed
  // before and the surface shape matched.
  Snapshot snap = old;
  snap.revision = input.revision;
  snap.document = input.doc;
  for (int index : touched) {
    SurfaceRoot& root = snap.surface_roots[static_cast<size_t>(index)];
    if (!moved_within(root, old.document, input.doc, *input.changed_node_ids)) {
      root.content = surface_content(input.doc, root.surface, &cache_);
    }
    // Visual bounds are recomputed only for touched surfaces. The others keep the old snapshot's
    // values.
    root.visual_bounds = surface_visual_bounds(root.surface, root.content);
  }
  snapshot_ = std::move(snap);
  return true;
}

RenderPacket SceneCompiler::compile(const CompileInput& input) {
  // Reset so that stats_.nodes_recomputed reports this compile alone.
  cache_.computed = 0;
  if (!snapshot_ || snapshot_->source != input.source || !same_shape(*snapshot_, input.doc)) {
    take_full(input);
  } else if (snapshot_->revision != input.revision || !snapshot_->document.same(input.doc)) {
    // An unchanged revision and the same document skip both branches, so the snapshot is reused
    // without any recomputation.
    if (!input.changed_node_ids || !take_partial(input)) take_full(input);
  }
  stats_.nodes_recomputed = cache_.computed;

  RenderPacket packet;
  packet.viewport = input.viewport;
  packet.dirty_rect = input.dirty_rect;
  Scene scene;
  scene.revision = input.revision;
  // The packet draws from the snapshot's document, which is input.doc after any retake.
  scene.document = snapshot_->document;
  scene.options = input.options;
  scene.visible_surface_ids = visible_surfaces(*snapshot_, input.viewport, input.scope, input.options);
  packet.scene = std::move(scene);
  return packet;
}

std::vector<std::string> visible_surfaces(const Snapshot& snapshot, const Viewport& viewport,
                                          const std::optional<std::set<std::string>>& scope,
                                          const SceneOptions& options) {
  std::vector<std::string> out;
  // In presentation mode, only the presented surface is returned, and only when the snapshot holds
  // it. Scope and culling do not apply.
  if (options.presentation) {
    for (const auto& r : snapshot.surface_roots)
      if (r.surface["id"].as_string() == *options.presentation) out.push_back(*options.presentation);
    return out;
  }
  const auto& m = viewport.transform;
  // The camera's scale is the length of its first column. A zero or non-finite scale turns culling
  // off, so every in-scope surface is kept.
  const double scale = std::hypot(m.a, m.b);
  const bool culled = scale > 0 && std::isfinite(scale);
  Box world;
  if (culled) world = Box::of(0, 0, viewport.css_width, viewport.css_height).mapped(m.inverse_or_identity());
  for (const auto& r : snapshot.surface_roots) {
    const std::string& id = r.surface["id"].as_string();
    if (scope && !scope->count(id)) continue;
    // Surfaces with unknown visual bounds are never culled.
    if (culled && r.visual_bounds) {
      // A 24 CSS-pixel margin expressed in world units: at scale 2 it is 12 units. It widens to
      // the bleed when guides or bleed preview show.
      double grow = 24 / scale;
      if (options.show_guides || options.bleed_preview) grow = std::max(grow, bleed_units(r.surface));
      if (!r.visual_bounds->grown(grow).overlaps(world)) continue;
    }
    out.push_back(id);
  }
  return out;
}

void DirtyRegions::add(IRect rect) {
  // Once full, further rects are ignored.
  if (full_) return;
  rect = intersect(rect, {0, 0, width_, height_});
  if (rect.empty()) return;
  // Merging can make a region overlap others it missed before, so merge until stable.
  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t i = 0; i < regions_.size(); ++i) {
      if (!intersect(regions_[i], rect).empty()) {
        rect = unite(rect, regions_[i]);
        regions_.erase(regions_.begin() + static_cast<std::ptrdiff_t>(i));
        merged = true;
        break;
      }
    }
  }
  // After the merge loop, the stored regions are pairwise disjoint, so the area sum below counts
  // no pixel twice.
  regions_.push_back(rect);
  int64_t area = 0;
  for (const auto& r : regions_) area += int64_t{r.w} * r.h;
  // area × 10 > w × h × 6 means more than 60 % coverage. On a 1000×1000 canvas, 600,001 covered
  // pixels make the frame full.
  if (regions_.size() > 8 || area * 10 > int64_t{width_} * height_ * 6) {
    full_ = true;
    regions_.clear();
  }
}

std::optional<IRect> DirtyRegions::result() const {
  // An empty set also gives nothing, so callers tell the two cases apart with full().
  if (full_ || regions_.empty()) return std::nullopt;
  IRect all;
  for (const auto& r : regions_) all = unite(all, r);
  return all;
}

std::optional<IRect> live_raster_dirty_rect(const IRect& dirty, int32_t target_w, int32_t target_h,
                                            double size_x, double size_y,
                                            const Matrix& node_to_surface, double surface_x,
                                            double surface_y, const Viewport& viewport) {
  if (dirty.empty() || target_w <= 0 || target_h <= 0) return std::nullopt;
  // Units per target pixel. For example, a 512-pixel target for 256 units gives 0.5, so dirty x
  // 100 maps to 50 units.
  const double sx = size_x / target_w, sy = size_y / target_h;
  Box local = Box::of(dirty.x * sx, dirty.y * sy, dirty.w * sx, dirty.h * sy);
  const Matrix dpr = {viewport.dpr, 0, 0, viewport.dpr, 0, 0};
  // Applied right to left: node to surface, the surface offset, the camera, then the dpr.
  const Matrix to_device = dpr * (viewport.transform * (Matrix{1, 0, 0, 1, surface_x, surface_y} * node_to_surface));
  const Box device = local.mapped(to_device).grown(std::max(2.0, 2 * viewport.dpr));
  if (!device.valid || !std::isfinite(device.x0) || !std::isfinite(device.x1) || !std::isfinite(device.y0) ||
      !std::isfinite(device.y1))
    return std::nullopt;
  // Clamping before the casts keeps the values within int32 range for any finite box.
  const double x0 = std::floor(std::max(device.x0, -1.0)), y0 = std::floor(std::max(device.y0, -1.0));
  const double x1 = std::ceil(std::min(device.x1, 16385.0)), y1 = std::ceil(std::min(device.y1, 16385.0));
  const IRect r = intersect({static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                            static_cast<int32_t>(y1 - y0)},
                                 {0, 0, viewport.device_width(), viewport.device_height()});
  if (r.empty()) return std::nullopt;
  return r;
}

namespace {

// The node's matrix on its surface's frame (ancestors' transforms included) and the surface
// id, or nothing for a node no surface holds.
std::optional<std::pair<Matrix, std::string>> node_placement(const Value& doc, const std::string& id) {
  Matrix m = node_transform(doc["nodes"][id]);
  std::string cur = id;
  // Sixty-four steps up the tree at most. A cycle or a deeper chain gives nothing, as does a node
  // whose chain reaches no surface.
  for (int guard = 0; guard < 64; ++guard) {
    const auto parent = document::parent_of(doc, cur);
    if (!parent) return std::nullopt;
    if (parent->is_surface) {
      const Value* surface = document::find_surface(doc, parent->parent_id);
      if (!surface) return std::nullopt;
      const Value& f = (*surface)["frame"];
      return std::make_pair(Matrix{1, 0, 0, 1, num(f["x"], 0), num(f["y"], 0)} * m, parent->parent_id);
    }
    // Each ancestor's transform is applied on the left, so the outermost ancestor ends up
    // outermost.
    m = node_transform(doc["nodes"][parent->parent_id]) * m;
    cur = parent->parent_id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<IRect> edit_dirty_rect(const Value& before, const Value& after, const std::vector<std::string>& ids,
                                     const Viewport& viewport) {
  const Matrix device = Matrix{viewport.dpr, 0, 0, viewport.dpr, 0, 0} * viewport.transform;
  Box all;
  for (const auto& id : ids) {
    const auto a = node_placement(before, id), b = node_placement(after, id);
    // A node added, removed or moved to another surface gives nothing, so the whole frame is
    // redrawn.
    if (!a || !b || a->second != b->second) return std::nullopt;
    for (const auto* side : {&before, &after}) {
      const Value& doc = *side;
      const Value& node = doc["nodes"][id];
      // A side on which the node is hidden draws nothing, so only the visible side's box counts.
      if (is_hidden(node)) continue;
      const Matrix m = device * (side == &before ? a : b)->first;
      bool trusted = true;
      const Box box = node_box(doc, node, m, trusted);
      if (!trusted) return std::nullopt;
      all.add(box.grown(visual_extent(doc, node, m)));
    }
  }
  // An empty rect means nothing on the frame changed, unlike nothing, which means the whole frame
  // must be redrawn.
  if (!all.valid) return IRect{};
  // A pixel for antialiasing, and room for the selection marks drawn around a node's box.
  all = all.grown(1 + 4 * viewport.dpr);
  const Box frame = Box::of(0, 0, viewport.device_width(), viewport.device_height());
  // A change lying entirely off the frame gives an empty rect.
  if (!all.overlaps(frame)) return IRect{};
  const double x0 = std::floor(std::max(all.x0, 0.0)), y0 = std::floor(std::max(all.y0, 0.0));
  const double x1 = std::ceil(std::min(all.x1, frame.x1)), y1 = std::ceil(std::min(all.y1, frame.y1));
  return IRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                    static_cast<int32_t>(y1 - y0)};
}

}  // namespace zarv::render
