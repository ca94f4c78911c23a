// Candidates, the grid over them, and the two picks.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "document/tree.h"
#include "render/bounds.h"
#include "select/select.h"
#include "select/select_p.h"

namespace zarv::select {
namespace {

// Caps the recursion of path_to and collect, so a cycle in the children lists ends instead of
// recursing without bound.
constexpr int kMaxDepth = 64;
// A cell holds a few candidates on average; past this many cells a side the grid's own
// memory costs more than the exact tests it saves.
constexpr int kMaxCellsPerSide = 256;

// A skipped node is never a candidate, and collect does not descend into it even when it lies on
// the entered path, so nothing below a hidden or locked group can be picked.
bool skipped(const Value& node) { return !node.is_object() || render::is_hidden(node) || node["locked"].is_true(); }

// The groups from the surface down to `target` (inclusive), when `target` lies below `ids`.
bool path_to(const Value& nodes, const Value& ids, const std::string& target, std::unordered_set<std::string>& path,
             int depth) {
  if (depth > kMaxDepth) return false;
  for (const auto& id : ids.items()) {
    const std::string& s = id.as_string();
    const Value& node = nodes[s];
    if (node["kind"].as_string() != "group") continue;
    // Only groups are followed, and the target counts only if it is itself a group; each group on
    // the way back up is added, so `path` holds every ancestor group and the target.
    if (s == target || path_to(nodes, node["children"], target, path, depth + 1)) {
      path.insert(s);
      return true;
    }
  }
  return false;
}

// Fills index.items in children order, depth first. An open group, one on the entered path, is
// replaced by its own children under its composed transform, so the entered group's contents are
// picked one by one and the group itself is not.
void collect(Index& index, const Value& nodes, const Value& ids, const Matrix& parent,
             const std::unordered_set<std::string>& open, render::LocalCache& cache, int depth) {
  if (depth > kMaxDepth) return;
  for (const auto& id : ids.items()) {
    const std::string& s = id.as_string();
    const Value& node = nodes[s];
    if (skipped(node)) continue;
    if (open.count(s)) {
      collect(index, nodes, node["children"], parent * render::node_transform(node), open, cache, depth + 1);
      continue;
    }
    Candidate c{s, node, parent, {}, {}};
    const Matrix m = parent * render::node_transform(node);
    bool trusted = true;
    c.box = render::node_box(index.doc, node, m, trusted, &cache);
    // A trusted box that is not valid means nothing is drawn. An untrusted box keeps the candidate
    // with an empty reach, which build_grid files as everywhere.
    if (trusted && !c.box.valid) continue;  // an empty group: nothing to pick
    // The reach adds the paint beyond the box, such as strokes and shadows, which the exact hit
    // tests also cover.
    if (trusted) c.reach = c.box.grown(render::visual_extent(index.doc, node, m, &cache));
    index.items.push_back(std::move(c));
  }
}

// Floors, then clamps into [0, count - 1], so points outside the world still land in an edge cell.
// With origin 0, size 10 and count 4: v = 35 gives 3, v = 45 gives 4, clamped to 3, and v = -5
// gives 0. The count must be at least 1.
int cell_of(double v, double origin, double size, int count) {
  const double at = std::floor((v - origin) / size);
  return static_cast<int>(std::clamp(at, 0.0, static_cast<double>(count - 1)));
}

void build_grid(Index& index) {
  for (const auto& c : index.items) index.world.add(c.reach);
  const int n = static_cast<int>(index.items.size());
  // An empty or unbounded world cannot be cut into cells, so every candidate goes to `everywhere`
  // and cols stays 0, which turns the grid off in query.
  if (!index.world.valid || !std::isfinite(index.world.x0) || !std::isfinite(index.world.x1) ||
      !std::isfinite(index.world.y0) || !std::isfinite(index.world.y1)) {
    for (int32_t i = 0; i < n; ++i) index.everywhere.push_back(i);
    return;
  }
  // About two candidates per cell. With n = 50, sqrt(25) = 5 gives a 5 by 5 grid. With no
  // candidates the world is not valid and the branch above returns first.
  const int side = std::clamp(static_cast<int>(std::ceil(std::sqrt(n / 2.0))), 1, kMaxCellsPerSide);
  index.cols = index.rows = side;
  // The floor keeps cell_of from dividing by zero when every reach lies on one line.
  index.cell_w = std::max(index.world.width() / side, 1e-9);
  index.cell_h = std::max(index.world.height() / side, 1e-9);
  index.cells.assign(static_cast<size_t>(side) * static_cast<size_t>(side), {});
  // A reach covering more cells than this is cheaper to keep in `everywhere`. With side 5, big is
  // max(4, 6) = 6, so a reach spanning 3 by 3 cells goes there.
  const int big = std::max(4, side * side / 4);
  for (int32_t i = 0; i < n; ++i) {
    const Box& r = index.items[static_cast<size_t>(i)].reach;
    if (!r.valid) {
      index.everywhere.push_back(i);
      continue;
    }
    const int cx0 = cell_of(r.x0, index.world.x0, index.cell_w, side), cx1 = cell_of(r.x1, index.world.x0, index.cell_w, side);
    const int cy0 = cell_of(r.y0, index.world.y0, index.cell_h, side), cy1 = cell_of(r.y1, index.world.y0, index.cell_h, side);
    if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > big) {
      index.everywhere.push_back(i);
      continue;
    }
    for (int y = cy0; y <= cy1; ++y)
      for (int x = cx0; x <= cx1; ++x) index.cells[static_cast<size_t>(y * side + x)].push_back(i);
  }
}

bool finite_box(const Box& b) {
  return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
}

}  // namespace

Index build_index(const Value& doc, std::string_view surface_id, std::string_view entered, render::LocalCache cache) {
  Index index;
  index.cache = std::move(cache);
  index.doc = doc;
  index.surface = surface_id;
  index.entered = entered;
  const Value* surface = document::find_surface(doc, surface_id);
  if (!surface) return index;
  index.found = true;
  const Value& nodes = doc["nodes"];
  std::unordered_set<std::string> open;
  // Opens the entered group and the groups above it, so collect lists the entered group's children
  // in its place.
  if (!index.entered.empty()) path_to(nodes, (*surface)["children"], index.entered, open, 0);
  // The cache handed over from an earlier index is pruned against this document before it is used.
  index.cache.prune(doc);
  collect(index, nodes, (*surface)["children"], Matrix{}, open, index.cache, 0);
  build_grid(index);
  return index;
}

std::vector<int32_t> query(const Index& index, const Box& area) {
  std::vector<int32_t> out(index.everywhere);
  // The tiny growth lets an area that only touches the world's edge still reach the edge cells.
  if (index.cols > 0 && index.world.overlaps(area.grown(1e-9))) {
    const int cx0 = cell_of(area.x0, index.world.x0, index.cell_w, index.cols);
    const int cx1 = cell_of(area.x1, index.world.x0, index.cell_w, index.cols);
    const int cy0 = cell_of(area.y0, index.world.y0, index.cell_h, index.rows);
    const int cy1 = cell_of(area.y1, index.world.y0, index.cell_h, index.rows);
    for (int y = cy0; y <= cy1; ++y)
      for (int x = cx0; x <= cx1; ++x) {
        const auto& cell = index.cells[static_cast<size_t>(y * index.cols + x)];
        out.insert(out.end(), cell.begin(), cell.end());
      }
  }
  // A candidate can sit in several cells and in `everywhere`; the sort and unique leave each index
  // once, from the last collected candidate back to the first.
  std::sort(out.begin(), out.end(), std::greater<int32_t>());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- Picker ------------------------------------------------------------------------------

Picker::Picker() = default;
Picker::~Picker() = default;
Picker::Picker(Picker&&) noexcept = default;
Picker& Picker::operator=(Picker&&) noexcept = default;

const Index& Picker::index(const Value& doc, std::string_view surface_id, std::string_view entered) {
  // The document is compared with same(), not by content. Any other document, surface or entered
  // group builds a new index.
  if (!index_ || !index_->doc.same(doc) || index_->surface != surface_id || index_->entered != entered) {
    render::LocalCache cache;
    // The measurement cache moves from the old index to the new one, so rebuilding after an edit
    // keeps what was already measured.
    if (index_) cache = std::move(index_->cache);
    index_ = std::make_unique<Index>(build_index(doc, surface_id, entered, std::move(cache)));
    ++builds_;
  }
  return *index_;
}

std::string Picker::hit_test(const Value& doc, std::string_view surface_id, Point p, const HitOptions& options) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
  const double zoom = options.zoom > 0 && std::isfinite(options.zoom) ? options.zoom : 1;
  // The tolerance is fixed in screen pixels, so it shrinks in document units as the zoom grows: at
  // zoom 2 it is half of kHitTolerancePx.
  const double tolerance = kHitTolerancePx / zoom;
  const Index& ix = index(doc, surface_id, options.entered);
  if (!ix.found) return {};
  const Value& nodes = doc["nodes"];
  const Box area{p.x - tolerance, p.y - tolerance, p.x + tolerance, p.y + tolerance, true};
  // The first candidate that hits wins, and query lists the last collected candidate first.
  for (const int32_t i : query(ix, area)) {
    const Candidate& c = ix.items[static_cast<size_t>(i)];
    // Reach is a cheap filter before the exact test in hits(); a candidate with no reach always
    // gets the exact test.
    if (c.reach.valid && !c.reach.grown(tolerance).overlaps(area.grown(1e-9))) continue;
    if (hits(nodes, c.node, c.parent, p, tolerance)) return c.id;
  }
  return {};
}

std::vector<std::string> Picker::band_select(const Value& doc, std::string_view surface_id, const Box& rect,
                                             BandMode mode, std::string_view entered) {
  if (!finite_box(rect)) return {};
  // Normalizes the corners, so a band dragged in any direction selects the same nodes.
  const Box r{std::min(rect.x0, rect.x1), std::min(rect.y0, rect.y1), std::max(rect.x0, rect.x1),
              std::max(rect.y0, rect.y1), true};
  const Index& ix = index(doc, surface_id, entered);
  if (!ix.found) return {};
  const Value& nodes = doc["nodes"];
  std::vector<int32_t> found = query(ix, r);
  // Reversed into ascending order, so the ids come out in collection order.
  std::reverse(found.begin(), found.end());
  std::vector<std::string> out;
  for (const int32_t i : found) {
    const Candidate& c = ix.items[static_cast<size_t>(i)];
    if (mode == BandMode::Contain) {
      // Contain mode needs the whole box inside the band; a candidate without a valid box is never
      // selected this way.
      if (c.box.valid && c.box.x0 >= r.x0 && c.box.x1 <= r.x1 && c.box.y0 >= r.y0 && c.box.y1 <= r.y1)
        out.push_back(c.id);
      continue;
    }
    if (c.reach.valid && !c.reach.overlaps(r.grown(1e-9))) continue;
    if (touches(nodes, c.node, c.parent, r)) out.push_back(c.id);
  }
  return out;
}

// Each call builds a new index in a fresh Picker; only a kept Picker reuses one.
std::string hit_test(const Value& doc, std::string_view surface_id, Point p, const HitOptions& options) {
  return Picker().hit_test(doc, surface_id, p, options);
}

std::vector<std::string> band_select(const Value& doc, std::string_view surface_id, const Box& rect, BandMode mode,
                                     std::string_view entered) {
  return Picker().band_select(doc, surface_id, rect, mode, entered);
}

}  // namespace zarv::select

namespace zarv::select {

Placement placement(const Value& doc, std::string_view node_id) {
  Placement out;
  const Value& node = doc["nodes"][std::string(node_id)];
  if (!node.is_object()) return out;
  // Walk up to the surface; a chain deeper than the tree can be is a broken document.
  std::vector<std::string> chain;
  std::string at(node_id);
  // Returns empty when parent_of finds no parent. After 256 steps without reaching a surface,
  // surface_id is still empty and the check below returns empty.
  for (int depth = 0; depth < 256; ++depth) {
    const auto parent = document::parent_of(doc, at);
    if (!parent) return out;
    if (parent->is_surface) {
      out.surface_id = parent->parent_id;
      break;
    }
    chain.push_back(parent->parent_id);
    at = parent->parent_id;
  }
  if (out.surface_id.empty()) return out;
  Matrix m;
  // The chain runs from the nearest ancestor outward, so reading it backward composes the
  // outermost transform first: m = T(outermost) * ... * T(nearest).
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) m = m * render::node_transform(doc["nodes"][*it]);
  out.found = true;
  // A node placed directly on the surface has the surface as its parent.
  out.parent_id = chain.empty() ? out.surface_id : chain.front();
  out.parent_to_surface = m;
  out.to_surface = m * render::node_transform(node);
  bool trusted = true;
  out.box = render::node_box(doc, node, out.to_surface, trusted);
  return out;
}

}  // namespace zarv::select
