// The content painter's paths and raster images: tracing a path geometry, turning a document
// paint into a canvas paint, filling and stroking, and drawing an image asset.
#include <algorithm>
#include <cmath>

#include "document/paint.h"
#include "render/content_p.h"

namespace zarv::render {

using canvas::CompositeOp;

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
bool ContentPainter::set_paint(canvas::Context& ctx, const Value& paint, const Matrix& m, bool stroke, double& alpha) {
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
    if (auto gt = document::read_affine(paint["transform"])) space = m * *gt;
  } else if (type == "pattern") {
    auto image = setup_.images ? setup_.images(paint["assetId"].as_string()) : nullptr;
    if (!image) {
      p = canvas::Paint::solid(colour_of(document::representative_colour(paint, doc_)));
    } else {
      p = canvas::Paint::pattern(image, canvas::Repetition::Repeat);
      const double scale = num(paint["scale"], 1) > 0 ? num(paint["scale"], 1) : 1;
      space = m * Matrix{scale, 0, 0, scale, 0, 0};
      if (auto gt = document::read_affine(paint["transform"])) space = m * *gt * Matrix{scale, 0, 0, scale, 0, 0};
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

void ContentPainter::draw_path(Target& t, const Value& node, const Matrix& m, double opacity, CompositeOp op,
                               const Value* effects) {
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

void ContentPainter::draw_raster(Target& t, const Value& node, const Matrix& m, double opacity, CompositeOp op,
                                 const Value* effects) {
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

}  // namespace zarv::render
