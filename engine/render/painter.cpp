// The painter's frame: the order in which a packet is drawn (pasteboard, each surface with its
// background, content, proof and chrome, the proof of the whole, drag ghosts, overlays), and
// the entry points built on it: stage frames, exports and thumbnails.
#include "render/painter.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "document/tree.h"
#include "render/chrome_p.h"
#include "render/content_p.h"
#include "render/tiles.h"

namespace zarv::render {

using canvas::CompositeOp;

// Walks up from the node through its parents, putting each ancestor's transform to the left of
// `m`, until a parent is a surface; the result is device × the surface's frame offset × `m`. For
// example, a node in a group moved by (10, 0), on a surface at (100, 50), gets device ×
// translate(100, 50) × translate(10, 0).
std::optional<Matrix> parent_device_matrix(const Value& doc, const std::string& id, const Matrix& device,
                                           std::string* surface_id) {
  Matrix m{1, 0, 0, 1, 0, 0};
  std::string cur = id;
  // The guard stops the walk after kMaxDepth steps, so a cycle of parents yields nothing instead
  // of looping.
  for (int guard = 0; guard < kMaxDepth; ++guard) {
    const auto parent = document::parent_of(doc, cur);
    // A node whose chain of parents ends without reaching a surface has no matrix.
    if (!parent) return std::nullopt;
    if (parent->is_surface) {
      const Value* surface = document::find_surface(doc, parent->parent_id);
      if (!surface) return std::nullopt;
      if (surface_id) *surface_id = parent->parent_id;
      const Value& f = (*surface)["frame"];
      return device * Matrix{1, 0, 0, 1, num(f["x"], 0), num(f["y"], 0)} * m;
    }
    m = node_transform(doc["nodes"][parent->parent_id]) * m;
    cur = parent->parent_id;
  }
  return std::nullopt;
}

std::optional<Box> device_box(const Value& doc, const std::string& id, const Matrix& device) {
  const Value& node = doc["nodes"][id];
  if (!node.is_object()) return std::nullopt;
  const auto parent = parent_device_matrix(doc, id, device, nullptr);
  if (!parent) return std::nullopt;
  bool trusted = true;
  // The node's own transform goes after its parents' device matrix, so the box is in device
  // pixels.
  const Box b = node_box(doc, node, *parent * node_transform(node), trusted);
  if (!b.valid) return std::nullopt;
  return b;
}

namespace {

// Dragged nodes: where they are drawn from, and the surfaces that hold them (drawn directly
// while the drag lasts).
struct DragGhosts {
  struct Ghost {
    Value node;
    Matrix parent;
  };
  std::vector<Ghost> ghosts;
  std::unordered_set<std::string> surfaces;
};

DragGhosts find_ghosts(const ChromeFrame& f) {
  DragGhosts out;
  const auto& drag = f.options().drag_ghost;
  if (!drag) return out;
  for (const auto& gid : drag->ids) {
    std::string sid;
    const Value& node = f.doc()["nodes"][gid];
    // Missing or hidden nodes, and nodes that are not on any surface, are passed over.
    if (!node.is_object() || is_hidden(node)) continue;
    if (auto pm = parent_device_matrix(f.doc(), gid, f.device, &sid)) {
      out.ghosts.push_back({node, *pm});
      // The holding surface is recorded so that draw_surface draws it directly, not from a bitmap,
      // while the drag lasts.
      out.surfaces.insert(sid);
    }
  }
  return out;
}

// A surface's content drawn straight onto the frame, over its background, clipped to the page.
void draw_surface_directly(const ChromeFrame& f, ContentPainter& painter, Target& t, const Value& surface,
                           const Matrix& sm, bool shadow) {
  canvas::Context& ctx = f.ctx;
  const SceneOptions& opt = f.options();
  if (!opt.transparent)
    paint_background(ctx, surface, sm, f.zoom, f.dpr, shadow, opt.export_view, f.theme());
  ctx.save();
  ctx.set_transform(sm);
  ctx.begin_path();
  ctx.rect(0, 0, num(surface["frame"]["w"], 0), num(surface["frame"]["h"], 0));
  // The frame rectangle becomes the clip in surface space, and the path is then emptied so the
  // rectangle is not carried into the content's first drawing.
  ctx.clip();
  ctx.begin_path();
  painter.draw_surface_content(t, surface, sm);
  ctx.restore();
}

// One surface: its shadow and background, its content (from its bitmap where it may be
// cached), its soft proof and its chrome.
void draw_surface(const ChromeFrame& f, ContentPainter& painter, Target& t, const Value& surface, bool dragged_from,
                  const std::optional<IRect>& region) {
  canvas::Context& ctx = f.ctx;
  const SceneOptions& opt = f.options();
  const Matrix sm = f.surface_matrix(surface);
  const bool shadow = f.editing();
  painter.set_surface_matrix(sm);
  // Bitmaps are used only with chrome on, and with no outline view, presentation, live paint, or
  // drag started from this surface.
  const bool may_cache = opt.chrome && !opt.outline && !opt.presentation && opt.live_paint.is_null() && !dragged_from;
  // A page bitmap holds the page's background and carries its own clip to the page: it is
  // laid over the shadow as it is.
  if (!opt.transparent && shadow && may_cache)
    paint_background(ctx, surface, sm, f.zoom, f.dpr, true, opt.export_view, f.theme(), false);
  // When may_cache holds, the shadow was already drawn above and the direct path gets `shadow`
  // false, so a surface that then turns out not cacheable still gets one shadow, not two.
  if (!may_cache || !painter.draw_cached_surface(t, surface, sm, opt.refine_vector_cache, region))
    draw_surface_directly(f, painter, t, surface, sm, shadow && !may_cache);
  // Soft proofing belongs to colour management: it sees each surface as drawn, before its
  // chrome.
  if (opt.proof.is_object() && f.setup.proof_surface) {
    ctx.save();
    f.setup.proof_surface(ctx, surface, sm, opt.proof);
    ctx.restore();
  }
  if (f.editing()) draw_surface_chrome(f, surface, sm);
}

// Which parts of the frame paint_scene draws.
enum Parts { kContent = 1, kOverlays = 2, kAll = 3 };

void paint_scene(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup,
                 const std::optional<IRect>& region, int parts = kAll, const std::optional<IRect>& band = std::nullopt) {
  canvas::Context ctx(target);
  // A band's context writes nothing outside its band, so parallel bands never touch each other's
  // pixels.
  if (band) ctx.limit_writes(*band);
  // The region clip is set before anything is drawn, pasteboard included, and the path is emptied
  // so the rectangle is not filled by the first drawing.
  if (region) {
    ctx.begin_path();
    ctx.rect(region->x, region->y, region->w, region->h);
    ctx.clip();
    ctx.begin_path();
  }
  // With no scene, nothing is drawn and the target keeps its pixels.
  if (!packet.scene) return;
  const Scene& scene = *packet.scene;
  const ChromeFrame frame(ctx, scene, setup, packet.viewport);
  // An overlays-only pass skips the pasteboard, surfaces, proof and ghosts.
  if (!(parts & kContent)) {
    draw_overlays(frame);
    return;
  }
  draw_pasteboard(frame);
  // One painter per call, so its drawn groups and draw count last only for this frame or band.
  ContentPainter painter(scene.document, setup, scene.options, frame.dpr);
  if (band) painter.set_cull(*band);
  Target t{&target, &ctx, 0, 0};
  const DragGhosts drag = find_ghosts(frame);
  // Each surface is told whether a drag started on it, which keeps that surface out of its bitmap.
  for (const auto& id : scene.visible_surface_ids)
    if (const Value* surface = surface_by_id(scene.document, id))
      draw_surface(frame, painter, t, *surface, drag.surfaces.count(id) > 0, region);
  if (scene.options.proof.is_object() && setup.proof_all) {
    ctx.save();
    setup.proof_all(ctx, scene.options.proof);
    ctx.restore();
  }
  // Ghosts go over every surface and the whole-document proof, and under the overlays.
  for (const auto& g : drag.ghosts) painter.draw_ghost(t, g.node, g.parent, scene.options.drag_ghost->alpha);
  if (parts & kOverlays) draw_overlays(frame);
}

// A whole frame with no stage caches (exports, thumbnails): in bands on the drawing pool when
// it is large and its content draws the same in bands, each band's context writing only its
// rows, with a painter of its own; the image resolver is shared behind a lock.
void paint_in_bands(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup) {
  // That is 262 144 pixels, 512 × 512 for example; smaller images are drawn in one pass.
  constexpr int64_t kBandsFrom = int64_t{256} * 1024;
  const int threads = render_threads();
  // One pass is used instead with a single thread, stage caches, a small image, no scene, an
  // active per-surface proof, or a document that does not draw the same in bands.
  if (threads <= 1 || setup.caches || int64_t{target.width} * target.height < kBandsFrom || !packet.scene ||
      (setup.proof_surface && packet.scene->options.proof.is_object()) || !draws_in_bands(packet.scene->document)) {
    paint_scene(target, packet, setup, std::nullopt);
    return;
  }
  PainterSetup band_setup = setup;
  if (setup.images) {
    // Every band's copy of the resolver shares this lock, so only one band calls the original at a
    // time.
    auto lock = std::make_shared<std::mutex>();
    band_setup.images = [lock, images = setup.images](const std::string& id) {
      std::lock_guard<std::mutex> held(*lock);
      return images(id);
    };
  }
  // Band height is the image height divided by twice the thread count, plus one, and at least 32
  // rows: 2000 rows on 4 threads give bands of 251 rows.
  const auto bands = bands_of({0, 0, target.width, target.height}, std::max<int32_t>(32, target.height / (threads * 2) + 1));
  run_parallel(static_cast<int>(bands.size()),
               [&](int i) { paint_scene(target, packet, band_setup, std::nullopt, kAll, bands[static_cast<size_t>(i)]); });
}

// The surface as exports draw it, into a new w × h image at `scale`.
Result<canvas::Image> draw_surface_image(const Value& doc, const Value& surface, double scale, double w, double h,
                                         bool transparent, const PainterSetup& setup) {
  const double fx = num(surface["frame"]["x"], 0), fy = num(surface["frame"]["y"], 0);
  // Sides are capped at 1e9 before the conversion to integers, and a failure from create_image is
  // returned as it is.
  auto made = canvas::create_image(static_cast<int64_t>(std::min(w, 1e9)), static_cast<int64_t>(std::min(h, 1e9)));
  if (!made.ok) return made;
  RenderPacket packet;
  // World units are scaled by `scale` and shifted by the frame's scaled origin, so the surface's
  // top-left lands on pixel (0, 0): a frame at x = 100 with scale 2 is shifted by −200.
  packet.viewport = {w, h, 1, {scale, 0, 0, scale, -fx * scale, -fy * scale}};
  Scene scene;
  scene.document = doc;
  scene.visible_surface_ids = {surface["id"].as_string()};
  scene.options.chrome = false;
  scene.options.export_view = true;
  scene.options.transparent = transparent;
  packet.scene = std::move(scene);
  paint_in_bands(made.value, packet, setup);
  return made;
}

}  // namespace

canvas::CompositeOp blend_op(const Value& blend) {
  std::string name = blend.as_string();
  // Names with spaces take the hyphenated form, so "color dodge" becomes "color-dodge".
  std::replace(name.begin(), name.end(), ' ', '-');
  // Normal, names that are not document blend modes, and names the canvas cannot parse all draw as
  // source-over.
  if (name == "normal" || !document::is_blend_mode(name)) return CompositeOp::SourceOver;
  return canvas::parse_composite_op(name).value_or(CompositeOp::SourceOver);
}

void paint_packet(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup) {
  paint_scene(target, packet, setup, std::nullopt);
}

void paint_packet_region(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup,
                         const IRect& clip) {
  paint_scene(target, packet, setup, clip);
}

void paint_packet_content(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup,
                          const std::optional<IRect>& clip) {
  paint_scene(target, packet, setup, clip, kContent);
}

void paint_packet_overlays(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup,
                           const std::optional<IRect>& clip) {
  paint_scene(target, packet, setup, clip, kOverlays);
}

IRect packet_overlays_extent(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup) {
  if (!packet.scene) return {};
  canvas::Context ctx(target);
  return overlays_extent(ChromeFrame(ctx, *packet.scene, setup, packet.viewport));
}

Result<canvas::Image> render_surface(const Value& doc, std::string_view wanted, double scale, bool transparent,
                                     const PainterSetup& setup) {
  using Made = Result<canvas::Image>;
  const Value* surface = document::find_surface_named(doc, wanted);
  if (!surface)
    return Made::failure(wanted.empty() ? "The document has no surface to render."
                                        : "The document has no surface with the id or name \u201c" + std::string(wanted) +
                                              "\u201d.");
  // The negated test also refuses NaN, which fails every comparison.
  if (!(scale > 0) || !std::isfinite(scale)) return Made::failure("The scale must be a positive number.");
  const double w = std::round(num((*surface)["frame"]["w"], 0) * scale);
  const double h = std::round(num((*surface)["frame"]["h"], 0) * scale);
  // Each side must round to at least one pixel: a 100-wide frame at scale 0.004 rounds to 0 and is
  // refused.
  if (!(w >= 1) || !(h >= 1)) return Made::failure("The surface is empty at this scale.");
  return draw_surface_image(doc, *surface, scale, w, h, transparent, setup);
}

std::vector<Value> thumbnail_refs(const Value& doc, const Value& surface) {
  // Collects everything the thumbnail depends on: the surface, the document's shared tables, its
  // master surface, and every node reachable from either through children.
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
  // Every surface carrying the master's id is added, together with its children.
  if (!master.empty())
    for (const auto& s : doc["surfaces"].items())
      if (s["id"].as_string() == master) {
        refs.push_back(s);
        push_list(s["children"]);
      }
  while (!stack.empty()) {
    const std::string id = stack.back().as_string();
    stack.pop_back();
    // Each node is taken once, so a subtree listed under several parents, or a cycle, is not
    // walked again.
    if (!seen.insert(id).second) continue;
    const Value& n = nodes[id];
    if (!n.is_object()) continue;
    refs.push_back(n);
    push_list(n["children"]);
  }
  return refs;
}

Result<canvas::Image> render_thumbnail(const Value& doc, std::string_view surface_id, double max_w, double max_h,
                                       const PainterSetup& setup) {
  const Value* surface = nullptr;
  // There is no break, so when ids repeat the last matching surface is used.
  for (const auto& s : doc["surfaces"].items())
    if (s["id"].as_string() == surface_id) surface = &s;
  const double fw = surface ? num((*surface)["frame"]["w"], 0) : 0, fh = surface ? num((*surface)["frame"]["h"], 0) : 0;
  if (!surface || !(fw > 0) || !(fh > 0) || !(max_w > 0) || !(max_h > 0) || !std::isfinite(max_w) || !std::isfinite(max_h))
    return Result<canvas::Image>::failure("There is no thumbnail for this surface.");
  // This is the largest scale that fits both limits while keeping the aspect ratio: an 800 × 600
  // surface in 200 × 200 takes min(0.25, 0.333) = 0.25 and becomes 200 × 150.
  const double scale = std::min(max_w / fw, max_h / fh);
  // A very thin surface still gets at least one pixel on each side.
  const double w = std::max(1.0, std::round(fw * scale)), h = std::max(1.0, std::round(fh * scale));
  return draw_surface_image(doc, *surface, scale, w, h, false, setup);
}

}  // namespace zarv::render
