// Surface bitmaps: a page of plain vector content drawn once into its own bitmap and laid
// over later frames while every record it was drawn from is the same. Reused exactly when the
// view pans by whole pixels, stretched while zooming until the idle refresh draws it anew,
// and repainted in place inside a dirty rectangle.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "render/chrome_p.h"
#include "render/content_p.h"

namespace zarv::render {


namespace {

// A surface is bitmap-cached only while its content stays within this many units of the page
// and no node paints further than kCacheMaxExtent beyond its box.
constexpr double kCacheMargin = 24;
constexpr double kCacheMaxExtent = 256;

bool same_refs(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i].same(b[i])) return false;
  return true;
}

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
  std::vector<Value> refs;
  if (!plain_surface(surface, sm.a, refs)) return false;
  if (SurfaceBitmap* e = caches->surface(surface["id"].as_string());
      e && same_refs(e->refs, refs) && draw_bitmap_as_kept(t, *e, sm, refine))
    return true;
  if (region) return repaint_bitmap_region(t, surface, sm, refs, *region);
  return draw_new_bitmap(t, surface, sm, refs);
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
bool ContentPainter::repaint_bitmap_region(Target& t, const Value& surface, const Matrix& sm, std::vector<Value>& refs,
                                           const IRect& region) {
  const double scale = sm.a;
  const double phase_x = sm.e - std::floor(sm.e), phase_y = sm.f - std::floor(sm.f);
  SurfaceBitmap* e = setup_.caches->surface(surface["id"].as_string());
  if (!e || e->scale != scale || e->phase_x != phase_x || e->phase_y != phase_y || !stays_on_page(surface))
    return false;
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
      draw_page(bt, surface, sm);
    }
  }
  e->refs = std::move(refs);
  composite(t, e->image, at, {});
  return true;
}

// The surface drawn into a new bitmap, laid over the frame and kept.
bool ContentPainter::draw_new_bitmap(Target& t, const Value& surface, const Matrix& sm, std::vector<Value>& refs) {
  if (!stays_on_page(surface)) return false;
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
  entry.refs = std::move(refs);
  const IRect at = bitmap_at(sm, entry.image);
  {
    canvas::Context ctx(entry.image);
    Target bt{&entry.image, &ctx, at.x, at.y};
    draw_page(bt, surface, sm);
  }
  composite(t, entry.image, at, {});
  setup_.caches->keep_surface(surface["id"].as_string(), std::move(entry));
  return true;
}

// The lists a surface draws: its master's items, then its own layers.
std::vector<Value> ContentPainter::drawn_lists(const Value& surface, std::vector<Value>* refs) {
  std::vector<Value> lists;
  const std::string& master = surface["masterId"].as_string();
  if (!master.empty()) {
    for (const auto& ms : doc_["surfaces"].items()) {
      if (ms["id"].as_string() == master && !ms["id"].same(surface["id"])) {
        if (refs) refs->push_back(ms);
        lists.push_back(ms["children"]);
        break;
      }
    }
  }
  lists.push_back(surface["children"]);
  return lists;
}

// What a page bitmap holds: the page's background (so that laying the bitmap over it gives
// the very pixels of drawing the page directly) and its content.
void ContentPainter::draw_page(Target& bt, const Value& surface, const Matrix& sm) {
  canvas::Context& ctx = *bt.ctx;
  if (!options_.transparent)
    paint_background(ctx, surface, bt.base() * sm, sm.a / std::max(dpr_, 1e-9), dpr_, false, options_.export_view,
                     setup_.theme);
  ctx.save();
  ctx.set_transform(bt.base() * sm);
  ctx.begin_path();
  ctx.rect(0, 0, num(surface["frame"]["w"], 0), num(surface["frame"]["h"], 0));
  ctx.clip();
  ctx.begin_path();
  ctx.set_transform({});
  draw_surface_content(bt, surface, sm);
  ctx.restore();
}

// A surface whose content is plain vector drawing: paths, groups and (while zoomed out)
// text; nothing that reads the backdrop, no adjustments, no image masks. `refs` receives
// every record the drawing depends on.
bool ContentPainter::plain_surface(const Value& surface, double scale, std::vector<Value>& refs) {
  for (const char* shared : {"swatches", "variables", "brushes", "objectStyles"}) refs.push_back(doc_[shared]);
  refs.push_back(surface);
  std::unordered_set<std::string> seen;
  for (const Value& ids : drawn_lists(surface, &refs)) {
    for (const auto& idv : ids.items()) {
      const Value n = nodes_[idv.as_string()];
      if (n.is_object() && !plain_tree(n, scale, refs, seen, 0)) return false;
    }
  }
  return true;
}

// Every visible node lies on the page, give or take the cache margin, and paints no further
// than the largest extent a bitmap allows.
bool ContentPainter::stays_on_page(const Value& surface) {
  const double fw = num(surface["frame"]["w"], 0), fh = num(surface["frame"]["h"], 0);
  const Box page = Box::of(0, 0, fw, fh).grown(kCacheMargin);
  LocalCache* local = setup_.caches ? &setup_.caches->local : nullptr;
  for (const Value& ids : drawn_lists(surface, nullptr)) {
    for (const auto& idv : ids.items()) {
      const Value n = nodes_[idv.as_string()];
      if (!n.is_object() || is_hidden(n)) continue;
      bool trusted = true;
      const auto m = node_transform(n);
      const Box b = node_box(doc_, n, m, trusted, local);
      if (!trusted) return false;
      if (b.valid && !(b.x0 >= page.x0 && b.y0 >= page.y0 && b.x1 <= page.x1 && b.y1 <= page.y1)) return false;
      if (visual_extent(doc_, n, m, local) > kCacheMaxExtent) return false;
    }
  }
  return true;
}

bool ContentPainter::plain_tree(const Value& n, double scale, std::vector<Value>& refs,
                                std::unordered_set<std::string>& seen, int depth) {
  if (depth > kMaxDepth || !seen.insert(n["id"].as_string()).second) return false;
  refs.push_back(n);
  const std::string& kind = n["kind"].as_string();
  if (kind != "path" && kind != "group" && kind != "text") return false;
  // Text is set anew at each scale; its bitmap only pays while zoomed out.
  if (kind == "text" && scale >= 1) return false;
  if (is_adjustment_layer(n)) return false;
  const Value& blend = n["blend"];
  if (!blend.is_null() && blend.as_string() != "normal" && blend.as_string() != "pass-through" &&
      blend.as_string() != "pass through")
    return false;
  for (const auto& e : n["effects"].items())
    if (e["type"].as_string() == "backgroundBlur") return false;
  for (const auto& mk : effective_masks(n))
    if (!mk.asset_id.empty()) return false;
  if (kind == "group")
    for (const auto& c : n["children"].items()) {
      const Value child = nodes_[c.as_string()];
      if (child.is_object() && !plain_tree(child, scale, refs, seen, depth + 1)) return false;
    }
  return true;
}

}  // namespace zarv::render
