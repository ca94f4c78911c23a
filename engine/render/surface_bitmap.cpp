// Surface bitmaps: a page of plain vector content drawn once into its own bitmap and laid
// over later frames while every record it was drawn from is the same. Reused exactly when the
// view pans by whole pixels, stretched while zooming until the idle refresh draws it anew,
// and repainted in place inside a dirty rectangle.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "render/chrome_p.h"
#include "render/content_p.h"
#include "render/tiles.h"

namespace zarv::render {


namespace {

// A surface is bitmap-cached only while its content stays within this many units of the page
// and no node paints further than kCacheMaxExtent beyond its box.
constexpr double kCacheMargin = 24;
constexpr double kCacheMaxExtent = 256;
// Bitmaps of at least this many pixels are drawn in bands on the drawing pool.
constexpr int64_t kBandsFrom = int64_t{256} * 1024;
// How many records one top-level node's tree may hold before the index gives up on it (a
// damaged tree that lists a subtree under many parents).
constexpr size_t kMaxTree = 200000;

// Where the bitmap of a surface under `sm` sits on the device.
IRect bitmap_at(const Matrix& sm, const canvas::Image& image) {
  return {static_cast<int32_t>(std::floor(sm.e)), static_cast<int32_t>(std::floor(sm.f)), image.width, image.height};
}

}  // namespace

bool ContentPainter::draw_cached_surface(Target& t, const Value& surface, const Matrix& sm, bool refine,
                                         const std::optional<IRect>& region) {
  RenderCaches* caches = setup_.caches;
  // Only unrotated, evenly scaled views: a bitmap is reused by shifting or scaling it.
  if (!caches || sm.b != 0 || sm.c != 0 || !(sm.a > 0) || sm.a != sm.d || !(std::abs(sm.e) < 1e9) ||
      !(std::abs(sm.f) < 1e9))
    return false;
  const SurfaceIndex& index = index_of(surface);
  if (index.duplicates || !index.plain || (index.has_text && sm.a >= 1)) return false;
  if (SurfaceBitmap* e = caches->surface(surface["id"].as_string());
      e && e->stamp == index.stamp && draw_bitmap_as_kept(t, *e, sm, refine))
    return true;
  if (region) return repaint_bitmap_region(t, surface, sm, index, *region);
  return draw_new_bitmap(t, surface, sm, index);
}

// A current bitmap laid over the frame: exactly when it was drawn at this scale and phase,
// stretched while the scale is within a factor of two and no refinement is asked for.
bool ContentPainter::draw_bitmap_as_kept(Target& t, SurfaceBitmap& e, const Matrix& sm, bool refine) {
  const double scale = sm.a;
  const double phase_x = sm.e - std::floor(sm.e), phase_y = sm.f - std::floor(sm.f);
  if (e.scale == scale && e.phase_x == phase_x && e.phase_y == phase_y) {
    composite(t, e.image, bitmap_at(sm, e.image), {});
    return true;
  }
  const double ratio = scale / e.scale;
  if (refine || ratio < 0.5 || ratio > 2) return false;
  // Stretched over the new view until the next idle refresh draws it exactly.
  canvas::Context& ctx = *t.ctx;
  ctx.save();
  ctx.set_transform(t.base() * sm * Matrix{1 / e.scale, 0, 0, 1 / e.scale, -e.phase_x / e.scale, -e.phase_y / e.scale});
  ctx.state().smoothing = true;
  ctx.draw_image(e.image, 0, 0);
  ctx.restore();
  setup_.caches->coarse_on_screen = true;
  return true;
}

// A repaint of part of the frame (an edit) repaints the same part of an exact bitmap, so
// the frame still shows the bitmap's pixels and the bitmap stays current.
bool ContentPainter::repaint_bitmap_region(Target& t, const Value& surface, const Matrix& sm,
                                           const SurfaceIndex& index, const IRect& region) {
  const double scale = sm.a;
  const double phase_x = sm.e - std::floor(sm.e), phase_y = sm.f - std::floor(sm.f);
  SurfaceBitmap* e = setup_.caches->surface(surface["id"].as_string());
  if (!e || e->scale != scale || e->phase_x != phase_x || e->phase_y != phase_y || !index.on_page) return false;
  const IRect at = bitmap_at(sm, e->image);
  const IRect r = intersect({region.x, region.y, region.w, region.h}, at);
  {
    canvas::Context ctx(e->image);
    Target bt{&e->image, &ctx, at.x, at.y};
    if (!r.empty()) {
      ctx.clear_rect(r.x - at.x, r.y - at.y, r.w, r.h);
      ctx.begin_path();
      ctx.rect(r.x - at.x, r.y - at.y, r.w, r.h);
      ctx.clip();
      ctx.begin_path();
      draw_page(bt, surface, sm, &index);
    }
  }
  e->stamp = index.stamp;
  // Only the repainted part of the bitmap is new to the frame.
  if (!r.empty()) composite_part(t, e->image, at, r);
  return true;
}

// The surface drawn into a new bitmap, laid over the frame and kept.
bool ContentPainter::draw_new_bitmap(Target& t, const Value& surface, const Matrix& sm, const SurfaceIndex& index) {
  if (!index.on_page) return false;
  const double scale = sm.a;
  const double phase_x = sm.e - std::floor(sm.e), phase_y = sm.f - std::floor(sm.f);
  const double fw = num(surface["frame"]["w"], 0), fh = num(surface["frame"]["h"], 0);
  const double w = std::ceil(phase_x + fw * scale), h = std::ceil(phase_y + fh * scale);
  if (!(w >= 1 && h >= 1) || w * h > static_cast<double>(RenderCaches::kSurfaceEntry)) return false;
  auto made = canvas::create_image(static_cast<int64_t>(w), static_cast<int64_t>(h));
  if (!made.ok) return false;
  SurfaceBitmap entry;
  entry.image = std::move(made.value);
  entry.scale = scale;
  entry.phase_x = phase_x;
  entry.phase_y = phase_y;
  entry.stamp = index.stamp;
  const IRect at = bitmap_at(sm, entry.image);
  const int threads = render_threads();
  if (threads > 1 && int64_t{entry.image.width} * entry.image.height >= kBandsFrom && draws_in_bands(doc_)) {
    // Bands of the bitmap on the drawing pool, each with a painter of its own and nothing
    // shared that it writes: no caches, the image resolver behind a lock. A band limits where
    // its context writes, not what it draws: layers and edges are as in one drawing.
    PainterSetup band_setup = setup_;
    band_setup.caches = nullptr;
    if (setup_.images) {
      auto lock = std::make_shared<std::mutex>();
      band_setup.images = [lock, images = setup_.images](const std::string& id) {
        std::lock_guard<std::mutex> held(*lock);
        return images(id);
      };
    }
    const auto bands = bands_of({0, 0, entry.image.width, entry.image.height},
                                std::max<int32_t>(32, entry.image.height / (threads * 2) + 1));
    run_parallel(static_cast<int>(bands.size()), [&](int i) {
      const IRect& b = bands[static_cast<size_t>(i)];
      canvas::Context ctx(entry.image);
      ctx.limit_writes(b);
      Target bt{&entry.image, &ctx, at.x, at.y};
      ContentPainter painter(doc_, band_setup, options_, dpr_);
      painter.set_surface_matrix(surface_matrix_);
      painter.set_cull({b.x + at.x, b.y + at.y, b.w, b.h});
      painter.draw_page(bt, surface, sm, &index);
    });
  } else {
    canvas::Context ctx(entry.image);
    Target bt{&entry.image, &ctx, at.x, at.y};
    draw_page(bt, surface, sm);
  }
  composite(t, entry.image, at, {});
  setup_.caches->keep_surface(surface["id"].as_string(), std::move(entry));
  return true;
}

// What a page bitmap holds: the page's background (so that laying the bitmap over it gives
// the very pixels of drawing the page directly) and its content.
void ContentPainter::draw_page(Target& bt, const Value& surface, const Matrix& sm, const SurfaceIndex* index) {
  canvas::Context& ctx = *bt.ctx;
  if (!options_.transparent)
    paint_background(ctx, surface, bt.base() * sm, sm.a / std::max(dpr_, 1e-9), dpr_, false, options_.export_view,
                     setup_.theme);
  ctx.save();
  const double fw = num(surface["frame"]["w"], 0), fh = num(surface["frame"]["h"], 0);
  // Under a clip already (a repaint or a band), a page that fills the bitmap to whole pixels
  // would clip nothing more: building that clip over the whole bitmap is what a small repaint
  // would spend most of its time on.
  const Matrix pm = bt.base() * sm;
  const bool fills_bitmap = ctx.state().clip && pm.b == 0 && pm.c == 0 && pm.e == 0 && pm.f == 0 &&
                            pm.a * fw == bt.image->width && pm.d * fh == bt.image->height;
  if (!fills_bitmap) {
    ctx.set_transform(pm);
    ctx.begin_path();
    ctx.rect(0, 0, fw, fh);
    ctx.clip();
    ctx.begin_path();
  }
  ctx.set_transform({});
  if (index) draw_indexed_content(bt, *index, sm);
  else draw_surface_content(bt, surface, sm);
  ctx.restore();
}

// ---- the surface index ------------------------------------------------------------------

namespace {

bool plain_node(const Value& n, bool& has_text) {
  const std::string& kind = n["kind"].as_string();
  if (kind != "path" && kind != "group" && kind != "text") return false;
  // Text is set anew at each scale; its bitmap only pays while zoomed out.
  if (kind == "text") has_text = true;
  if (is_adjustment_layer(n)) return false;
  const Value& blend = n["blend"];
  if (!blend.is_null() && blend.as_string() != "normal" && blend.as_string() != "pass-through" &&
      blend.as_string() != "pass through")
    return false;
  for (const auto& e : n["effects"].items())
    if (e["type"].as_string() == "backgroundBlur") return false;
  if (n["mask"].is_object() || n["masks"].size() > 0)
    for (const auto& mk : effective_masks(n))
      if (!mk.asset_id.empty()) return false;
  return true;
}

}  // namespace

// The node's tree as found now, depth first, against `tree` as kept: whether every record is
// the very same. Missing children are kept as null, so one that appears counts as a change.
bool ContentPainter::same_tree(const Value& n, const std::vector<Value>& tree, size_t& k, int depth) {
  if (k >= tree.size() || !tree[k].same(n)) return false;
  ++k;
  if (depth > kMaxDepth || !n.is_object() || n["kind"].as_string() != "group") return true;
  for (const auto& c : n["children"].items())
    if (!same_tree(nodes_[c.as_string()], tree, k, depth + 1)) return false;
  return true;
}

void ContentPainter::index_tree(IndexedNode& item, const Value& n, int depth) {
  if (item.tree.size() >= kMaxTree || depth > kMaxDepth) {
    item.plain = false;
    item.has_frames = true;  // not looked at: taken to hold anything
    return;
  }
  item.tree.push_back(n);
  if (!n.is_object()) return;
  if (!plain_node(n, item.has_text)) item.plain = false;
  const std::string& kind = n["kind"].as_string();
  if ((kind == "text" && n["frame"].is_object()) ||
      (kind == "group" && n["frameRole"].as_string() == "frame" && n["layoutSize"].is_object()))
    item.has_frames = true;
  if (kind != "group") return;
  for (const auto& c : n["children"].items()) index_tree(item, nodes_[c.as_string()], depth + 1);
}

void ContentPainter::index_node(IndexedNode& item, const Value& n) {
  item = IndexedNode{};
  item.node = n;
  if (!n.is_object()) {
    item.hidden = true;
    item.tree.push_back(n);
    return;
  }
  item.hidden = is_hidden(n);
  item.clip_to_below = n["clipToBelow"].is_true();
  index_tree(item, n, 0);
  LocalCache* local = setup_.caches ? &setup_.caches->local : nullptr;
  const Matrix m = node_transform(n);
  item.box = node_box(doc_, n, m, item.trusted, local);
  item.extent = visual_extent(doc_, n, m, local);
}

const SurfaceIndex& ContentPainter::index_of(const Value& surface) {
  SurfaceIndex& x = setup_.caches->index(surface["id"].as_string());
  Value master;
  const std::string& master_id = surface["masterId"].as_string();
  if (!master_id.empty())
    for (const auto& ms : doc_["surfaces"].items())
      if (ms["id"].as_string() == master_id && !ms["id"].same(surface["id"])) {
        master = ms;
        break;
      }
  std::vector<Value> shared;
  for (const char* name : {"swatches", "variables", "brushes", "objectStyles"}) shared.push_back(doc_[name]);
  bool same_shared = x.shared.size() == shared.size();
  for (size_t i = 0; same_shared && i < shared.size(); ++i) same_shared = x.shared[i].same(shared[i]);
  const bool kept = x.stamp != 0 && same_shared && x.master.same(master);
  if (kept && x.surface.same(surface) && x.nodes.same(nodes_)) return x;

  std::vector<Value> lists;
  if (master.is_object()) lists.push_back(master["children"]);
  lists.push_back(surface["children"]);
  bool changed = !kept || !x.surface.same(surface);
  if (!kept) x.lists.clear();
  x.lists.resize(lists.size());
  for (size_t li = 0; li < lists.size(); ++li) {
    SurfaceIndex::List& list = x.lists[li];
    if (!list.ids.same(lists[li])) {
      // Nodes that stayed keep their entries, whatever moved around them.
      std::unordered_map<std::string, IndexedNode> old;
      for (auto& item : list.items)
        if (item.node.is_object()) old.emplace(item.node["id"].as_string(), std::move(item));
      list.items.clear();
      list.items.resize(lists[li].size());
      size_t i = 0;
      for (const auto& idv : lists[li].items()) {
        auto it = old.find(idv.as_string());
        if (it != old.end()) {
          list.items[i] = std::move(it->second);
          old.erase(it);
        }
        ++i;
      }
      list.ids = lists[li];
      changed = true;
    }
    size_t i = 0;
    list.clip_runs = false;
    for (const auto& idv : list.ids.items()) {
      IndexedNode& item = list.items[i++];
      const Value n = nodes_[idv.as_string()];
      size_t k = 0;
      if (!kept || !same_tree(n, item.tree, k, 0) || k != item.tree.size()) {
        index_node(item, n);
        changed = true;
      }
      list.clip_runs = list.clip_runs || item.clip_to_below;
    }
  }
  x.surface = surface;
  x.master = master;
  x.shared = std::move(shared);
  x.nodes = nodes_;
  if (!changed) return x;

  x.plain = true;
  x.has_text = false;
  x.on_page = true;
  const double fw = num(surface["frame"]["w"], 0), fh = num(surface["frame"]["h"], 0);
  const Box page = Box::of(0, 0, fw, fh).grown(kCacheMargin);
  std::unordered_set<std::string_view> seen;
  x.duplicates = false;
  x.own_frames = false;
  for (const auto& item : x.lists.back().items) x.own_frames = x.own_frames || item.has_frames;
  for (const auto& list : x.lists)
    for (const auto& item : list.items) {
      x.plain = x.plain && item.plain;
      x.has_text = x.has_text || item.has_text;
      for (const auto& v : item.tree)
        if (v.is_object() && !seen.insert(v["id"].as_string()).second) x.duplicates = true;
      if (item.hidden) continue;
      const Box& b = item.box;
      if (!item.trusted || (b.valid && !(b.x0 >= page.x0 && b.y0 >= page.y0 && b.x1 <= page.x1 && b.y1 <= page.y1)) ||
          item.extent > kCacheMaxExtent)
        x.on_page = false;
    }
  x.stamp = setup_.caches->next_stamp();
  return x;
}

// The surface's content from its index: nodes whose boxes miss what the target shows are
// passed over without reading their records. A list with clipping runs is drawn whole.
void ContentPainter::draw_indexed_content(Target& t, const SurfaceIndex& index, const Matrix& sm) {
  drawn_groups_.clear();
  const IRect area = cull_ ? intersect(t.drawable(), *cull_) : t.drawable();
  for (const auto& list : index.lists) {
    if (list.clip_runs) {
      draw_list(t, list.ids, sm, root_scope_, 0);
      continue;
    }
    for (const auto& item : list.items) {
      if (item.hidden) continue;
      if (item.trusted && item.box.valid) {
        // sm only scales evenly and moves (a cached surface's matrix): the box maps corner to
        // corner; a little more margin than culling asks keeps this on the safe side.
        const Point a = sm.apply({item.box.x0, item.box.y0}), b = sm.apply({item.box.x1, item.box.y1});
        Box d;
        d.add(Box::of(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)));
        if (d.valid && intersect(to_irect(d.grown(item.extent * sm.a + 4)), area).empty()) continue;
      }
      draw_node(t, item.node, sm, root_scope_, 0);
    }
  }
}


}  // namespace zarv::render
