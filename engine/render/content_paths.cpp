// The content painter's paths and raster images: tracing a path geometry, turning a document
// paint into a canvas paint, filling and stroking, and drawing an image asset.
#include <algorithm>
#include <cmath>

#include "document/paint.h"
#include "render/content_p.h"

namespace zarv::render {

using canvas::CompositeOp;

void trace(canvas::Context& ctx, const Value& geometry) { trace(ctx, vector::read_geometry(geometry)); }

void trace(canvas::Context& ctx, const vector::Geometry& geometry) {
  ctx.begin_path();
  const canvas::Path path = vector::to_path(geometry);
  // Walks the path's point list in step with its verbs: a move or a line uses one point, a cubic
  // uses three (two controls, then the end), and a close uses none.
  const Point* p = path.points().data();
  // Through the context's own calls, so points are mapped (and rounded) as every other
  // drawing maps them. A geometry's path holds moves, lines, cubics and closes only.
  for (const canvas::Verb verb : path.verbs()) {
    if (verb == canvas::Verb::Move) {
      ctx.move_to(p->x, p->y);
      p += 1;
    } else if (verb == canvas::Verb::Line) {
      ctx.line_to(p->x, p->y);
      p += 1;
    } else if (verb == canvas::Verb::Cubic) {
      ctx.bezier_curve_to(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
      p += 3;
    } else if (verb == canvas::Verb::Close) {
      ctx.close_path();
    }
  }
}

// The canvas paint of a document paint, in the node's own space (`m`); sets the context's
// transform to the paint's space. False when the paint draws nothing.
bool ContentPainter::set_paint(canvas::Context& ctx, const Value& paint, const Matrix& m, bool stroke, double& alpha) {
  // A paint that is not a record, or is hidden, draws nothing, and it returns before `alpha` or
  // the context is touched.
  if (!paint.is_object() || paint["hidden"].is_true()) return false;
  // The paint's own opacity, clamped to 0–1, is folded into the alpha the caller brought: a fill
  // at 0.5 with paint opacity 0.4 ends at 0.2, and an opacity of 1.5 counts as 1.
  alpha *= std::clamp(num(paint["opacity"], 1), 0.0, 1.0);
  const std::string& type = paint["type"].as_string();
  canvas::Paint p;
  Matrix space = m;
  if (type == "solid") {
    p = canvas::Paint::solid(colour_of(document::parse_colour(paint["color"])));
  } else if (type == "linear" || type == "radial" || type == "diamond" || type == "elliptical") {
    // Missing ends default to from (0, 0) and to (1, 0).
    const double fx = num(paint["from"]["x"], 0), fy = num(paint["from"]["y"], 0);
    const double tx = num(paint["to"]["x"], 1), ty = num(paint["to"]["y"], 0);
    // Radial, diamond and elliptical paints all become a circle centred on `from`, with the
    // distance to `to` as its radius, never below 0.001: from (0, 0) to (3, 4) gives radius 5.
    if (type == "linear") p = canvas::Paint::linear(fx, fy, tx, ty);
    else p = canvas::Paint::radial(fx, fy, 0, fx, fy, std::max(0.001, std::hypot(tx - fx, ty - fy)));
    std::vector<std::pair<double, canvas::Colour>> stops;
    for (const auto& s : paint["stops"].items())
      stops.emplace_back(std::clamp(num(s["offset"], 0), 0.0, 1.0), colour_of(document::parse_colour(s["color"])));
    // The sort is stable, so stops that share an offset keep their document order, and that order
    // decides which colour lies on each side of a hard edge.
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [o, c] : stops) p.add_stop(o, c);
    if (auto gt = document::read_affine(paint["transform"])) space = m * *gt;
  } else if (type == "pattern") {
    auto image = setup_.images ? setup_.images(paint["assetId"].as_string()) : nullptr;
    if (!image) {
      // When no resolver is set or the asset does not resolve, the paint shows its representative
      // colour rather than nothing.
      p = canvas::Paint::solid(colour_of(document::representative_colour(paint, doc_)));
    } else {
      p = canvas::Paint::pattern(image, canvas::Repetition::Repeat);
      // A missing, zero or negative scale counts as 1; a scale of 2 draws each tile at twice its
      // pixel size.
      const double scale = num(paint["scale"], 1) > 0 ? num(paint["scale"], 1) : 1;
      space = m * Matrix{scale, 0, 0, scale, 0, 0};
      // The scale applies first, then the paint's own transform, then the node's matrix.
      if (auto gt = document::read_affine(paint["transform"])) space = m * *gt * Matrix{scale, 0, 0, scale, 0, 0};
    }
  } else {
    // Swatches, variables, freeform and mesh paints show their representative colour.
    p = canvas::Paint::solid(colour_of(document::representative_colour(paint, doc_)));
  }
  // A space with non-finite entries paints nothing and leaves the context's paint and transform as
  // they were, though `alpha` has already been scaled.
  if (!space.finite()) return false;
  ctx.set_transform(space);
  (stroke ? ctx.state().stroke : ctx.state().fill) = std::move(p);
  return true;
}

void ContentPainter::draw_path(Target& t, const Value& node, const Matrix& m, double opacity, CompositeOp op,
                               const Value* effects) {
  canvas::Context& ctx = *t.ctx;
  // The target's base matrix goes before the node's, so the drawing lands in the target's own
  // pixel space.
  const Matrix dm = t.base() * m;
  ctx.save();
  ctx.state().op = op;
  if (effects) set_effect_state(ctx, *effects, m);
  ctx.set_transform(dm);
  trace(ctx, vector::shape_outline(node));
  // The path is taken once, while the transform is still `dm`, and reused by every fill and stroke
  // below, even though set_paint moves the transform into each paint's space.
  const canvas::Path path = ctx.current_path();
  const auto rule = node["fillRule"].as_string() == "evenodd" ? canvas::FillRule::EvenOdd : canvas::FillRule::NonZero;
  const double fill_opacity = std::clamp(num(node["fillOpacity"], 1), 0.0, 1.0);
  std::vector<Value> fills, strokes;
  // A `fills` list wins over a single `fill`; with neither, nothing is filled.
  if (node["fills"].is_array()) fills = node["fills"].items();
  else if (node["fill"].is_object()) fills.push_back(node["fill"]);
  if (node["strokes"].is_array()) strokes = node["strokes"].items();
  else if (node["stroke"].is_object()) strokes.push_back(node["stroke"]);
  for (const auto& f : fills) {
    // Each fill starts again from the node opacity times the clamped fill opacity; strokes start
    // from the node opacity alone.
    double alpha = opacity * fill_opacity;
    if (!set_paint(ctx, f, dm, false, alpha)) continue;
    ctx.set_global_alpha(alpha);
    ctx.fill_path(path, rule);
  }
  for (const auto& s : strokes) {
    if (!s.is_object() || s["hidden"].is_true()) continue;
    const double w = num(s["width"], 1);
    // Width defaults to 1, and a zero or negative width draws nothing.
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
    // The miter limit defaults to 10 and never drops below 1.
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
  // Nothing is drawn without a resolver or an image, for an image with no width, or for a node
  // without a positive size.
  if (!image || image->width <= 0 || w <= 0 || h <= 0) return;
  canvas::Context& ctx = *t.ctx;
  ctx.save();
  ctx.state().op = op;
  if (effects) set_effect_state(ctx, *effects, m);
  ctx.set_transform(t.base() * m);
  ctx.set_global_alpha(opacity);
  // Magnified pixels stay sharp.
  const double device_px = m.max_scale() * std::max(w / image->width, h / image->height);
  // Device pixels per image pixel along the more stretched axis: a 100-pixel-wide image drawn 400
  // wide at scale 1 gives 4, so smoothing is off; drawn 150 wide it gives 1.5 and is smoothed.
  ctx.state().smoothing = device_px < 2;
  ctx.draw_image(*image, 0, 0, image->width, image->height, 0, 0, w, h);
  ctx.restore();
}

}  // namespace zarv::render
