// The stage chrome: the pasteboard, page shadows and checks, each surface's border, name and
// layout aids, and the overlays over the whole frame (frame outlines, isolation, selection).
// Lines and handles keep their size on screen: they are drawn in device pixels scaled by the
// dpr, whatever the zoom.
#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

#include "base/unicode.h"
#include "base/utf.h"
#include "document/paint.h"
#include "render/backend.h"
#include "render/chrome_p.h"

namespace zarv::render {


ChromeFrame::ChromeFrame(canvas::Context& context, const Scene& s, const PainterSetup& painter_setup,
                         const Viewport& viewport)
    : ctx(context),
      scene(s),
      setup(painter_setup),
      device(Matrix{viewport.dpr, 0, 0, viewport.dpr, 0, 0} * viewport.transform),
      dpr(viewport.dpr),
      zoom(std::hypot(viewport.transform.a, viewport.transform.b)) {}

Matrix ChromeFrame::surface_matrix(const Value& surface) const {
  return device * Matrix{1, 0, 0, 1, num(surface["frame"]["x"], 0), num(surface["frame"]["y"], 0)};
}

const std::vector<SelectedNode>& ChromeFrame::selection() const {
  if (selection_) return *selection_;
  selection_.emplace();
  for (const auto& sid : options().selection) {
    const Value& node = doc()["nodes"][sid];
    if (!node.is_object() || is_hidden(node)) continue;
    if (const auto b = device_box(doc(), sid, device)) selection_->push_back({&node, *b});
  }
  return *selection_;
}

// ---- the ground: pasteboard, shadows, backgrounds -------------------------------------

void draw_pasteboard(const ChromeFrame& f) {
  canvas::Context& ctx = f.ctx;
  const SceneOptions& opt = f.options();
  const canvas::Image& target = ctx.target();
  ctx.save();
  ctx.set_transform({});
  const std::string pb = opt.presentation ? f.theme().presentation : opt.pasteboard.value_or(f.theme().pasteboard);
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

namespace {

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
  IRect band = intersect(to_irect(Box{page.x0 - reach, page.y0 + dy - reach, page.x1 + reach, page.y1 + dy + reach, true}),
                         {0, 0, image.width, image.height});
  if (ctx.state().clip) band = intersect(band, ctx.state().clip_bounds);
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

}  // namespace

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

// ---- each surface's chrome -------------------------------------------------------------

namespace {

// A name cut with an ellipsis to `room`, whole characters at a time; empty when what is left
// would be narrower than `min_width`.
std::string fitted_name(canvas::Context& ctx, const std::string& name, double room, double min_width) {
  if (ctx.measure_text(name).width <= room) return name;
  auto cps = code_points(name);
  std::string cut;
  while (!cps.empty()) {
    cps.pop_back();
    cut.clear();
    for (char32_t cp : cps) append_utf8(cut, cp);
    cut += "\u2026";
    if (ctx.measure_text(cut).width <= room) break;
  }
  if (cps.empty() || ctx.measure_text(cut).width < min_width) return {};
  return cut;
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
  const std::string& full = surface["name"].as_string();
  if (!setup.ui_font || full.empty()) return;
  ctx.set_font(setup.ui_font);
  ctx.state().font_size = 12 * dpr;
  const double min_width = 24 * dpr;
  if (room < min_width) return;
  const std::string name = fitted_name(ctx, full, room, min_width);
  if (name.empty()) return;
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

// A one-device-pixel line along the path traced in the surface's space by `trace_in`.
template <typename Trace>
void stroke_on_surface(canvas::Context& ctx, const Matrix& sm, double dpr, const std::string& colour, Trace trace_in) {
  ctx.save();
  ctx.set_transform(sm);
  ctx.begin_path();
  trace_in();
  const canvas::Path p = ctx.current_path();
  ctx.set_transform({});
  if (auto c = css(colour)) ctx.state().stroke = canvas::Paint::solid(*c);
  ctx.set_line_width(dpr);
  ctx.stroke_path(p);
  ctx.begin_path();
  ctx.restore();
}

// Guides, margins and the bleed edge: one-pixel lines whatever the zoom.
void draw_layout_aids(canvas::Context& ctx, const Value& surface, const Matrix& sm, double dpr,
                      const SceneOptions& opt, const Theme& theme) {
  const double w = num(surface["frame"]["w"], 0), h = num(surface["frame"]["h"], 0);
  auto stroke_box = [&](double x0, double y0, double x1, double y1, const std::string& colour) {
    if (!(x1 > x0 && y1 > y0)) return;
    stroke_on_surface(ctx, sm, dpr, colour, [&] { ctx.rect(x0, y0, x1 - x0, y1 - y0); });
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
    stroke_on_surface(ctx, sm, dpr, theme.guide, [&] {
      if (axis == "x") {
        ctx.move_to(pos, 0);
        ctx.line_to(pos, h);
      } else {
        ctx.move_to(0, pos);
        ctx.line_to(w, pos);
      }
    });
  }
}

}  // namespace

void draw_surface_chrome(const ChromeFrame& f, const Value& surface, const Matrix& sm) {
  canvas::Context& ctx = f.ctx;
  const SceneOptions& opt = f.options();
  // A one-pixel hairline border, whatever the zoom. The name and the layout aids are drawn in
  // the border's state: device space.
  ctx.save();
  ctx.set_transform(sm);
  ctx.begin_path();
  ctx.rect(0, 0, num(surface["frame"]["w"], 0), num(surface["frame"]["h"], 0));
  const canvas::Path p = ctx.current_path();
  ctx.set_transform({});
  if (auto c = css(f.theme().hairline)) ctx.state().stroke = canvas::Paint::solid(*c);
  ctx.set_line_width(1);
  ctx.stroke_path(p);
  draw_surface_label(ctx, surface, sm, f.dpr, f.setup);
  if (opt.show_guides || opt.bleed_preview) draw_layout_aids(ctx, surface, sm, f.dpr, opt, f.theme());
  ctx.restore();
}

// ---- overlays over the whole frame -----------------------------------------------------

namespace {

// The outlines of text frames and frame groups on a surface, one device pixel wide: dashed
// when the frame holds nothing, faint otherwise. `seen` keeps a node listed twice from being
// outlined twice.
void outline_frames(const ChromeFrame& f, const Value& ids, const Matrix& parent, int depth,
                    std::unordered_set<std::string>& seen) {
  if (depth > kMaxDepth) return;
  canvas::Context& ctx = f.ctx;
  const Value& nodes = f.doc()["nodes"];
  for (const auto& idv : ids.items()) {
    const Value n = nodes[idv.as_string()];
    if (!n.is_object() || is_hidden(n) || !seen.insert(idv.as_string()).second) continue;
    const Matrix m = parent * node_transform(n);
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
      empty = story.empty() || !f.doc()["stories"][story].is_object();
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
      outline_frames(f, n["children"], m, depth + 1, seen);
    }
    if (!has_outline) continue;
    ctx.save();
    ctx.set_transform({});
    ctx.set_line_width(f.dpr);
    if (empty) {
      const double dash[] = {4 * f.dpr, 3 * f.dpr};
      ctx.set_line_dash(dash);
    }
    ctx.state().stroke = canvas::Paint::solid({140 / 255.f, 140 / 255.f, 152 / 255.f, empty ? 0.7f : 0.22f});
    ctx.stroke_path(outline);
    ctx.restore();
  }
}

void draw_frame_outlines(const ChromeFrame& f) {
  std::unordered_set<std::string> seen;
  for (const auto& id : f.scene.visible_surface_ids)
    if (const Value* surface = surface_by_id(f.doc(), id)) {
      // A page whose current index holds no frame has nothing to outline (and, frames being
      // in no tree of it, nothing another page could find through it).
      if (const SurfaceIndex* index = f.setup.caches ? f.setup.caches->find_index(id) : nullptr;
          index && index->stamp != 0 && !index->own_frames && index->surface.same(*surface) &&
          index->nodes.same(f.doc()["nodes"]))
        continue;
      outline_frames(f, (*surface)["children"], f.surface_matrix(*surface), 0, seen);
    }
}

// Isolation: everything outside the isolated node is darkened.
void draw_isolation(const ChromeFrame& f) {
  const auto& isolation = f.options().isolation;
  if (!isolation) return;
  const auto box = device_box(f.doc(), isolation->node_id, f.device);
  if (!box) return;
  canvas::Context& ctx = f.ctx;
  ctx.save();
  ctx.set_transform({});
  ctx.begin_path();
  ctx.rect(0, 0, ctx.target().width, ctx.target().height);
  ctx.rect(box->x0, box->y0, box->width(), box->height());
  ctx.state().fill = canvas::Paint::solid({20 / 255.f, 20 / 255.f, 24 / 255.f, 0.55f});
  ctx.fill(canvas::FillRule::EvenOdd);
  ctx.restore();
}

// A 1.5-pixel accent outline around each selected node, and a 2-pixel box around the union
// of two or more.
void draw_selection_outlines(const ChromeFrame& f) {
  const auto accent = css(f.theme().accent);
  if (!accent) return;
  canvas::Context& ctx = f.ctx;
  Box all;
  for (const SelectedNode& s : f.selection()) {
    ctx.save();
    ctx.set_transform({});
    ctx.state().stroke = canvas::Paint::solid(*accent);
    ctx.set_line_width(1.5 * f.dpr);
    ctx.stroke_rect(s.box.x0, s.box.y0, s.box.width(), s.box.height());
    ctx.restore();
    all.add(s.box);
  }
  if (f.selection().size() < 2) return;
  ctx.save();
  ctx.set_transform({});
  ctx.state().stroke = canvas::Paint::solid(*accent);
  ctx.set_line_width(2 * f.dpr);
  ctx.stroke_rect(all.x0, all.y0, all.width(), all.height());
  ctx.restore();
}

// The eight handles of a single unlocked node, while its box is at least a unit across on
// screen.
void draw_selection_handles(const ChromeFrame& f) {
  const auto accent = css(f.theme().accent);
  if (!accent || f.selection().size() != 1) return;
  const SelectedNode& single = f.selection().front();
  Box b;  // as the union of the selection, which it is
  b.add(single.box);
  if ((*single.node)["locked"].is_true() || !(b.width() >= f.zoom * f.dpr && b.height() >= f.zoom * f.dpr)) return;
  canvas::Context& ctx = f.ctx;
  const double hs = 7 * f.dpr;
  const double xs[3] = {b.x0, (b.x0 + b.x1) / 2, b.x1}, ys[3] = {b.y0, (b.y0 + b.y1) / 2, b.y1};
  ctx.save();
  ctx.set_transform({});
  ctx.set_line_width(f.dpr);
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

// One overlay over the finished frame.
struct Overlay {
  void (*draw)(const ChromeFrame&);
  bool in_outline_view;  // also shown while the view draws outlines only
  // The device box of what it draws, for the overlays the editing tools change from frame to
  // frame; none for those that follow the document and the view.
  Box (*extent)(const ChromeFrame&);
};

// The overlays, bottom to top: what the document shows, then what the tools show, the band
// over everything it selects.
constexpr Overlay kOverlays[] = {
    {draw_frame_outlines, false, nullptr},
    {draw_isolation, true, nullptr},
    {draw_shape_preview, true, shape_preview_extent},
    {draw_size_label, true, size_label_extent},
    {draw_hover_outline, true, hover_outline_extent},
    {draw_snap_guides, true, snap_guides_extent},
    {draw_selection_outlines, true, selection_extent},
    {draw_selection_handles, true, selection_extent},
    {draw_select_band, true, select_band_extent},
};

bool shows(const ChromeFrame& f, const Overlay& overlay) {
  return f.editing() && (overlay.in_outline_view || !f.options().outline);
}

}  // namespace

void draw_overlays(const ChromeFrame& f) {
  for (const Overlay& overlay : kOverlays)
    if (shows(f, overlay)) overlay.draw(f);
}

IRect overlays_extent(const ChromeFrame& f) {
  Box all;
  for (const Overlay& overlay : kOverlays)
    if (overlay.extent && shows(f, overlay)) all.add(overlay.extent(f));
  // The widest line (the selection's 2 px), and a pixel for antialiasing.
  return to_irect(all.grown(2 * f.dpr + 1));
}

}  // namespace zarv::render
