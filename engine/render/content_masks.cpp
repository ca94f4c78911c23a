// The content painter's per-pixel work: layer masks, opacity gradients, clipping runs
// (nodes clipped to the node below them) and adjustment layers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/adjust.h"
#include "render/content_p.h"

namespace zarv::render {

using canvas::CompositeOp;

namespace {

// A drawn mask as an alpha plane: luminance × alpha, inverted if asked, then density:
// m' = 1 - density × (1 - v).
std::vector<uint8_t> mask_plane(const canvas::Image& drawn, const Mask& mk, size_t plane_size) {
  // The plane indexes the layer's pixels row-major over the layer rectangle. With density 0.5, an
  // opaque white pixel gives 1 and becomes 255, while a clear pixel gives 0.5 and becomes 128.
  // Density 0 makes every pixel 255.
  std::vector<uint8_t> plane(plane_size);
  for (size_t p = 0; p < plane_size; ++p) {
    const uint8_t* px = &drawn.data[4 * p];
    // Premultiplied: alpha × luma / 255 is the luma of the premultiplied channels.
    const double c = (0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]) / 255.0;
    const double v = mk.invert ? 1 - c : c;
    const double mv = 1 - mk.density * (1 - v);
    plane[p] = static_cast<uint8_t>(std::lround(std::clamp(mv, 0.0, 1.0) * 255));
  }
  return plane;
}

// Combines the next mask's plane into those before it.
void combine_planes(std::vector<uint8_t>& acc, const std::vector<uint8_t>& plane, const std::string& combine) {
  // "add" saturates, "subtract" keeps a × (1 − b), and anything else multiplies. With a=200 and
  // b=100: add gives 255, subtract gives 122, and the default gives 78.
  for (size_t p = 0; p < acc.size(); ++p) {
    const uint32_t a = acc[p], b = plane[p];
    if (combine == "add") acc[p] = static_cast<uint8_t>(std::min<uint32_t>(255, a + b));
    else if (combine == "subtract") acc[p] = static_cast<uint8_t>((a * (255 - b) + 127) / 255);
    else acc[p] = static_cast<uint8_t>((a * b + 127) / 255);
  }
}

// The backdrop under device rectangle `at` copied into `run` (pixels outside the target stay
// clear).
void copy_backdrop(const Target& t, IRect at, canvas::Image& run) {
  // The device rectangle is mapped into the target image through its ox/oy offset. Rows and
  // columns outside the image are skipped.
  for (int32_t y = 0; y < at.h; ++y) {
    const int32_t sy = at.y + y - t.oy;
    if (sy < 0 || sy >= t.image->height) continue;
    for (int32_t x = 0; x < at.w; ++x) {
      const int32_t sx = at.x + x - t.ox;
      if (sx < 0 || sx >= t.image->width) continue;
      std::memcpy(run.row(y) + 4 * x, t.image->row(sy) + 4 * sx, 4);
    }
  }
}

// The target loses the base's coverage `plane` over `at` and gains the run, within the
// context's clip.
void lay_run_over(Target& t, IRect at, const std::vector<uint8_t>& plane, const canvas::Image& run) {
  // The run was already multiplied by the plane, so each pixel becomes d × (1 − c) + run, with the
  // sum clamped to 255.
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
      const uint8_t* l = run.row(y) + 4 * x;
      uint32_t cc = c;
      // With a clip mask k, both the lost coverage and the added run are scaled by k, so where k
      // is 0 the target is untouched.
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

}  // namespace

// One mask drawn white on clear under `mm`: its geometry, its image, or both; feathered by a
// blur of its feather at device scale `s`.
void ContentPainter::draw_mask(canvas::Context& ctx, const Mask& mk, const Value& node, const Matrix& mm, double s) {
  // The feather is a blur of feather × s device pixels on the mask layer's own context.
  if (mk.feather > 0) ctx.state().filters.push_back({canvas::Filter::Kind::Blur, mk.feather * s});
  ctx.set_transform(mm);
  ctx.state().fill = canvas::Paint::solid({1, 1, 1, 1});
  // Geometry fills white with the even-odd rule. An image, if there is one, draws over it.
  if (mk.geometry.is_object()) {
    trace(ctx, mk.geometry);
    ctx.fill(canvas::FillRule::EvenOdd);
  }
  // Without an images callback or a found image, the mask is its geometry alone.
  if (mk.asset_id.empty() || !setup_.images) return;
  auto image = setup_.images(mk.asset_id);
  if (!image) return;
  double x = 0, y = 0, w = 0, h = 0;
  // Placement uses a raster node's size, else the mask's own rect when both sides are positive,
  // else the node's local box.
  if (node["kind"].as_string() == "raster") {
    w = num(node["size"]["x"], 0);
    h = num(node["size"]["y"], 0);
  } else if (num(mk.rect["w"], 0) > 0 && num(mk.rect["h"], 0) > 0) {
    x = num(mk.rect["x"], 0), y = num(mk.rect["y"], 0), w = num(mk.rect["w"], 0), h = num(mk.rect["h"], 0);
  } else {
    const Box b = compute_local(node).box;
    x = b.x0, y = b.y0, w = b.width(), h = b.height();
  }
  // Smoothing is off once an image pixel spans 2 or more device pixels. For example, a 100-pixel
  // image drawn 100 units wide at scale 3 stays sharp.
  ctx.state().smoothing = mm.max_scale() * w / std::max(1, image->width) < 2;
  ctx.draw_image(*image, 0, 0, image->width, image->height, x, y, w, h);
}

void ContentPainter::draw_masked(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth) {
  const auto masks = effective_masks(node);
  double feather = 0;
  for (const auto& mk : masks) feather = std::max(feather, mk.feather);
  const double s = std::max(m.max_scale(), 0.001);
  IRect at = layer_bounds(t, node, m, scope);
  // Feathering grows the layer by three blur radii on each side; feather 2 at scale 1.5 adds 9
  // pixels per side.
  if (feather > 0) at = intersect({at.x - static_cast<int32_t>(std::ceil(feather * s * 3)), at.y - static_cast<int32_t>(std::ceil(feather * s * 3)),
                                  at.w + 2 * static_cast<int32_t>(std::ceil(feather * s * 3)), at.h + 2 * static_cast<int32_t>(std::ceil(feather * s * 3))},
                                          t.drawable());
  auto content = make_layer(at);
  if (!content) return;
  Target ct = content->target();
  // Opacity and blend are applied once, at the final composite. Effects are kept in the content
  // layer, so masks also cut the node's shadows.
  const Value plain = node.with("opacity", 1).with("blend", "normal").without("mask").without("masks").without("opacityGradient");
  draw_node_styled(ct, plain, m, scope, depth);

  const size_t plane_size = static_cast<size_t>(int64_t{at.w} * at.h);
  std::vector<uint8_t> acc;
  const Matrix surface_m = surface_matrix_;
  for (size_t i = 0; i < masks.size(); ++i) {
    const Mask& mk = masks[i];
    auto layer = make_layer(at);
    if (!layer) return;
    // Surface-space masks are placed by the surface's matrix instead of the node's.
    draw_mask(*layer->ctx, mk, node, layer->target().base() * (mk.surface_space ? surface_m : m), s);
    std::vector<uint8_t> plane = mask_plane(layer->image(), mk, plane_size);
    // The first plane starts the accumulator, so the first mask's combine has no effect.
    if (i == 0) {
      acc = std::move(plane);
      continue;
    }
    combine_planes(acc, plane, mk.combine);
  }
  multiply_alpha(content->image(), at.x, at.y, acc, at, false);
  LayerStyle style;
  style.alpha = std::clamp(num(node["opacity"], 1), 0.0, 1.0);
  style.op = blend_op(node["blend"]);
  composite(t, content->image(), at, style);
}

void ContentPainter::draw_opacity_gradient(Target& t, const Value& node, const Matrix& m, const Scope& scope,
                                           int depth) {
  const Value& g = node["opacityGradient"];
  IRect at = layer_bounds(t, node, m, scope);
  auto layer = make_layer(at);
  if (!layer) return;
  Target lt = layer->target();
  const Value plain = node.with("opacity", 1).with("blend", "normal").without("opacityGradient");
  draw_node_styled(lt, plain, m, scope, depth);
  const double fx = num(g["from"]["x"], 0), fy = num(g["from"]["y"], 0);
  // The gradient runs in node space, defaulting from (0,0) to (1,0). A radial gradient centres on
  // "from" with a radius equal to the distance to "to", at least 0.001.
  const double tx = num(g["to"]["x"], 1), ty = num(g["to"]["y"], 0);
  canvas::Paint p = g["type"].as_string() == "linear"
                        ? canvas::Paint::linear(fx, fy, tx, ty)
                        : canvas::Paint::radial(fx, fy, 0, fx, fy, std::max(0.001, std::hypot(tx - fx, ty - fy)));
  std::vector<std::pair<double, double>> stops;
  for (const auto& s : g["stops"].items())
    stops.emplace_back(std::clamp(num(s["offset"], 0), 0.0, 1.0), std::clamp(num(s["opacity"], 1), 0.0, 1.0));
  // The stable sort keeps stops with equal offsets in document order.
  std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [o, a] : stops) p.add_stop(o, {1, 1, 1, static_cast<float>(a)});
  canvas::Context& ctx = *layer->ctx;
  ctx.save();
  ctx.set_transform(lt.base() * m);
  ctx.state().fill = std::move(p);
  // DestinationIn keeps the content only as far as each stop's alpha, so the stops act as
  // opacities.
  ctx.state().op = CompositeOp::DestinationIn;
  const double s = std::max(m.max_scale(), 1e-9);
  Box box = compute_local(node).box;
  if (!box.valid || node["kind"].as_string() == "group") {
    // A group's box is its children's: take the layer's rectangle back to local space.
    if (auto inv = m.inverse()) box = Box::of(at.x, at.y, at.w, at.h).mapped(*inv);
  }
  // The visual extent is taken back to local units by dividing by s, plus 4 units, so the fill
  // also covers effects drawn past the box.
  const Box grown = box.grown(visual_extent(doc_, node, m) / s + 4);
  ctx.fill_rect(grown.x0, grown.y0, grown.width(), grown.height());
  ctx.restore();
  LayerStyle style;
  style.alpha = std::clamp(num(node["opacity"], 1), 0.0, 1.0);
  style.op = blend_op(node["blend"]);
  composite(t, layer->image(), at, style);
}

void ContentPainter::draw_clip_run(Target& t, const Value& base, const std::vector<Value>& list, size_t from,
                                   size_t to, const Matrix& parent, const Scope& scope, int depth) {
  const Matrix bm = parent * node_transform(base);
  IRect at = layer_bounds(t, base, bm, scope);
  if (at.empty()) return;
  // C: the base alone, without its effects.
  auto cov = make_layer(at);
  auto run = make_layer(at);
  if (!cov || !run) return;
  Target ct = cov->target();
  // The base keeps its opacity, so a half-transparent base gives the run half coverage. Its blend
  // and effects are dropped.
  const Value bare = base.with("effects", Value::empty_array()).with("opacity", base["opacity"]).with("blend", "normal");
  draw_node_styled(ct, bare, bm, scope, depth);
  // L: the backdrop with the run composited on it.
  copy_backdrop(t, at, run->image());
  Target rt = run->target();
  for (size_t i = from; i < to; ++i)
    if (!is_hidden(list[i])) draw_node(rt, list[i], parent, scope, depth);
  // L keeps C's coverage; the target loses it and gains L.
  std::vector<uint8_t> plane(static_cast<size_t>(int64_t{at.w} * at.h));
  // Coverage is the bare base's alpha channel.
  for (size_t p = 0; p < plane.size(); ++p) plane[p] = cov->image().data[4 * p + 3];
  multiply_alpha(run->image(), at.x, at.y, plane, at, false);
  lay_run_over(t, at, plane, run->image());
}

// Adjusts the target's pixels in place, so it reaches only what the target already holds under the
// node's device box. That is why draw_list isolates lists that contain adjustments.
void ContentPainter::apply_adjustment(Target& t, const Value& node, const Matrix& m) {
  const Box box = compute_local(node).box.mapped(m);
  const IRect at = intersect(to_irect(box), t.drawable());
  if (at.empty()) return;
  const double opacity = std::clamp(num(node["opacity"], 1), 0.0, 1.0);
  adjust_region(*t.image, {at.x - t.ox, at.y - t.oy, at.w, at.h}, node["effects"], m.max_scale(), opacity);
}

}  // namespace zarv::render
