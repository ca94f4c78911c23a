// The editing tools' overlays: a shape being drawn, the size label, the hover outline, snap
// guides and the select band. Each is drawn from the frame's options and can say how far it
// reaches on the device before it is drawn, so a frame whose only change is an overlay
// repaints where the old and the new ones lie and nothing else (backend.cpp).
#include <algorithm>
#include <cmath>

#include "render/chrome_p.h"
#include "vector/geometry.h"
#include "vector/outline.h"

namespace zarv::render {

namespace {

constexpr canvas::Colour kSnapGuide{0xff / 255.f, 0x3d / 255.f, 0x9a / 255.f, 1};

Box path_box(const canvas::Path& p) {
  Box b;
  // Control points hold their curves, so their box holds the path.
  for (const Point& pt : p.points()) b.add(pt.x, pt.y);
  return b;
}

canvas::Path box_path(const Box& b) {
  canvas::Path p;
  p.move_to({b.x0, b.y0});
  p.line_to({b.x1, b.y0});
  p.line_to({b.x1, b.y1});
  p.line_to({b.x0, b.y1});
  p.close();
  return p;
}

// A node's outline on the device: paths by their effective outline (so live shapes and
// corners show as they draw), anything else by its box. Empty when it draws nowhere.
canvas::Path outline_on_device(const Value& doc, const Value& node, const Matrix& to_parent_device) {
  if (node["kind"].as_string() == "path") {
    canvas::Path p = vector::to_path(vector::effective_outline(node)).transformed(to_parent_device);
    if (!p.empty()) return p;
  }
  bool trusted = true;
  const Box b = node_box(doc, node, to_parent_device * node_transform(node), trusted);
  return b.valid ? box_path(b) : canvas::Path{};
}

void stroke_device_path(const ChromeFrame& f, const canvas::Path& p, const canvas::Colour& colour) {
  if (p.empty()) return;
  canvas::Context& ctx = f.ctx;
  ctx.save();
  ctx.set_transform({});
  ctx.state().stroke = canvas::Paint::solid(colour);
  ctx.set_line_width(f.dpr);
  ctx.stroke_path(p);
  ctx.restore();
}

// An upright line of width `w` device pixels stays sharp when it sits across whole pixels.
double crisp(double v, double w) { return std::round(v - w / 2) + w / 2; }

// ---- the shape being drawn -------------------------------------------------------------

canvas::Path preview_path(const ChromeFrame& f) {
  const auto& preview = f.options().overlays.preview;
  if (!preview) return {};
  const Value* surface = surface_by_id(f.doc(), preview->surface_id);
  if (!surface) return {};
  return outline_on_device(f.doc(), preview->node, f.surface_matrix(*surface));
}

// ---- the hovered node ------------------------------------------------------------------

canvas::Path hover_path(const ChromeFrame& f) {
  const std::string& id = f.options().overlays.hover;
  if (id.empty()) return {};
  const Value& node = f.doc()["nodes"][id];
  if (!node.is_object() || is_hidden(node)) return {};
  const auto parent = parent_device_matrix(f.doc(), id, f.device, nullptr);
  return parent ? outline_on_device(f.doc(), node, *parent) : canvas::Path{};
}

// ---- the size label --------------------------------------------------------------------

struct Pill {
  Box box;
  double baseline = 0;
};

// The pill under the label's point, in device pixels; nothing without a label or a face to
// set it in.
std::optional<Pill> label_pill(const ChromeFrame& f) {
  const auto& label = f.options().overlays.label;
  if (!label || label->text.empty() || !f.setup.ui_font) return std::nullopt;
  canvas::Context& ctx = f.ctx;
  ctx.save();
  ctx.set_font(f.setup.ui_font);
  ctx.state().font_size = 11 * f.dpr;
  const canvas::TextMetrics m = ctx.measure_text(label->text);
  ctx.restore();
  const Point at = f.device.apply({label->x, label->y});
  if (!std::isfinite(at.x) || !std::isfinite(at.y)) return std::nullopt;
  const double w = std::ceil(m.width + 12 * f.dpr), h = std::round(18 * f.dpr);
  const double x0 = std::round(at.x - w / 2), y0 = std::round(at.y + 10 * f.dpr);
  // Centred on the ink of the digits rather than on the face's whole height.
  const double baseline = y0 + h / 2 + (m.actual_ascent - m.actual_descent) / 2;
  return Pill{Box::of(x0, y0, w, h), baseline};
}

// ---- the select band -------------------------------------------------------------------

std::optional<Box> band_box(const ChromeFrame& f) {
  const auto& band = f.options().overlays.band;
  if (!band) return std::nullopt;
  Box b;
  const Point a = f.device.apply({band->x0, band->y0}), c = f.device.apply({band->x1, band->y1});
  b.add(a.x, a.y);
  b.add(c.x, c.y);
  if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1)) return std::nullopt;
  return b;
}

}  // namespace

// ---- drawing ---------------------------------------------------------------------------

void draw_shape_preview(const ChromeFrame& f) {
  if (const auto accent = css(f.theme().accent)) stroke_device_path(f, preview_path(f), *accent);
}

void draw_size_label(const ChromeFrame& f) {
  const auto pill = label_pill(f);
  const auto accent = css(f.theme().accent);
  if (!pill || !accent) return;
  canvas::Context& ctx = f.ctx;
  const Box& b = pill->box;
  const double r = b.height() / 2;
  const Point radii[] = {{r, r}, {r, r}, {r, r}, {r, r}};
  ctx.save();
  ctx.set_transform({});
  ctx.begin_path();
  ctx.round_rect(b.x0, b.y0, b.width(), b.height(), radii);
  ctx.state().fill = canvas::Paint::solid(*accent);
  ctx.fill();
  ctx.begin_path();
  ctx.set_font(f.setup.ui_font);
  ctx.state().font_size = 11 * f.dpr;
  ctx.state().align = canvas::TextAlign::Center;
  ctx.state().fill = canvas::Paint::solid({1, 1, 1, 1});
  ctx.fill_text(f.options().overlays.label->text, (b.x0 + b.x1) / 2, pill->baseline);
  ctx.restore();
}

void draw_hover_outline(const ChromeFrame& f) {
  if (const auto accent = css(f.theme().accent)) stroke_device_path(f, hover_path(f), *accent);
}

void draw_snap_guides(const ChromeFrame& f) {
  const auto& guides = f.options().overlays.guides;
  if (guides.empty()) return;
  // All in one path: a drag can show dozens of guides, and one stroke draws them at once.
  canvas::Path p;
  for (const WorldLine& g : guides) {
    Point a = f.device.apply({g.x0, g.y0}), b = f.device.apply({g.x1, g.y1});
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
    if (a.x == b.x) a.x = b.x = crisp(a.x, f.dpr);
    if (a.y == b.y) a.y = b.y = crisp(a.y, f.dpr);
    p.move_to(a);
    p.line_to(b);
  }
  stroke_device_path(f, p, kSnapGuide);
}

void draw_select_band(const ChromeFrame& f) {
  const auto band = band_box(f);
  const auto accent = css(f.theme().accent);
  if (!band || !accent) return;
  canvas::Context& ctx = f.ctx;
  const double w = f.dpr;
  const Box b{crisp(band->x0, w), crisp(band->y0, w), crisp(band->x1, w), crisp(band->y1, w), true};
  ctx.save();
  ctx.set_transform({});
  canvas::Colour fill = *accent;
  fill.a *= 0.1f;
  ctx.state().fill = canvas::Paint::solid(fill);
  ctx.fill_rect(b.x0, b.y0, b.width(), b.height());
  ctx.state().stroke = canvas::Paint::solid(*accent);
  ctx.set_line_width(w);
  ctx.stroke_rect(b.x0, b.y0, b.width(), b.height());
  ctx.restore();
}

// ---- how far each reaches --------------------------------------------------------------
// Boxes of the geometry drawn; the caller grows them by the line widths and antialiasing.

Box shape_preview_extent(const ChromeFrame& f) { return path_box(preview_path(f)); }

Box size_label_extent(const ChromeFrame& f) {
  const auto pill = label_pill(f);
  return pill ? pill->box : Box{};
}

Box hover_outline_extent(const ChromeFrame& f) { return path_box(hover_path(f)); }

Box snap_guides_extent(const ChromeFrame& f) {
  Box b;
  for (const WorldLine& g : f.options().overlays.guides) {
    const Point p = f.device.apply({g.x0, g.y0}), q = f.device.apply({g.x1, g.y1});
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y)) continue;
    b.add(p.x, p.y);
    b.add(q.x, q.y);
  }
  return b;
}

Box select_band_extent(const ChromeFrame& f) { return band_box(f).value_or(Box{}); }

Box selection_extent(const ChromeFrame& f) {
  Box b;
  for (const SelectedNode& s : f.selection()) b.add(s.box);
  // The handles stand half their size out of the box.
  return b.valid ? b.grown(4 * f.dpr) : b;
}

}  // namespace zarv::render
