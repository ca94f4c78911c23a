#include "render/painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "base/unicode.h"
#include "base/utf.h"
#include "document/colour.h"
#include "document/paint.h"
#include "document/tree.h"
#include "render/adjust.h"

namespace zarv::render {

namespace {

using canvas::CompositeOp;
using canvas::IRect;
using canvas::Matrix;

constexpr int kMaxDepth = 64;
// A surface is bitmap-cached only while its content stays within this many units of the page
// and no node paints further than kCacheMaxExtent beyond its box.
constexpr double kCacheMargin = 24;
constexpr double kCacheMaxExtent = 256;
constexpr int kMaxReferenceDepth = 16;

double num(const Value& v, double fallback) {
  const double n = v.as_number(fallback);
  return std::isfinite(n) ? n : fallback;
}

Matrix to_matrix(const document::Affine& a) { return {a[0], a[1], a[2], a[3], a[4], a[5]}; }
document::Affine to_affine(const Matrix& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

canvas::Colour colour_of(const document::Colour& c, double alpha_scale = 1) {
  const auto rgb = document::to_srgb(c);
  return {rgb[0] / 255.f, rgb[1] / 255.f, rgb[2] / 255.f, static_cast<float>(std::clamp(c.alpha * alpha_scale, 0.0, 1.0))};
}

std::optional<canvas::Colour> css(const std::string& text) { return canvas::parse_css_colour(text); }

IRect to_irect(const Box& b) {
  if (!b.valid || !std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1)) return {};
  const double x0 = std::floor(std::clamp(b.x0, -1e6, 1e6)), y0 = std::floor(std::clamp(b.y0, -1e6, 1e6));
  const double x1 = std::ceil(std::clamp(b.x1, -1e6, 1e6)), y1 = std::ceil(std::clamp(b.y1, -1e6, 1e6));
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
}

// A drawing target: an image whose top-left pixel is device pixel (ox, oy).
struct Target {
  canvas::Image* image = nullptr;
  canvas::Context* ctx = nullptr;
  int32_t ox = 0, oy = 0;
  IRect area() const { return {ox, oy, image->width, image->height}; }
  Matrix base() const { return {1, 0, 0, 1, -static_cast<double>(ox), -static_cast<double>(oy)}; }
  // Where drawing may land: the image, within the context's clip.
  IRect drawable() const {
    IRect a = area();
    if (ctx->state().clip) {
      const IRect c = ctx->state().clip_bounds;
      a = canvas::intersect(a, {c.x + ox, c.y + oy, c.w, c.h});
    }
    return a;
  }
};

// A temporary layer over a device rectangle.
// The image lives on the heap: the context points at it, and a layer is moved around.
void release_layer(std::unique_ptr<canvas::Image> image);

struct Layer {
  std::unique_ptr<canvas::Image> owned;
  std::unique_ptr<canvas::Context> ctx;
  IRect at;
  Layer() = default;
  Layer(Layer&&) = default;
  Layer& operator=(Layer&&) = default;
  ~Layer() {
    ctx.reset();
    release_layer(std::move(owned));
  }
  canvas::Image& image() { return *owned; }
  Target target() { return {owned.get(), ctx.get(), at.x, at.y}; }
};

// Idle layer images, kept for the next layer so a frame full of groups does not go back to
// the allocator (and the page faults of fresh memory) for each one.
constexpr size_t kIdleLayers = 8;
std::vector<std::unique_ptr<canvas::Image>>& idle_layers() {
  thread_local std::vector<std::unique_ptr<canvas::Image>> idle;
  return idle;
}

void release_layer(std::unique_ptr<canvas::Image> image) {
  auto& idle = idle_layers();
  if (!image || idle.size() >= kIdleLayers) return;
  idle.push_back(std::move(image));
}

std::optional<Layer> make_layer(IRect at) {
  if (at.empty()) return std::nullopt;
  // The size check (and its message) stays the compositor's; the caller draws without a layer.
  if (at.w > canvas::kMaxSide || at.h > canvas::kMaxSide || int64_t{at.w} * at.h > canvas::kMaxPixels) return std::nullopt;
  const size_t bytes = static_cast<size_t>(int64_t{at.w} * at.h * 4);
  auto& idle = idle_layers();
  std::unique_ptr<canvas::Image> image;
  // The smallest idle image that holds the layer.
  size_t best = idle.size();
  for (size_t i = 0; i < idle.size(); ++i)
    if (idle[i]->data.capacity() >= bytes && (best == idle.size() || idle[i]->data.capacity() < idle[best]->data.capacity()))
      best = i;
  if (best < idle.size()) {
    image = std::move(idle[best]);
    idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(best));
    image->width = at.w;
    image->height = at.h;
    image->data.assign(bytes, 0);
  } else {
    auto made = canvas::create_image(at.w, at.h);
    if (!made.ok) return std::nullopt;
    image = std::make_unique<canvas::Image>(std::move(made.image));
  }
  Layer layer;
  layer.owned = std::move(image);
  layer.at = at;
  layer.ctx = std::make_unique<canvas::Context>(*layer.owned);
  return layer;
}

struct LayerStyle {
  double alpha = 1;
  CompositeOp op = CompositeOp::SourceOver;
  std::vector<canvas::Filter> filters;
  canvas::Colour shadow_colour{0, 0, 0, 0};
  double shadow_blur = 0, shadow_x = 0, shadow_y = 0;
};

void composite(Target& t, const canvas::Image& image, IRect at, const LayerStyle& style) {
  canvas::Context& ctx = *t.ctx;
  ctx.save();
  ctx.set_transform(t.base());
  ctx.set_global_alpha(style.alpha);
  ctx.state().op = style.op;
  ctx.state().filters = style.filters;
  ctx.state().smoothing = false;
  ctx.state().shadow_colour = style.shadow_colour;
  ctx.set_shadow_blur(style.shadow_blur);
  ctx.set_shadow_offset(style.shadow_x, style.shadow_y);
  ctx.draw_image(image, at.x, at.y);
  ctx.restore();
}

// Per-pixel operations between a target and an alpha plane over `at` (device pixels).
void multiply_alpha(canvas::Image& image, int32_t ox, int32_t oy, const std::vector<uint8_t>& plane, IRect at,
                    bool inverse) {
  const IRect r = canvas::intersect(at, {ox, oy, image.width, image.height});
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* row = image.row(y);
    for (int32_t x = 0; x < image.width; ++x) {
      const int32_t dx = x + ox, dy = y + oy;
      uint32_t a = 0;
      if (dx >= r.x && dy >= r.y && dx < r.x + r.w && dy < r.y + r.h)
        a = plane[static_cast<size_t>(int64_t{dy - at.y} * at.w + (dx - at.x))];
      if (inverse) a = 255 - a;
      if (a == 255) continue;
      uint8_t* p = row + 4 * x;
      for (int k = 0; k < 4; ++k) {
        const uint32_t v = p[k] * a + 128;
        p[k] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
      }
    }
  }
}

// Where nodes are looked up: the document, or a component's published copy, with an
// instance's overrides laid over them.
struct Scope {
  const Value* nodes = nullptr;
  const Value* overrides = nullptr;
  int reference_depth = 0;
  Value node(const std::string& id) const {
    const Value& n = (*nodes)[id];
    if (!overrides || !n.is_object()) return n;
    const Value& o = (*overrides)[id];
    if (!o.is_object()) return n;
    ObjectBuilder b(n);
    for (const auto& [k, v] : o.fields())
      if (k != "id" && k != "kind" && k != "children") b.set(k, v);
    return b.build();
  }
};

struct Mask {
  Value geometry;
  std::string asset_id;
  std::string combine = "intersect";
  double density = 1, feather = 0;
  bool surface_space = false, invert = false;
  Value rect;
};

std::vector<Mask> effective_masks(const Value& node) {
  std::vector<Mask> out;
  std::unordered_set<std::string> seen;
  auto take = [&](const Value& m) {
    if (!m.is_object()) return;
    if (m["enabled"].is_bool() && !m["enabled"].as_bool()) return;
    const bool has_geometry = m["geometry"].is_object();
    const std::string& asset = m["assetId"].as_string();
    if (!has_geometry && asset.empty()) return;
    std::string key = m["id"].is_string() ? "id:" + m["id"].as_string()
                      : !asset.empty()   ? "asset:" + asset + ":" + m["name"].as_string()
                                         : "";
    if (!key.empty() && !seen.insert(key).second) return;
    Mask mk;
    if (has_geometry) mk.geometry = m["geometry"];
    mk.asset_id = asset;
    const std::string& combine = m["combine"].as_string();
    if (combine == "add" || combine == "subtract") mk.combine = combine;
    mk.density = std::clamp(num(m["density"], 1), 0.0, 1.0);
    mk.feather = std::max(0.0, num(m["feather"], 0));
    mk.surface_space = m["coordinateSpace"].as_string() == "surface";
    mk.invert = m["invert"].is_true();
    mk.rect = m["rect"];
    out.push_back(std::move(mk));
  };
  take(node["mask"]);
  for (const auto& m : node["masks"].items()) take(m);
  return out;
}

bool has_visible_effects(const Value& node, bool ignore_background_blur) {
  for (const auto& e : node["effects"].items()) {
    if (!e.is_object()) continue;
    if (ignore_background_blur && e["type"].as_string() == "backgroundBlur") continue;
    return true;  // hidden effects count here, as the isolation rule says
  }
  return false;
}

void paint_background(canvas::Context& ctx, const Value& surface, const Matrix& m, double zoom, double dpr,
                      bool shadow, bool exporting, const Theme& theme, bool fill = true);

class Painter {
 public:
  Painter(const Value& doc, const PainterSetup& setup, const SceneOptions& options)
      : doc_(doc), setup_(setup), options_(options) {
    nodes_ = doc_["nodes"];
    root_scope_.nodes = &nodes_;
  }

  void draw_surface_content(Target& t, const Value& surface, const Matrix& m) {
    drawn_groups_.clear();
    // Master items first, then the page's own layers.
    const std::string& master = surface["masterId"].as_string();
    if (!master.empty()) {
      for (const auto& s : doc_["surfaces"].items()) {
        if (s["id"].as_string() == master && !s["id"].same(surface["id"])) {
          draw_list(t, s["children"], m, root_scope_, 0);
          break;
        }
      }
    }
    draw_list(t, surface["children"], m, root_scope_, 0);
  }

  // A faded copy of a node being dragged: drawn as it is, then laid over at `alpha`.
  void draw_ghost(Target& t, const Value& node, const Matrix& parent, double alpha) {
    auto layer = make_layer(t.drawable());
    if (!layer) return;
    Target lt = layer->target();
    drawn_groups_.clear();
    draw_node(lt, node, parent, root_scope_, 0);
    LayerStyle style;
    style.alpha = std::clamp(alpha, 0.0, 1.0);
    composite(t, layer->image(), layer->at, style);
  }

  // The surface's content from its bitmap, drawing and keeping the bitmap first when it is
  // missing or stale. False when the surface cannot be cached: the caller draws it directly.
  bool draw_cached_surface(Target& t, const Value& surface, const Matrix& sm, bool refine,
                           const std::optional<DeviceRect>& region) {
    const bool partial = region.has_value();
    RenderCaches* caches = setup_.caches;
    // Only unrotated, evenly scaled views: a bitmap is reused by shifting or scaling it.
    if (!caches || sm.b != 0 || sm.c != 0 || !(sm.a > 0) || sm.a != sm.d || !(std::abs(sm.e) < 1e9) ||
        !(std::abs(sm.f) < 1e9))
      return false;
    const double scale = sm.a;
    std::vector<Value> refs;
    if (!plain_surface(surface, scale, refs)) return false;
    const std::string& id = surface["id"].as_string();
    const double phase_x = sm.e - std::floor(sm.e), phase_y = sm.f - std::floor(sm.f);
    if (SurfaceBitmap* e = caches->surface(id); e && e->refs.size() == refs.size()) {
      bool same = true;
      for (size_t i = 0; i < refs.size() && same; ++i) same = refs[i].same(e->refs[i]);
      if (same) {
        if (e->scale == scale && e->phase_x == phase_x && e->phase_y == phase_y) {
          composite(t, e->image, {static_cast<int32_t>(std::floor(sm.e)), static_cast<int32_t>(std::floor(sm.f)),
                                  e->image.width, e->image.height}, {});
          return true;
        }
        const double ratio = scale / e->scale;
        if (!refine && ratio >= 0.5 && ratio <= 2) {
          // Stretched over the new view until the next idle refresh draws it exactly.
          canvas::Context& ctx = *t.ctx;
          ctx.save();
          ctx.set_transform(t.base() * sm * Matrix{1 / e->scale, 0, 0, 1 / e->scale, -e->phase_x / e->scale, -e->phase_y / e->scale});
          ctx.state().smoothing = true;
          ctx.draw_image(e->image, 0, 0);
          ctx.restore();
          caches->coarse_on_screen = true;
          return true;
        }
      }
    }
    // A repaint of part of the frame (an edit) repaints the same part of an exact bitmap, so
    // the frame still shows the bitmap's pixels and the bitmap stays current.
    if (partial) {
      SurfaceBitmap* e = caches->surface(id);
      if (!e || e->scale != scale || e->phase_x != phase_x || e->phase_y != phase_y || !stays_on_page(surface))
        return false;
      const IRect at{static_cast<int32_t>(std::floor(sm.e)), static_cast<int32_t>(std::floor(sm.f)), e->image.width,
                     e->image.height};
      const IRect r = canvas::intersect({region->x, region->y, region->w, region->h}, at);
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
    if (!stays_on_page(surface)) return false;
    const double fw = num(surface["frame"]["w"], 0), fh = num(surface["frame"]["h"], 0);
    const double w = std::ceil(phase_x + fw * scale), h = std::ceil(phase_y + fh * scale);
    if (!(w >= 1 && h >= 1) || w * h > static_cast<double>(RenderCaches::kSurfaceEntry)) return false;
    auto made = canvas::create_image(static_cast<int64_t>(w), static_cast<int64_t>(h));
    if (!made.ok) return false;
    SurfaceBitmap entry;
    entry.image = std::move(made.image);
    entry.scale = scale;
    entry.phase_x = phase_x;
    entry.phase_y = phase_y;
    entry.refs = std::move(refs);
    const IRect at{static_cast<int32_t>(std::floor(sm.e)), static_cast<int32_t>(std::floor(sm.f)), entry.image.width,
                   entry.image.height};
    {
      canvas::Context ctx(entry.image);
      Target bt{&entry.image, &ctx, at.x, at.y};
      draw_page(bt, surface, sm);
    }
    composite(t, entry.image, at, {});
    caches->keep_surface(id, std::move(entry));
    return true;
  }

  // The lists a surface draws: its master's items, then its own layers.
  std::vector<Value> drawn_lists(const Value& surface, std::vector<Value>* refs) {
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
  void draw_page(Target& bt, const Value& surface, const Matrix& sm) {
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

  double dpr_ = 1;

  // A surface whose content is plain vector drawing: paths, groups and (while zoomed out)
  // text; nothing that reads the backdrop, no adjustments, no image masks. `refs` receives
  // every record the drawing depends on.
  bool plain_surface(const Value& surface, double scale, std::vector<Value>& refs) {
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
  bool stays_on_page(const Value& surface) {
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

  bool plain_tree(const Value& n, double scale, std::vector<Value>& refs, std::unordered_set<std::string>& seen,
                  int depth) {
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

  void draw_list(Target& t, const Value& ids, const Matrix& parent, const Scope& scope, int depth) {
    if (depth > kMaxDepth) return;
    std::vector<Value> list;
    list.reserve(ids.size());
    bool adjusts = false;
    for (const auto& id : ids.items()) {
      Value n = scope.node(id.as_string());
      if (!n.is_object()) continue;
      if (!is_hidden(n) && is_adjustment_layer(n)) adjusts = true;
      list.push_back(std::move(n));
    }
    if (adjusts && !options_.outline) {
      // The list draws into its own layer so its adjustments reach only what lies below
      // them in this list, never what lies below the list.
      Box bounds;
      bool trusted = true;
      double extent = 0;
      for (const auto& n : list) {
        if (is_hidden(n)) continue;
        const auto nm = to_affine(parent * to_matrix(node_transform(n)));
        bounds.add(node_box(doc_, n, nm, trusted));
        extent = std::max(extent, visual_extent(doc_, n, nm));
      }
      IRect at = trusted ? canvas::intersect(to_irect(bounds.grown(extent + 1)), t.drawable()) : t.drawable();
      if (auto layer = make_layer(at)) {
        Target lt = layer->target();
        draw_items(lt, list, parent, scope, depth);
        composite(t, layer->image(), at, {});
        return;
      }
    }
    draw_items(t, list, parent, scope, depth);
  }

  void draw_items(Target& t, const std::vector<Value>& list, const Matrix& parent, const Scope& scope, int depth) {
    const Value* base = nullptr;
    for (size_t i = 0; i < list.size(); ++i) {
      const Value& n = list[i];
      if (n["clipToBelow"].is_true() && base) {
        size_t j = i;
        while (j < list.size() && list[j]["clipToBelow"].is_true()) ++j;
        if (!is_hidden(*base)) draw_clip_run(t, *base, list, i, j, parent, scope, depth);
        i = j - 1;
        continue;
      }
      base = &n;
      if (is_hidden(n)) continue;
      if (outside(t, n, parent, scope)) continue;
      draw_node(t, n, parent, scope, depth);
    }
  }

  // Whether the node cannot reach what the target shows (a dirty rectangle, a layer, the
  // canvas): its box grown by its extent misses it. Untrusted boxes are always drawn.
  bool outside(Target& t, const Value& node, const Matrix& parent, const Scope& scope) {
    if (scope.overrides || scope.nodes != &nodes_ || options_.live_paint.is_object()) return false;
    const auto m = to_affine(parent * to_matrix(node_transform(node)));
    LocalCache* local = setup_.caches ? &setup_.caches->local : nullptr;
    bool trusted = true;
    const Box box = node_box(doc_, node, m, trusted, local);
    if (!trusted || !box.valid) return false;
    const IRect r = to_irect(box.grown(visual_extent(doc_, node, m, local) + 2));
    return canvas::intersect(r, t.drawable()).empty();
  }

  // ---- one node ------------------------------------------------------------------------

  void draw_node(Target& t, const Value& node, const Matrix& parent, const Scope& scope, int depth,
                 bool plain = false) {
    // A damaged tree that lists one subtree under many parents stops drawing here rather
    // than growing without end.
    if (depth > kMaxDepth || ++draws_ > kMaxNodeDraws) return;
    if (node["kind"].as_string() == "group" && scope.nodes == &nodes_ && !scope.overrides &&
        !drawn_groups_.insert(node["id"].as_string()).second)
      return;
    Matrix m = parent * to_matrix(node_transform(node));
    if (!m.finite()) return;
    const std::string& id = node["id"].as_string();
    const Value& live = options_.live_paint;
    if (live.is_object() && live["nodeId"].as_string() == id) {
      Value n = node;
      if (live["transform"].is_array()) n = n.with("transform", live["transform"]);
      if (live["size"].is_object()) n = n.with("size", live["size"]);
      m = parent * to_matrix(node_transform(n));
      if (!plain) return draw_node_styled(t, n, m, scope, depth);
      return draw_kind(t, n, m, scope, depth, 1, CompositeOp::SourceOver);
    }
    if (plain) return draw_kind(t, node, m, scope, depth, 1, CompositeOp::SourceOver);
    draw_node_styled(t, node, m, scope, depth);
  }

  void draw_node_styled(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth) {
    if (options_.outline) return draw_outline(t, node, m, scope, depth);
    if (is_adjustment_layer(node)) return apply_adjustment(t, node, m);
    if (!effective_masks(node).empty()) return draw_masked(t, node, m, scope, depth);
    if (node["opacityGradient"].is_object()) return draw_opacity_gradient(t, node, m, scope, depth);
    const double opacity = std::clamp(num(node["opacity"], 1), 0.0, 1.0);
    draw_kind(t, node, m, scope, depth, opacity, blend_op(node["blend"]), &node["effects"]);
  }

  // Filter effects and simple shadows as the context's filter and shadow.
  void set_effect_state(canvas::Context& ctx, const Value& effects, const Matrix& m) {
    const double s = std::max(m.max_scale(), 1e-9);
    for (const auto& e : effects.items()) {
      if (!e.is_object() || e["hidden"].is_true()) continue;
      const std::string& type = e["type"].as_string();
      if (type == "adjust") {
        for (const auto& f : adjust_filters(e)) ctx.state().filters.push_back(f);
      } else if (type == "blur") {
        const double r = std::min(num(e["radius"], 4) * s, 500.0);
        if (r > 0) ctx.state().filters.push_back({canvas::Filter::Kind::Blur, r});
      } else if (type == "shadow" && num(e["spread"], 0) <= 0) {
        auto c = colour_of(document::parse_colour(e["color"].is_null() ? Value("#000000") : e["color"]),
                           std::clamp(num(e["opacity"], 1), 0.0, 1.0));
        ctx.state().shadow_colour = c;
        ctx.set_shadow_blur(std::max(0.0, num(e["blur"], 8)) * s);
        const auto off = m.apply_vector({num(e["dx"], 4), num(e["dy"], 4)});
        ctx.set_shadow_offset(off.x, off.y);
      }
    }
  }

  void draw_kind(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth, double opacity,
                 CompositeOp op, const Value* effects = nullptr) {
    if (opacity <= 0) return;
    const std::string& kind = node["kind"].as_string();
    if (kind == "path") return draw_path(t, node, m, opacity, op, effects);
    if (kind == "raster") return draw_raster(t, node, m, opacity, op, effects);
    if (kind == "group") return draw_group(t, node, m, scope, depth, opacity, op, effects);
    if (kind == "reference") return draw_reference(t, node, m, scope, depth, opacity, op, effects);
    // Text is drawn once text composition exists; its frame alone draws nothing.
  }

  // ---- frame outlines --------------------------------------------------------------------

  // The outlines of text frames and frame groups on a surface, one device pixel wide: dashed
  // when the frame holds nothing, faint otherwise.
  void draw_frame_outlines(canvas::Context& ctx, const Value& ids, const Matrix& parent, int depth) {
    if (depth > kMaxDepth) return;
    for (const auto& idv : ids.items()) {
      const Value n = nodes_[idv.as_string()];
      if (!n.is_object() || is_hidden(n) || !frame_seen_.insert(idv.as_string()).second) continue;
      const Matrix m = parent * to_matrix(node_transform(n));
      const std::string& kind = n["kind"].as_string();
      canvas::Path outline;
      bool empty = false, has_outline = false;
      if (kind == "text" && n["frame"].is_object()) {
        ctx.save();
        ctx.set_transform(m);
        trace(ctx, n["frame"]);
        outline = ctx.current_path();
        ctx.restore();
        const std::string& story = n["storyId"].as_string();
        empty = story.empty() || !doc_["stories"][story].is_object();
        has_outline = true;
      } else if (kind == "group") {
        if (n["frameRole"].as_string() == "frame" && n["layoutSize"].is_object()) {
          ctx.save();
          ctx.set_transform(m);
          ctx.begin_path();
          ctx.rect(0, 0, num(n["layoutSize"]["x"], 0), num(n["layoutSize"]["y"], 0));
          outline = ctx.current_path();
          ctx.restore();
          empty = n["children"].size() == 0;
          has_outline = true;
        }
        draw_frame_outlines(ctx, n["children"], m, depth + 1);
      }
      if (!has_outline) continue;
      ctx.save();
      ctx.set_transform({});
      ctx.set_line_width(dpr_);
      if (empty) {
        const double dash[] = {4 * dpr_, 3 * dpr_};
        ctx.set_line_dash(dash);
      }
      ctx.state().stroke = canvas::Paint::solid({140 / 255.f, 140 / 255.f, 152 / 255.f, empty ? 0.7f : 0.22f});
      ctx.stroke_path(outline);
      ctx.restore();
    }
  }
  std::unordered_set<std::string> frame_seen_;

  // ---- paths ---------------------------------------------------------------------------

  void trace(canvas::Context& ctx, const Value& geometry) {
    ctx.begin_path();
    for (const auto& sub : geometry["subpaths"].items()) {
      const auto& anchors = sub["anchors"].items();
      if (anchors.empty()) continue;
      auto pt = [](const Value& p, double& x, double& y) {
        x = p["x"].as_number(NAN);
        y = p["y"].as_number(NAN);
        return std::isfinite(x) && std::isfinite(y);
      };
      double x, y;
      bool started = false;
      const size_t n = anchors.size();
      const bool closed = sub["closed"].is_true();
      for (size_t i = 0; i < n; ++i) {
        if (!pt(anchors[i]["point"], x, y)) continue;
        if (!started) {
          ctx.move_to(x, y);
          started = true;
        }
        if (i + 1 == n && !closed) break;
        const Value& a = anchors[i];
        const Value& b = anchors[(i + 1) % n];
        double x3, y3;
        if (!pt(b["point"], x3, y3)) continue;
        double x1 = x, y1 = y, x2 = x3, y2 = y3;
        const bool h1 = pt(a["outHandle"], x1, y1), h2 = pt(b["inHandle"], x2, y2);
        if (!h1) x1 = x, y1 = y;
        if (!h2) x2 = x3, y2 = y3;
        if (h1 || h2) ctx.bezier_curve_to(x1, y1, x2, y2, x3, y3);
        else if (i + 1 < n) ctx.line_to(x3, y3);
      }
      if (started && closed) ctx.close_path();
    }
  }

  // The canvas paint of a document paint, in the node's own space (`m`); sets the context's
  // transform to the paint's space. False when the paint draws nothing.
  bool set_paint(canvas::Context& ctx, const Value& paint, const Matrix& m, bool stroke, double& alpha) {
    if (!paint.is_object() || paint["hidden"].is_true()) return false;
    alpha *= std::clamp(num(paint["opacity"], 1), 0.0, 1.0);
    const std::string& type = paint["type"].as_string();
    canvas::Paint p;
    Matrix space = m;
    if (type == "solid") {
      p = canvas::Paint::solid(colour_of(document::parse_colour(paint["color"])));
    } else if (type == "linear" || type == "radial" || type == "diamond" || type == "elliptical") {
      const double fx = num(paint["from"]["x"], 0), fy = num(paint["from"]["y"], 0);
      const double tx = num(paint["to"]["x"], 1), ty = num(paint["to"]["y"], 0);
      if (type == "linear") p = canvas::Paint::linear(fx, fy, tx, ty);
      else p = canvas::Paint::radial(fx, fy, 0, fx, fy, std::max(0.001, std::hypot(tx - fx, ty - fy)));
      std::vector<std::pair<double, canvas::Colour>> stops;
      for (const auto& s : paint["stops"].items())
        stops.emplace_back(std::clamp(num(s["offset"], 0), 0.0, 1.0), colour_of(document::parse_colour(s["color"])));
      std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [o, c] : stops) p.add_stop(o, c);
      if (auto gt = document::read_affine(paint["transform"])) space = m * to_matrix(*gt);
    } else if (type == "pattern") {
      auto image = setup_.images ? setup_.images(paint["assetId"].as_string()) : nullptr;
      if (!image) {
        p = canvas::Paint::solid(colour_of(document::representative_colour(paint, doc_)));
      } else {
        p = canvas::Paint::pattern(image, canvas::Repetition::Repeat);
        const double scale = num(paint["scale"], 1) > 0 ? num(paint["scale"], 1) : 1;
        space = m * Matrix{scale, 0, 0, scale, 0, 0};
        if (auto gt = document::read_affine(paint["transform"])) space = m * to_matrix(*gt) * Matrix{scale, 0, 0, scale, 0, 0};
      }
    } else {
      // Swatches, variables, freeform and mesh paints show their representative colour.
      p = canvas::Paint::solid(colour_of(document::representative_colour(paint, doc_)));
    }
    if (!space.finite()) return false;
    ctx.set_transform(space);
    (stroke ? ctx.state().stroke : ctx.state().fill) = std::move(p);
    return true;
  }

  void draw_path(Target& t, const Value& node, const Matrix& m, double opacity, CompositeOp op, const Value* effects) {
    canvas::Context& ctx = *t.ctx;
    const Matrix dm = t.base() * m;
    ctx.save();
    ctx.state().op = op;
    if (effects) set_effect_state(ctx, *effects, m);
    ctx.set_transform(dm);
    trace(ctx, node["geometry"]);
    const canvas::Path path = ctx.current_path();
    const auto rule = node["fillRule"].as_string() == "evenodd" ? canvas::FillRule::EvenOdd : canvas::FillRule::NonZero;
    const double fill_opacity = std::clamp(num(node["fillOpacity"], 1), 0.0, 1.0);
    std::vector<Value> fills, strokes;
    if (node["fills"].is_array()) fills = node["fills"].items();
    else if (node["fill"].is_object()) fills.push_back(node["fill"]);
    if (node["strokes"].is_array()) strokes = node["strokes"].items();
    else if (node["stroke"].is_object()) strokes.push_back(node["stroke"]);
    for (const auto& f : fills) {
      double alpha = opacity * fill_opacity;
      if (!set_paint(ctx, f, dm, false, alpha)) continue;
      ctx.set_global_alpha(alpha);
      ctx.fill_path(path, rule);
    }
    for (const auto& s : strokes) {
      if (!s.is_object() || s["hidden"].is_true()) continue;
      const double w = num(s["width"], 1);
      if (w <= 0) continue;
      double alpha = opacity;
      if (!set_paint(ctx, s["paint"], dm, true, alpha)) continue;
      // Strokes are traced in the node's space, whatever space the paint lives in.
      const canvas::Paint paint = ctx.state().stroke;
      const Matrix paint_space = ctx.state().transform;
      (void)paint_space;
      ctx.set_transform(dm);
      ctx.state().stroke = paint;
      ctx.set_line_width(w);
      const std::string& cap = s["cap"].as_string();
      ctx.state().line.cap = cap == "round" ? canvas::LineCap::Round : cap == "square" ? canvas::LineCap::Square : canvas::LineCap::Butt;
      const std::string& join = s["join"].as_string();
      ctx.state().line.join = join == "round" ? canvas::LineJoin::Round : join == "bevel" ? canvas::LineJoin::Bevel : canvas::LineJoin::Miter;
      ctx.set_miter_limit(std::max(1.0, num(s["miterLimit"], 10)));
      std::vector<double> dash;
      for (const auto& d : s["dash"].items()) dash.push_back(num(d, 0));
      ctx.set_line_dash(dash);
      ctx.set_line_dash_offset(num(s["dashOffset"], 0));
      ctx.set_global_alpha(alpha);
      ctx.stroke_path(path);
    }
    ctx.restore();
  }

  // ---- rasters -------------------------------------------------------------------------

  void draw_raster(Target& t, const Value& node, const Matrix& m, double opacity, CompositeOp op, const Value* effects) {
    const std::string& asset_id = node["assetId"].as_string();
    auto image = setup_.images ? setup_.images(asset_id) : nullptr;
    const double w = num(node["size"]["x"], 0), h = num(node["size"]["y"], 0);
    if (!image || image->width <= 0 || w <= 0 || h <= 0) return;
    canvas::Context& ctx = *t.ctx;
    ctx.save();
    ctx.state().op = op;
    if (effects) set_effect_state(ctx, *effects, m);
    ctx.set_transform(t.base() * m);
    ctx.set_global_alpha(opacity);
    // Magnified pixels stay sharp.
    const double device_px = m.max_scale() * std::max(w / image->width, h / image->height);
    ctx.state().smoothing = device_px < 2;
    ctx.draw_image(*image, 0, 0, image->width, image->height, 0, 0, w, h);
    ctx.restore();
  }

  // ---- groups and references -----------------------------------------------------------

  bool pass_through(const Value& node, double opacity, CompositeOp op) const {
    return opacity >= 1 && op == CompositeOp::SourceOver && !has_visible_effects(node, true);
  }

  // The frame's own fills below the children; clipping to the clip child or the frame.
  void draw_group_content(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth) {
    canvas::Context& ctx = *t.ctx;
    ctx.save();
    const bool frame = node["frameRole"].as_string() == "frame" && node["layoutSize"].is_object();
    const double fw = num(node["layoutSize"]["x"], 0), fh = num(node["layoutSize"]["y"], 0);
    if (frame) {
      ctx.set_transform(t.base() * m);
      const auto bg = document::normalise_hex6(node["background"]);
      if (bg) {
        ctx.state().fill = canvas::Paint::solid(*css(*bg));
        ctx.fill_rect(0, 0, fw, fh);
      }
      for (const auto& f : node["frameFills"].items()) {
        double alpha = 1;
        ctx.save();
        if (set_paint(ctx, f, t.base() * m, false, alpha)) {
          ctx.set_global_alpha(alpha);
          ctx.set_transform(t.base() * m);
          ctx.begin_path();
          ctx.rect(0, 0, fw, fh);
          const canvas::Path p = ctx.current_path();
          ctx.fill_path(p, canvas::FillRule::NonZero);
        }
        ctx.restore();
      }
      if (!node["clipContent"].is_bool() || node["clipContent"].as_bool()) {
        ctx.set_transform(t.base() * m);
        ctx.begin_path();
        ctx.rect(0, 0, fw, fh);
        ctx.clip();
      }
    }
    const std::string& clip_id = node["clipChildId"].as_string();
    Value children = node["children"];
    if (!clip_id.empty()) {
      const Value clip = scope.node(clip_id);
      if (clip.is_object() && !is_hidden(clip)) {
        const std::string& kind = clip["kind"].as_string();
        const Value& geometry = kind == "text" ? clip["frame"] : clip["geometry"];
        ctx.set_transform(t.base() * m * to_matrix(node_transform(clip)));
        if (kind == "raster") {
          ctx.begin_path();
          ctx.rect(0, 0, num(clip["size"]["x"], 0), num(clip["size"]["y"], 0));
        } else {
          trace(ctx, geometry);
        }
        ctx.clip(clip["fillRule"].as_string() == "evenodd" ? canvas::FillRule::EvenOdd : canvas::FillRule::NonZero);
        std::vector<Value> rest;
        for (const auto& c : children.items())
          if (c.as_string() != clip_id) rest.push_back(c);
        children = Value::array(std::move(rest));
      }
    }
    draw_list(t, children, m, scope, depth + 1);
    ctx.restore();
    if (frame) {
      for (const auto& s : node["frameStrokes"].items()) {
        if (!s.is_object() || s["hidden"].is_true()) continue;
        Value rect = document::rect_geometry(0, 0, fw, fh);
        Value stroke_node = Value::object({{"geometry", rect}, {"fill", Value()}, {"stroke", s}});
        draw_path(t, stroke_node, m, 1, CompositeOp::SourceOver, nullptr);
      }
    }
  }

  void draw_group(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth, double opacity,
                  CompositeOp op, const Value* effects) {
    if (pass_through(node, opacity, op)) return draw_group_content(t, node, m, scope, depth);
    IRect at = layer_bounds(t, node, m, scope);
    LayerStyle style = style_of(t, effects, m);
    style.alpha = opacity;
    style.op = op;
    // A group's layer is kept and used again while the group and everything in it are the
    // same records and the view has moved by whole pixels.
    RenderCaches* caches = setup_.caches;
    const bool keep = caches && scope.nodes == &nodes_ && !scope.overrides && !options_.live_paint.is_object() &&
                      !at.empty() && int64_t{at.w} * at.h <= RenderCaches::kGroupPixels;
    std::vector<Value> refs;
    const std::string key = keep ? "group:" + node["id"].as_string() : std::string();
    if (keep) {
      group_refs(node, refs);
      if (GroupLayer* e = caches->group_layer(key); e && reusable(*e, refs, m, at)) {
        composite(t, e->image, at, style);
        return;
      }
    }
    auto layer = make_layer(at);
    if (!layer) {
      if (at.empty()) return;
      return draw_group_content(t, node, m, scope, depth);
    }
    Target lt = layer->target();
    draw_group_content(lt, node, m, scope, depth);
    composite(t, layer->image(), at, style);
    if (keep) {
      GroupLayer entry;
      entry.image = std::move(*layer->owned);
      layer->owned.reset();
      entry.m = m;
      entry.at = at;
      entry.refs = std::move(refs);
      caches->keep_group_layer(key, std::move(entry));
    }
  }

  // The records a group's drawing depends on: the shared ones, the group and its descendants.
  void group_refs(const Value& group, std::vector<Value>& refs) {
    for (const char* shared : {"swatches", "variables", "brushes", "objectStyles", "assets", "components"})
      refs.push_back(doc_[shared]);
    std::vector<Value> stack{group};
    std::unordered_set<std::string> seen;
    while (!stack.empty() && refs.size() < static_cast<size_t>(kMaxNodeDraws)) {
      const Value n = std::move(stack.back());
      stack.pop_back();
      if (!seen.insert(n["id"].as_string()).second) continue;
      refs.push_back(n);
      for (const auto& c : n["children"].items()) {
        const Value child = nodes_[c.as_string()];
        if (child.is_object()) stack.push_back(child);
      }
    }
  }

  static bool reusable(const GroupLayer& e, const std::vector<Value>& refs, const Matrix& m, IRect at) {
    if (e.refs.size() != refs.size() || e.m.a != m.a || e.m.b != m.b || e.m.c != m.c || e.m.d != m.d) return false;
    const double dx = m.e - e.m.e, dy = m.f - e.m.f;
    if (dx != std::floor(dx) || dy != std::floor(dy) || std::abs(dx) > 1e6 || std::abs(dy) > 1e6) return false;
    if (at.w != e.at.w || at.h != e.at.h || at.x != e.at.x + static_cast<int32_t>(dx) || at.y != e.at.y + static_cast<int32_t>(dy))
      return false;
    for (size_t i = 0; i < refs.size(); ++i)
      if (!refs[i].same(e.refs[i])) return false;
    return true;
  }

  LayerStyle style_of(Target& t, const Value* effects, const Matrix& m) {
    LayerStyle style;
    if (!effects) return style;
    t.ctx->save();
    set_effect_state(*t.ctx, *effects, m);
    style.filters = t.ctx->state().filters;
    style.shadow_colour = t.ctx->state().shadow_colour;
    style.shadow_blur = t.ctx->state().shadow_blur;
    style.shadow_x = t.ctx->state().shadow_x;
    style.shadow_y = t.ctx->state().shadow_y;
    t.ctx->restore();
    return style;
  }

  // The device rectangle a node's layer needs: its box grown by its extent, within what the
  // target can show. The whole drawable area when the box cannot be trusted.
  IRect layer_bounds(Target& t, const Value& node, const Matrix& m, const Scope& scope) {
    const IRect drawable = t.drawable();
    if (scope.overrides || scope.nodes != &nodes_) return drawable;
    bool trusted = true;
    const Box box = node_box(doc_, node, to_affine(m), trusted);
    if (!trusted) return drawable;
    const double extent = visual_extent(doc_, node, to_affine(m));
    return canvas::intersect(to_irect(box.grown(extent + 1)), drawable);
  }

  void draw_reference(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth, double opacity,
                      CompositeOp op, const Value* effects) {
    if (scope.reference_depth >= kMaxReferenceDepth) return;
    const std::string& cid = node["componentId"].as_string();
    const Value* component = nullptr;
    for (const auto& c : doc_["components"].items())
      if (c["id"].as_string() == cid) component = &c;
    if (!component) return;
    Scope inner;
    inner.reference_depth = scope.reference_depth + 1;
    const Value& published = (*component)["published"];
    std::string root_id;
    if (published.is_object() && published["nodes"].is_object()) {
      inner.nodes = &published["nodes"];
      root_id = published["rootId"].as_string();
    } else {
      inner.nodes = &nodes_;
      root_id = (*component)["rootId"].as_string();
    }
    inner.overrides = node["overrides"].is_object() ? &node["overrides"] : nullptr;
    Value root = inner.node(root_id);
    if (!root.is_object()) return;
    // The instance places the content where the reference is: the root's own offset is not
    // part of the placement.
    auto rt = node_transform(root);
    rt[4] = rt[5] = 0;
    root = root.with("transform", document::affine_value(rt));
    Value wrapper = Value::object({{"kind", "group"}, {"children", Value::array({Value(root_id)})}});
    // The instance composites like a group over its content.
    Scope with_root = inner;
    const Value nodes_with_root = inner.nodes->with(root_id, root);
    with_root.nodes = &nodes_with_root;
    if (pass_through(node, opacity, op)) return draw_list(t, wrapper["children"], m, with_root, depth + 1);
    auto layer = make_layer(t.drawable());
    if (!layer) return draw_list(t, wrapper["children"], m, with_root, depth + 1);
    Target lt = layer->target();
    draw_list(lt, wrapper["children"], m, with_root, depth + 1);
    LayerStyle style = style_of(t, effects, m);
    style.alpha = opacity;
    style.op = op;
    composite(t, layer->image(), layer->at, style);
  }

  // ---- masks, opacity gradients, clipping runs, adjustments ----------------------------

  void draw_masked(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth) {
    const auto masks = effective_masks(node);
    double feather = 0;
    for (const auto& mk : masks) feather = std::max(feather, mk.feather);
    const double s = std::max(m.max_scale(), 0.001);
    IRect at = layer_bounds(t, node, m, scope);
    if (feather > 0) at = canvas::intersect({at.x - static_cast<int32_t>(std::ceil(feather * s * 3)), at.y - static_cast<int32_t>(std::ceil(feather * s * 3)),
                                             at.w + 2 * static_cast<int32_t>(std::ceil(feather * s * 3)), at.h + 2 * static_cast<int32_t>(std::ceil(feather * s * 3))},
                                            t.drawable());
    auto content = make_layer(at);
    if (!content) return;
    Target ct = content->target();
    const Value plain = node.with("opacity", 1).with("blend", "normal").without("mask").without("masks").without("opacityGradient");
    draw_node_styled(ct, plain, m, scope, depth);

    const size_t plane_size = static_cast<size_t>(int64_t{at.w} * at.h);
    std::vector<uint8_t> acc;
    const Matrix surface_m = surface_matrix_;
    for (size_t i = 0; i < masks.size(); ++i) {
      const Mask& mk = masks[i];
      auto layer = make_layer(at);
      if (!layer) return;
      canvas::Context& ctx = *layer->ctx;
      const Matrix mm = layer->target().base() * (mk.surface_space ? surface_m : m);
      if (mk.feather > 0) ctx.state().filters.push_back({canvas::Filter::Kind::Blur, mk.feather * s});
      ctx.set_transform(mm);
      ctx.state().fill = canvas::Paint::solid({1, 1, 1, 1});
      if (mk.geometry.is_object()) {
        trace(ctx, mk.geometry);
        ctx.fill(canvas::FillRule::EvenOdd);
      }
      if (!mk.asset_id.empty() && setup_.images) {
        if (auto image = setup_.images(mk.asset_id)) {
          double x = 0, y = 0, w = 0, h = 0;
          if (node["kind"].as_string() == "raster") {
            w = num(node["size"]["x"], 0);
            h = num(node["size"]["y"], 0);
          } else if (num(mk.rect["w"], 0) > 0 && num(mk.rect["h"], 0) > 0) {
            x = num(mk.rect["x"], 0), y = num(mk.rect["y"], 0), w = num(mk.rect["w"], 0), h = num(mk.rect["h"], 0);
          } else {
            const Box b = compute_local(node).box;
            x = b.x0, y = b.y0, w = b.width(), h = b.height();
          }
          ctx.state().smoothing = mm.max_scale() * w / std::max(1, image->width) < 2;
          ctx.draw_image(*image, 0, 0, image->width, image->height, x, y, w, h);
        }
      }
      // Luminance × alpha, inverted if asked, then density: m' = 1 - density × (1 - v).
      std::vector<uint8_t> plane(plane_size);
      for (size_t p = 0; p < plane_size; ++p) {
        const uint8_t* px = &layer->image().data[4 * p];
        // Premultiplied: alpha × luma / 255 is the luma of the premultiplied channels.
        const double c = (0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]) / 255.0;
        const double v = mk.invert ? 1 - c : c;
        const double mv = 1 - mk.density * (1 - v);
        plane[p] = static_cast<uint8_t>(std::lround(std::clamp(mv, 0.0, 1.0) * 255));
      }
      if (i == 0) {
        acc = std::move(plane);
        continue;
      }
      for (size_t p = 0; p < plane_size; ++p) {
        const uint32_t a = acc[p], b = plane[p];
        if (mk.combine == "add") acc[p] = static_cast<uint8_t>(std::min<uint32_t>(255, a + b));
        else if (mk.combine == "subtract") acc[p] = static_cast<uint8_t>((a * (255 - b) + 127) / 255);
        else acc[p] = static_cast<uint8_t>((a * b + 127) / 255);
      }
    }
    multiply_alpha(content->image(), at.x, at.y, acc, at, false);
    LayerStyle style;
    style.alpha = std::clamp(num(node["opacity"], 1), 0.0, 1.0);
    style.op = blend_op(node["blend"]);
    composite(t, content->image(), at, style);
  }

  void draw_opacity_gradient(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth) {
    const Value& g = node["opacityGradient"];
    IRect at = layer_bounds(t, node, m, scope);
    auto layer = make_layer(at);
    if (!layer) return;
    Target lt = layer->target();
    const Value plain = node.with("opacity", 1).with("blend", "normal").without("opacityGradient");
    draw_node_styled(lt, plain, m, scope, depth);
    const double fx = num(g["from"]["x"], 0), fy = num(g["from"]["y"], 0);
    const double tx = num(g["to"]["x"], 1), ty = num(g["to"]["y"], 0);
    canvas::Paint p = g["type"].as_string() == "linear"
                          ? canvas::Paint::linear(fx, fy, tx, ty)
                          : canvas::Paint::radial(fx, fy, 0, fx, fy, std::max(0.001, std::hypot(tx - fx, ty - fy)));
    std::vector<std::pair<double, double>> stops;
    for (const auto& s : g["stops"].items())
      stops.emplace_back(std::clamp(num(s["offset"], 0), 0.0, 1.0), std::clamp(num(s["opacity"], 1), 0.0, 1.0));
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [o, a] : stops) p.add_stop(o, {1, 1, 1, static_cast<float>(a)});
    canvas::Context& ctx = *layer->ctx;
    ctx.save();
    ctx.set_transform(lt.base() * m);
    ctx.state().fill = std::move(p);
    ctx.state().op = CompositeOp::DestinationIn;
    const double s = std::max(m.max_scale(), 1e-9);
    Box box = compute_local(node).box;
    if (!box.valid || node["kind"].as_string() == "group") {
      // A group's box is its children's: take the layer's rectangle back to local space.
      if (auto inv = m.inverse()) box = Box::of(at.x, at.y, at.w, at.h).mapped(to_affine(*inv));
    }
    const Box grown = box.grown(visual_extent(doc_, node, to_affine(m)) / s + 4);
    ctx.fill_rect(grown.x0, grown.y0, grown.width(), grown.height());
    ctx.restore();
    LayerStyle style;
    style.alpha = std::clamp(num(node["opacity"], 1), 0.0, 1.0);
    style.op = blend_op(node["blend"]);
    composite(t, layer->image(), at, style);
  }

  void draw_clip_run(Target& t, const Value& base, const std::vector<Value>& list, size_t from, size_t to,
                     const Matrix& parent, const Scope& scope, int depth) {
    const Matrix bm = parent * to_matrix(node_transform(base));
    IRect at = layer_bounds(t, base, bm, scope);
    if (at.empty()) return;
    // C: the base alone, without its effects.
    auto cov = make_layer(at);
    auto run = make_layer(at);
    if (!cov || !run) return;
    Target ct = cov->target();
    const Value bare = base.with("effects", Value::empty_array()).with("opacity", base["opacity"]).with("blend", "normal");
    draw_node_styled(ct, bare, bm, scope, depth);
    // L: the backdrop with the run composited on it.
    for (int32_t y = 0; y < at.h; ++y) {
      const int32_t sy = at.y + y - t.oy;
      if (sy < 0 || sy >= t.image->height) continue;
      for (int32_t x = 0; x < at.w; ++x) {
        const int32_t sx = at.x + x - t.ox;
        if (sx < 0 || sx >= t.image->width) continue;
        std::memcpy(run->image().row(y) + 4 * x, t.image->row(sy) + 4 * sx, 4);
      }
    }
    Target rt = run->target();
    for (size_t i = from; i < to; ++i)
      if (!is_hidden(list[i])) draw_node(rt, list[i], parent, scope, depth);
    // L keeps C's coverage; the target loses it and gains L.
    std::vector<uint8_t> plane(static_cast<size_t>(int64_t{at.w} * at.h));
    for (size_t p = 0; p < plane.size(); ++p) plane[p] = cov->image().data[4 * p + 3];
    multiply_alpha(run->image(), at.x, at.y, plane, at, false);
    canvas::Context& ctx = *t.ctx;
    const IRect clip = t.drawable();
    for (int32_t y = 0; y < at.h; ++y) {
      const int32_t dy = at.y + y;
      if (dy < clip.y || dy >= clip.y + clip.h) continue;
      for (int32_t x = 0; x < at.w; ++x) {
        const int32_t dx = at.x + x;
        if (dx < clip.x || dx >= clip.x + clip.w) continue;
        uint8_t* d = t.image->row(dy - t.oy) + 4 * (dx - t.ox);
        const uint32_t c = plane[static_cast<size_t>(int64_t{y} * at.w + x)];
        const uint8_t* l = run->image().row(y) + 4 * x;
        uint32_t cc = c;
        if (ctx.state().clip) {
          const uint8_t k = (*ctx.state().clip)[static_cast<size_t>(int64_t{dy - t.oy} * t.image->width + (dx - t.ox))];
          cc = (c * k + 127) / 255;
          // Outside the context's clip the target stays as it was.
          for (int ch = 0; ch < 4; ++ch) {
            const uint32_t kept = (d[ch] * (255 - cc) + 127) / 255;
            const uint32_t added = (l[ch] * k + 127) / 255;
            d[ch] = static_cast<uint8_t>(std::min<uint32_t>(255, kept + added));
          }
          continue;
        }
        for (int ch = 0; ch < 4; ++ch) {
          const uint32_t kept = (d[ch] * (255 - cc) + 127) / 255;
          d[ch] = static_cast<uint8_t>(std::min<uint32_t>(255, kept + l[ch]));
        }
      }
    }
  }

  void apply_adjustment(Target& t, const Value& node, const Matrix& m) {
    const Box box = compute_local(node).box.mapped(to_affine(m));
    const IRect at = canvas::intersect(to_irect(box), t.drawable());
    if (at.empty()) return;
    const double opacity = std::clamp(num(node["opacity"], 1), 0.0, 1.0);
    adjust_region(*t.image, {at.x - t.ox, at.y - t.oy, at.w, at.h}, node["effects"], m.max_scale(), opacity);
  }

  // ---- outline view ----------------------------------------------------------------------

  void draw_outline(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth) {
    const std::string& kind = node["kind"].as_string();
    if (kind == "group") return draw_list(t, node["children"], m, scope, depth + 1);
    if (kind == "reference") return draw_reference(t, node, m, scope, depth, 1, CompositeOp::SourceOver, nullptr);
    canvas::Context& ctx = *t.ctx;
    ctx.save();
    ctx.set_transform(t.base() * m);
    if (kind == "raster") {
      ctx.begin_path();
      ctx.rect(0, 0, num(node["size"]["x"], 0), num(node["size"]["y"], 0));
    } else {
      trace(ctx, kind == "text" ? node["frame"] : node["geometry"]);
    }
    const canvas::Path p = ctx.current_path();
    ctx.set_transform(Matrix{});
    ctx.state().stroke = canvas::Paint::solid({0.1f, 0.1f, 0.12f, 1});
    ctx.set_line_width(1);
    ctx.stroke_path(p);
    ctx.restore();
  }

  Matrix surface_matrix_;

 private:
  static constexpr int64_t kMaxNodeDraws = 200000;
  int64_t draws_ = 0;
  // Groups drawn on the current surface: in a whole tree each is drawn once.
  std::unordered_set<std::string> drawn_groups_;
  const Value& doc_;
  const PainterSetup& setup_;
  const SceneOptions& options_;
  Value nodes_;
  Scope root_scope_;
};

const Value* surface_by_id(const Value& doc, std::string_view id) {
  for (const auto& s : doc["surfaces"].items())
    if (s["id"].as_string() == id) return &s;
  return nullptr;
}

// The 16 × 16 checker tile: white with #d9d9d9 in the top-left and bottom-right squares.
std::shared_ptr<const canvas::Image> checker_tile() {
  static const std::shared_ptr<const canvas::Image> tile = [] {
    auto img = std::make_shared<canvas::Image>();
    img->width = img->height = 16;
    img->data.assign(16 * 16 * 4, 255);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        if ((x < 8) == (y < 8))
          for (int k = 0; k < 3; ++k) img->data[static_cast<size_t>((y * 16 + x) * 4 + k)] = 0xd9;
    return img;
  }();
  return tile;
}

// The shadow of a device rectangle `page` offset by `dy`: a Gaussian of standard deviation
// `sigma` (as the canvas blurs shadows), composited source-over where the context may draw.
void paint_rect_shadow(canvas::Context& ctx, const Box& page, double sigma, double dy, const canvas::Colour& colour) {
  canvas::Image& image = ctx.target();
  const double reach = 3 * sigma + 1;
  IRect band = canvas::intersect(to_irect(Box{page.x0 - reach, page.y0 + dy - reach, page.x1 + reach, page.y1 + dy + reach, true}),
                                 {0, 0, image.width, image.height});
  if (ctx.state().clip) band = canvas::intersect(band, ctx.state().clip_bounds);
  if (band.empty() || sigma <= 0) return;
  const double k = 1 / (sigma * std::sqrt(2.0));
  std::vector<float> gx(static_cast<size_t>(band.w)), gy(static_cast<size_t>(band.h));
  for (int32_t i = 0; i < band.w; ++i) {
    const double x = band.x + i + 0.5;
    gx[static_cast<size_t>(i)] = static_cast<float>(0.5 * (std::erf((x - page.x0) * k) - std::erf((x - page.x1) * k)));
  }
  for (int32_t j = 0; j < band.h; ++j) {
    const double y = band.y + j + 0.5;
    gy[static_cast<size_t>(j)] =
        static_cast<float>(0.5 * (std::erf((y - page.y0 - dy) * k) - std::erf((y - page.y1 - dy) * k)));
  }
  // Pixels wholly inside the page are covered by its background.
  const double ix0 = std::ceil(page.x0), iy0 = std::ceil(page.y0), ix1 = std::floor(page.x1), iy1 = std::floor(page.y1);
  const auto& clip = ctx.state().clip;
  for (int32_t j = 0; j < band.h; ++j) {
    const int32_t y = band.y + j;
    const bool row_inside = y >= iy0 && y + 1 <= iy1;
    uint8_t* row = image.row(y);
    for (int32_t i = 0; i < band.w; ++i) {
      const int32_t x = band.x + i;
      if (row_inside && x >= ix0 && x + 1 <= ix1) {
        i = static_cast<int32_t>(ix1) - band.x - 1;
        continue;
      }
      double a = colour.a * gx[static_cast<size_t>(i)] * gy[static_cast<size_t>(j)];
      if (clip) a *= (*clip)[static_cast<size_t>(int64_t{y} * image.width + x)] / 255.0;
      if (a <= 0) continue;
      uint8_t* p = row + 4 * x;
      const double src[3] = {colour.r * a * 255, colour.g * a * 255, colour.b * a * 255};
      for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(std::lround(std::min(255.0, src[ch] + p[ch] * (1 - a))));
      p[3] = static_cast<uint8_t>(std::lround(std::min(255.0, a * 255 + p[3] * (1 - a))));
    }
  }
}

void paint_background(canvas::Context& ctx, const Value& surface, const Matrix& m, double zoom, double dpr,
                      bool shadow, bool exporting, const Theme& theme, bool fill) {
  const double w = num(surface["frame"]["w"], 0), h = num(surface["frame"]["h"], 0);
  if (w <= 0 || h <= 0) return;
  ctx.save();
  ctx.set_transform(m);
  if (shadow) {
    // The shadow keeps its size on screen: canvas shadows ignore the transform, so its blur
    // and offset are device pixels, whatever the zoom.
    const auto c = css(theme.shadow);
    if (c && m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0) {
      // An upright page's shadow is a blurred rectangle, worked out along each axis; only
      // the band outside the page is painted (the opaque page covers the rest).
      const Box page = Box::of(m.e, m.f, w * m.a, h * m.d);
      paint_rect_shadow(ctx, page, 18 * dpr / 2, 6 * dpr, *c);
    } else if (c) {
      ctx.state().shadow_colour = *c;
      ctx.set_shadow_blur(18 * dpr);
      ctx.set_shadow_offset(0, 6 * dpr);
    }
  }
  const auto bg = document::normalise_hex6(surface["background"]);
  if (!fill) {
    // Only the shadow.
  } else if (bg) {
    ctx.state().fill = canvas::Paint::solid(*css(*bg));
    ctx.fill_rect(0, 0, w, h);
  } else if (!exporting) {
    // The checks keep their size on screen.
    const double k = zoom > 0 ? 1 / zoom : 1;
    ctx.state().fill = canvas::Paint::pattern(checker_tile(), canvas::Repetition::Repeat);
    ctx.transform({k, 0, 0, k, 0, 0});
    ctx.fill_rect(0, 0, w / k, h / k);
  }
  ctx.restore();
}

// The surface's name above its top-left corner, after a dot in its label colour; cut with an
// ellipsis to the page's width on screen, and left out when too little of it would show.
void draw_surface_label(canvas::Context& ctx, const Value& surface, const Matrix& sm, double dpr,
                        const PainterSetup& setup) {
  const auto origin = sm.apply({0, 0});
  const auto corner = sm.apply({num(surface["frame"]["w"], 0), 0});
  double room = std::hypot(corner.x - origin.x, corner.y - origin.y);
  double x = origin.x;
  const double baseline = origin.y - 6 * dpr;
  if (auto c = surface["label"].is_string() ? css(surface["label"].as_string()) : std::nullopt) {
    const double r = 3 * dpr;
    ctx.state().fill = canvas::Paint::solid(*c);
    ctx.begin_path();
    ctx.arc(x + r, baseline - 4 * dpr, r, 0, 6.283185307179586, false);
    ctx.fill(canvas::FillRule::NonZero);
    ctx.begin_path();
    x += 2 * r + 4 * dpr;
    room -= 2 * r + 4 * dpr;
  }
  std::string name = surface["name"].as_string();
  if (!setup.ui_font || name.empty()) return;
  ctx.set_font(setup.ui_font);
  ctx.state().font_size = 12 * dpr;
  const double min_width = 24 * dpr;
  if (room < min_width) return;
  if (ctx.measure_text(name).width > room) {
    // Whole characters come off the end until the rest and the ellipsis fit.
    auto cps = code_points(name);
    std::string cut;
    while (!cps.empty()) {
      cps.pop_back();
      cut.clear();
      for (char32_t cp : cps) append_utf8(cut, cp);
      cut += "\u2026";
      if (ctx.measure_text(cut).width <= room) break;
    }
    if (cps.empty() || ctx.measure_text(cut).width < min_width) return;
    name = cut;
  }
  if (auto c = css(setup.theme.label)) ctx.state().fill = canvas::Paint::solid(*c);
  ctx.fill_text(name, x, baseline);
}

// A print length in document units: millimetres and inches through the surface's dpi.
double print_length(const Value& print, double v) {
  const std::string& unit = print["unit"].as_string();
  const double dpi = num(print["dpi"], 96) > 0 ? num(print["dpi"], 96) : 96;
  if (unit == "mm") return v * dpi / 25.4;
  if (unit == "in") return v * dpi;
  return v;
}

// Guides, margins and the bleed edge: one-pixel lines whatever the zoom.
void draw_layout_aids(canvas::Context& ctx, const Value& surface, const Matrix& sm, double dpr,
                      const SceneOptions& opt, const Theme& theme) {
  const double w = num(surface["frame"]["w"], 0), h = num(surface["frame"]["h"], 0);
  auto stroke_box = [&](double x0, double y0, double x1, double y1, const std::string& colour) {
    if (!(x1 > x0 && y1 > y0)) return;
    ctx.save();
    ctx.set_transform(sm);
    ctx.begin_path();
    ctx.rect(x0, y0, x1 - x0, y1 - y0);
    const canvas::Path p = ctx.current_path();
    ctx.set_transform({});
    if (auto c = css(colour)) ctx.state().stroke = canvas::Paint::solid(*c);
    ctx.set_line_width(dpr);
    ctx.stroke_path(p);
    ctx.begin_path();
    ctx.restore();
  };
  const Value& print = surface["print"];
  if (print.is_object()) {
    const double bleed = print_length(print, num(print["bleed"], 0));
    if (bleed > 0 && std::isfinite(bleed)) stroke_box(-bleed, -bleed, w + bleed, h + bleed, theme.bleed);
  }
  if (!opt.show_guides) return;
  const Value& m = surface["margins"];
  if (m.is_object()) {
    const double top = num(m["top"], 0), bottom = num(m["bottom"], 0), left = num(m["left"], 0), right = num(m["right"], 0);
    if (top > 0 || bottom > 0 || left > 0 || right > 0) stroke_box(left, top, w - right, h - bottom, theme.margin);
  }
  for (const auto& g : surface["guides"].items()) {
    // {axis: "x", position} is a vertical line at x; {axis: "y", position} a horizontal one.
    const std::string& axis = g["axis"].as_string();
    const double pos = num(g["position"], NAN);
    if (!std::isfinite(pos) || (axis != "x" && axis != "y")) continue;
    ctx.save();
    ctx.set_transform(sm);
    ctx.begin_path();
    if (axis == "x") {
      ctx.move_to(pos, 0);
      ctx.line_to(pos, h);
    } else {
      ctx.move_to(0, pos);
      ctx.line_to(w, pos);
    }
    const canvas::Path p = ctx.current_path();
    ctx.set_transform({});
    if (auto c = css(theme.guide)) ctx.state().stroke = canvas::Paint::solid(*c);
    ctx.set_line_width(dpr);
    ctx.stroke_path(p);
    ctx.begin_path();
    ctx.restore();
  }
}

// The matrix a node is drawn under (its own transform not included): the device, its
// surface's offset and its ancestors' transforms. Nothing for a node on no surface.
std::optional<Matrix> parent_device_matrix(const Value& doc, const std::string& id, const Matrix& device,
                                           std::string* surface_id) {
  document::Affine m{1, 0, 0, 1, 0, 0};
  std::string cur = id;
  for (int guard = 0; guard < kMaxDepth; ++guard) {
    const auto parent = document::parent_of(doc, cur);
    if (!parent) return std::nullopt;
    if (parent->is_surface) {
      const Value* surface = document::find_surface(doc, parent->parent_id);
      if (!surface) return std::nullopt;
      if (surface_id) *surface_id = parent->parent_id;
      const Value& f = (*surface)["frame"];
      return device * Matrix{1, 0, 0, 1, num(f["x"], 0), num(f["y"], 0)} * to_matrix(m);
    }
    m = document::multiply(node_transform(doc["nodes"][parent->parent_id]), m);
    cur = parent->parent_id;
  }
  return std::nullopt;
}

// A node's box on the device: its ancestors' transforms from its surface down.
std::optional<Box> device_box(const Value& doc, const std::string& id, const Matrix& device) {
  const Value& node = doc["nodes"][id];
  if (!node.is_object()) return std::nullopt;
  const auto parent = parent_device_matrix(doc, id, device, nullptr);
  if (!parent) return std::nullopt;
  bool trusted = true;
  const Box b = node_box(doc, node, to_affine(*parent * to_matrix(node_transform(node))), trusted);
  if (!b.valid) return std::nullopt;
  return b;
}

void paint_scene(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup,
                 const std::optional<DeviceRect>& region) {
  canvas::Context ctx(target);
  if (region) {
    ctx.begin_path();
    ctx.rect(region->x, region->y, region->w, region->h);
    ctx.clip();
    ctx.begin_path();
  }
  const Viewport& vp = packet.viewport;
  const auto& m = vp.transform;
  const double zoom = std::hypot(m[0], m[1]);
  if (!packet.scene) return;
  const Scene& scene = *packet.scene;
  const SceneOptions& opt = scene.options;
  const Value& doc = scene.document;
  const Matrix device = Matrix{vp.dpr, 0, 0, vp.dpr, 0, 0} * to_matrix(m);
  // Pasteboard (or the presentation background).
  {
    ctx.save();
    ctx.set_transform({});
    const std::string pb = opt.presentation ? setup.theme.presentation : opt.pasteboard.value_or(setup.theme.pasteboard);
    if (!opt.export_view) {
      if (auto c = css(pb)) {
        // Cleared, then filled over: the same pixels as a copy, without a layer. An opaque
        // colour covers everything anyway.
        if (c->a < 1) ctx.clear_rect(0, 0, target.width, target.height);
        ctx.state().fill = canvas::Paint::solid(*c);
        ctx.fill_rect(0, 0, target.width, target.height);
      }
    }
    ctx.restore();
  }
  Painter painter(doc, setup, opt);
  painter.dpr_ = vp.dpr;
  Target t{&target, &ctx, 0, 0};
  // Dragged nodes: where they are drawn from, and the surfaces that hold them (drawn directly
  // while the drag lasts).
  struct Ghost {
    Value node;
    Matrix parent;
  };
  std::vector<Ghost> ghosts;
  std::unordered_set<std::string> ghost_surfaces;
  if (opt.drag_ghost) {
    for (const auto& gid : opt.drag_ghost->ids) {
      std::string sid;
      const Value& node = doc["nodes"][gid];
      if (!node.is_object() || is_hidden(node)) continue;
      if (auto pm = parent_device_matrix(doc, gid, device, &sid)) {
        ghosts.push_back({node, *pm});
        ghost_surfaces.insert(sid);
      }
    }
  }
  for (const auto& id : scene.visible_surface_ids) {
    const Value* surface = surface_by_id(doc, id);
    if (!surface) continue;
    const double fx = num((*surface)["frame"]["x"], 0), fy = num((*surface)["frame"]["y"], 0);
    const double fw = num((*surface)["frame"]["w"], 0), fh = num((*surface)["frame"]["h"], 0);
    const Matrix sm = device * Matrix{1, 0, 0, 1, fx, fy};
    const bool shadow = opt.chrome && !opt.presentation;
    painter.surface_matrix_ = sm;
    const bool may_cache = opt.chrome && !opt.outline && !opt.presentation && opt.live_paint.is_null() &&
                           !ghost_surfaces.count(id);
    // A page bitmap holds the page's background and carries its own clip to the page: it is
    // laid over the shadow as it is.
    if (!opt.transparent && shadow && may_cache)
      paint_background(ctx, *surface, sm, zoom, vp.dpr, true, opt.export_view, setup.theme, false);
    if (!may_cache || !painter.draw_cached_surface(t, *surface, sm, opt.refine_vector_cache, region)) {
      if (!opt.transparent)
        paint_background(ctx, *surface, sm, zoom, vp.dpr, shadow && !may_cache, opt.export_view, setup.theme);
      ctx.save();
      ctx.set_transform(sm);
      ctx.begin_path();
      ctx.rect(0, 0, fw, fh);
      ctx.clip();
      ctx.begin_path();
      painter.draw_surface_content(t, *surface, sm);
      ctx.restore();
    }
    // Soft proofing belongs to colour management: it sees each surface as drawn, before its
    // chrome.
    if (opt.proof.is_object() && setup.proof_surface) {
      ctx.save();
      setup.proof_surface(ctx, *surface, sm, opt.proof);
      ctx.restore();
    }
    if (opt.chrome && !opt.presentation) {
      // A one-pixel hairline border, whatever the zoom.
      ctx.save();
      ctx.set_transform(sm);
      ctx.begin_path();
      ctx.rect(0, 0, fw, fh);
      const canvas::Path p = ctx.current_path();
      ctx.set_transform({});
      if (auto c = css(setup.theme.hairline)) ctx.state().stroke = canvas::Paint::solid(*c);
      ctx.set_line_width(1);
      ctx.stroke_path(p);
      draw_surface_label(ctx, *surface, sm, vp.dpr, setup);
      if (opt.show_guides || opt.bleed_preview) draw_layout_aids(ctx, *surface, sm, vp.dpr, opt, setup.theme);
      ctx.restore();
    }
  }
  if (opt.proof.is_object() && setup.proof_all) {
    ctx.save();
    setup.proof_all(ctx, opt.proof);
    ctx.restore();
  }
  for (const auto& g : ghosts) painter.draw_ghost(t, g.node, g.parent, opt.drag_ghost->alpha);
  if (opt.chrome && !opt.presentation && !opt.outline) {
    for (const auto& id : scene.visible_surface_ids) {
      if (const Value* surface = surface_by_id(doc, id))
        painter.draw_frame_outlines(ctx, (*surface)["children"],
                                    device * Matrix{1, 0, 0, 1, num((*surface)["frame"]["x"], 0), num((*surface)["frame"]["y"], 0)}, 0);
    }
  }
  if (opt.chrome && !opt.presentation) {
    // Isolation: everything outside the isolated node is darkened.
    if (opt.isolation) {
      const auto box = device_box(doc, opt.isolation->node_id, device);
      if (box) {
        ctx.save();
        ctx.set_transform({});
        ctx.begin_path();
        ctx.rect(0, 0, target.width, target.height);
        ctx.rect(box->x0, box->y0, box->width(), box->height());
        ctx.state().fill = canvas::Paint::solid({20 / 255.f, 20 / 255.f, 24 / 255.f, 0.55f});
        ctx.fill(canvas::FillRule::EvenOdd);
        ctx.restore();
      }
    }
    // Selection: a 1.5-pixel accent outline around each selected node, a 2-pixel box around
    // the union of two or more, and the eight handles of a single unlocked node.
    const auto accent = css(setup.theme.accent);
    Box all;
    int count = 0;
    const Value* single = nullptr;
    for (const auto& sid : opt.selection) {
      const Value& node = doc["nodes"][sid];
      if (!node.is_object() || is_hidden(node) || !accent) continue;
      const auto b = device_box(doc, sid, device);
      if (!b) continue;
      ctx.save();
      ctx.set_transform({});
      ctx.state().stroke = canvas::Paint::solid(*accent);
      ctx.set_line_width(1.5 * vp.dpr);
      ctx.stroke_rect(b->x0, b->y0, b->width(), b->height());
      ctx.restore();
      all.add(*b);
      ++count;
      single = &node;
    }
    if (count >= 2) {
      ctx.save();
      ctx.set_transform({});
      ctx.state().stroke = canvas::Paint::solid(*accent);
      ctx.set_line_width(2 * vp.dpr);
      ctx.stroke_rect(all.x0, all.y0, all.width(), all.height());
      ctx.restore();
    } else if (count == 1 && !(*single)["locked"].is_true() && all.width() >= zoom * vp.dpr && all.height() >= zoom * vp.dpr) {
      const double hs = 7 * vp.dpr;
      const double xs[3] = {all.x0, (all.x0 + all.x1) / 2, all.x1}, ys[3] = {all.y0, (all.y0 + all.y1) / 2, all.y1};
      ctx.save();
      ctx.set_transform({});
      ctx.set_line_width(vp.dpr);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          if (i == 1 && j == 1) continue;
          ctx.state().fill = canvas::Paint::solid({1, 1, 1, 1});
          ctx.fill_rect(xs[i] - hs / 2, ys[j] - hs / 2, hs, hs);
          ctx.state().stroke = canvas::Paint::solid(*accent);
          ctx.stroke_rect(xs[i] - hs / 2, ys[j] - hs / 2, hs, hs);
        }
      ctx.restore();
    }
  }
}

}  // namespace

canvas::CompositeOp blend_op(const Value& blend) {
  std::string name = blend.as_string();
  std::replace(name.begin(), name.end(), ' ', '-');
  if (name == "normal" || !document::is_blend_mode(name)) return CompositeOp::SourceOver;
  return canvas::parse_composite_op(name).value_or(CompositeOp::SourceOver);
}

void paint_packet(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup) {
  paint_scene(target, packet, setup, std::nullopt);
}

void paint_packet_region(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup,
                         const DeviceRect& clip) {
  paint_scene(target, packet, setup, clip);
}

SurfaceRender draw_surface_image(const Value& doc, const Value& surface, double scale, double w, double h,
                                 bool transparent, const PainterSetup& setup);

SurfaceRender render_surface(const Value& doc, std::string_view wanted, double scale, bool transparent,
                             const PainterSetup& setup) {
  SurfaceRender out;
  const Value* surface = nullptr;
  for (const auto& s : doc["surfaces"].items()) {
    if (wanted.empty() || s["id"].as_string() == wanted) {
      surface = &s;
      break;
    }
  }
  if (!surface)
    for (const auto& s : doc["surfaces"].items())
      if (s["name"].as_string() == wanted) {
        surface = &s;
        break;
      }
  if (!surface) {
    out.error = wanted.empty() ? "The document has no surface to render."
                               : "The document has no surface with the id or name \u201c" + std::string(wanted) + "\u201d.";
    return out;
  }
  if (!(scale > 0) || !std::isfinite(scale)) {
    out.error = "The scale must be a positive number.";
    return out;
  }
  const double w = std::round(num((*surface)["frame"]["w"], 0) * scale);
  const double h = std::round(num((*surface)["frame"]["h"], 0) * scale);
  if (!(w >= 1) || !(h >= 1)) {
    out.error = "The surface is empty at this scale.";
    return out;
  }
  return draw_surface_image(doc, *surface, scale, w, h, transparent, setup);
}

SurfaceRender draw_surface_image(const Value& doc, const Value& surface_record, double scale, double w, double h,
                                 bool transparent, const PainterSetup& setup) {
  SurfaceRender out;
  const Value* surface = &surface_record;
  const double fx = num((*surface)["frame"]["x"], 0), fy = num((*surface)["frame"]["y"], 0);
  auto made = canvas::create_image(static_cast<int64_t>(std::min(w, 1e9)), static_cast<int64_t>(std::min(h, 1e9)));
  if (!made.ok) {
    out.error = made.error;
    return out;
  }
  out.image = std::move(made.image);
  RenderPacket packet;
  packet.viewport = {w, h, 1, {scale, 0, 0, scale, -fx * scale, -fy * scale}};
  Scene scene;
  scene.document = doc;
  scene.visible_surface_ids = {(*surface)["id"].as_string()};
  scene.options.chrome = false;
  scene.options.export_view = true;
  scene.options.transparent = transparent;
  packet.scene = std::move(scene);
  paint_scene(out.image, packet, setup, std::nullopt);
  out.ok = true;
  return out;
}

std::vector<Value> thumbnail_refs(const Value& doc, const Value& surface) {
  std::vector<Value> refs{surface};
  for (const char* shared : {"swatches", "variables", "characterStyles", "paragraphStyles", "objectStyles", "brushes",
                             "assets", "fonts", "stories", "components"})
    refs.push_back(doc[shared]);
  const Value& nodes = doc["nodes"];
  std::unordered_set<std::string> seen;
  std::vector<Value> stack;
  auto push_list = [&](const Value& ids) {
    for (const auto& id : ids.items()) stack.push_back(id);
  };
  push_list(surface["children"]);
  const std::string& master = surface["masterId"].as_string();
  if (!master.empty())
    for (const auto& s : doc["surfaces"].items())
      if (s["id"].as_string() == master) {
        refs.push_back(s);
        push_list(s["children"]);
      }
  while (!stack.empty()) {
    const std::string id = stack.back().as_string();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    const Value& n = nodes[id];
    if (!n.is_object()) continue;
    refs.push_back(n);
    push_list(n["children"]);
  }
  return refs;
}

SurfaceRender render_thumbnail(const Value& doc, std::string_view surface_id, double max_w, double max_h,
                               const PainterSetup& setup) {
  SurfaceRender out;
  const Value* surface = nullptr;
  for (const auto& s : doc["surfaces"].items())
    if (s["id"].as_string() == surface_id) surface = &s;
  const double fw = surface ? num((*surface)["frame"]["w"], 0) : 0, fh = surface ? num((*surface)["frame"]["h"], 0) : 0;
  if (!surface || !(fw > 0) || !(fh > 0) || !(max_w > 0) || !(max_h > 0) || !std::isfinite(max_w) || !std::isfinite(max_h)) {
    out.error = "There is no thumbnail for this surface.";
    return out;
  }
  const double scale = std::min(max_w / fw, max_h / fh);
  const double w = std::max(1.0, std::round(fw * scale)), h = std::max(1.0, std::round(fh * scale));
  return draw_surface_image(doc, *surface, scale, w, h, false, setup);
}

GroupLayer* RenderCaches::group_layer(const std::string& key) {
  auto it = groups_.find(key);
  if (it == groups_.end()) return nullptr;
  it->second.used = ++clock_;
  return &it->second;
}

void RenderCaches::keep_group_layer(const std::string& key, GroupLayer entry) {
  entry.used = ++clock_;
  groups_[key] = std::move(entry);
  auto total = [&] {
    int64_t n = 0;
    for (const auto& [k, e] : groups_) n += int64_t{e.image.width} * e.image.height;
    return n;
  };
  while (groups_.size() > 1 && (groups_.size() > kGroupEntries || total() > kGroupPixels)) {
    auto oldest = groups_.end();
    for (auto it = groups_.begin(); it != groups_.end(); ++it)
      if (it->first != key && (oldest == groups_.end() || it->second.used < oldest->second.used)) oldest = it;
    if (oldest == groups_.end()) break;
    groups_.erase(oldest);
  }
}

const canvas::Image* RenderCaches::thumbnail(const std::string& key, const std::vector<Value>& refs) {
  auto it = thumbnails_.find(key);
  if (it == thumbnails_.end() || it->second.refs.size() != refs.size()) return nullptr;
  for (size_t i = 0; i < refs.size(); ++i)
    if (!refs[i].same(it->second.refs[i])) return nullptr;
  it->second.used = ++clock_;
  return &it->second.image;
}

void RenderCaches::keep_thumbnail(const std::string& key, std::vector<Value> refs, canvas::Image image,
                                  size_t surface_count) {
  Thumbnail& t = thumbnails_[key];
  t.refs = std::move(refs);
  t.image = std::move(image);
  t.used = ++clock_;
  const size_t limit = std::max<size_t>(100, 2 * surface_count + 8);
  while (thumbnails_.size() > limit) {
    auto oldest = thumbnails_.begin();
    for (auto it = thumbnails_.begin(); it != thumbnails_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    thumbnails_.erase(oldest);
  }
}

}  // namespace zarv::render
