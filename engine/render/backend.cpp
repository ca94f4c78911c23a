// The render backend: one frame buffer, reused whole when nothing changed, repainted only
// inside the dirty rectangle when the caller names one, else painted anew.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "render/backend.h"

namespace zarv::render {

namespace {

// A number as exactly as it compares: %.17g reads back as the same double.
void add_number(std::string& sig, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g,", v);
  sig += buf;
}

// A text with its length first, so that no two lists of texts write the same signature.
void add_text(std::string& sig, const std::string& text) {
  sig += std::to_string(text.size());
  sig += ':';
  sig += text;
}

void add_texts(std::string& sig, const std::vector<std::string>& texts) {
  add_number(sig, static_cast<double>(texts.size()));
  for (const auto& t : texts) add_text(sig, t);
}

void add_flag(std::string& sig, bool on) { sig += on ? '1' : '0'; }

void add_viewport(FrameSignature& sig, const Viewport& viewport) {
  const auto& [css_width, css_height, dpr, transform] = viewport;
  add_number(sig.view, css_width);
  add_number(sig.view, css_height);
  add_number(sig.view, dpr);
  for (double v : {transform.a, transform.b, transform.c, transform.d}) add_number(sig.view, v);
  for (double v : {transform.e, transform.f}) add_number(sig.pan, v);
}

void add_line(std::string& sig, const WorldLine& line) {
  const auto& [x0, y0, x1, y1] = line;
  for (double v : {x0, y0, x1, y1}) add_number(sig, v);
}

void add_overlays(std::string& sig, const std::vector<std::string>& selection, const Overlays& overlays) {
  const auto& [hover, band, guides, label, preview] = overlays;
  sig += "|selection:";
  add_texts(sig, selection);
  sig += "|hover:";
  add_text(sig, hover);
  sig += "|band:";
  if (band) add_line(sig, *band);
  sig += "|guides:";
  add_number(sig, static_cast<double>(guides.size()));
  for (const auto& g : guides) add_line(sig, g);
  sig += "|label:";
  if (label) {
    const auto& [text, x, y] = *label;
    add_text(sig, text);
    add_number(sig, x);
    add_number(sig, y);
  }
  sig += "|preview:";
  if (preview) {
    const auto& [surface_id, node] = *preview;
    add_text(sig, surface_id);
    add_text(sig, to_json(node));
  }
}

// Every option of the scene, each in its part of the signature. The binding names every field
// of SceneOptions, so an option added there does not compile until it is given its place.
void add_options(FrameSignature& sig, const SceneOptions& options) {
  const auto& [selection, overlays, refine_vector_cache, scene_dirty, show_guides, bleed_preview, chrome, outline, purpose,
               isolation, presentation, doc_name, now_ms, live_paint, pasteboard, transparent, export_view,
               drag_ghost, proof] = options;
  // These say how fresh the frame must be, not what it shows: Renderer::render weighs them.
  (void)refine_vector_cache;
  (void)scene_dirty;
  add_overlays(sig.overlays, selection, overlays);
  std::string& v = sig.view;
  v += "|flags:";
  for (bool flag : {show_guides, bleed_preview, chrome, outline, transparent, export_view}) add_flag(v, flag);
  v += "|purpose:";
  add_text(v, purpose);
  v += "|name:";
  add_text(v, doc_name);
  v += "|isolation:";
  if (isolation) {
    const auto& [node_id, surface_id] = *isolation;
    add_text(v, node_id);
    add_text(v, surface_id);
  }
  v += "|presentation:";
  if (presentation) add_text(v, *presentation);
  v += "|pasteboard:";
  if (pasteboard) add_text(v, *pasteboard);
  // Only settings (an object) run the proof passes.
  v += "|proof:";
  if (proof.is_object()) add_text(v, to_json(proof));
  v += "|ghost:";
  if (drag_ghost) {
    const auto& [ids, alpha] = *drag_ghost;
    add_texts(v, ids);
    add_number(v, alpha);
  }
  // The calendar day of `nowMs` (date fields change once a day).
  v += "|day:";
  add_number(v, std::floor(now_ms / 86400000.0));
  // Any live paint at all keeps surfaces out of their bitmaps.
  if (!live_paint.is_null()) add_text(sig.content, to_json(live_paint));
}

}  // namespace

FrameSignature frame_signature(const RenderPacket& packet) {
  const auto& [version, viewport, dirty_rect, scene] = packet;
  // The packet format's version and where to repaint say nothing of what the frame shows.
  (void)version;
  (void)dirty_rect;
  FrameSignature sig;
  add_viewport(sig, viewport);
  if (!scene) {
    sig.view += "|none";
    return sig;
  }
  const auto& [revision, document, visible_surface_ids, options] = *scene;
  // The document is compared by identity, with its revision, by Renderer::render: written out
  // it would cost more than the frame.
  (void)revision;
  (void)document;
  sig.view += "|surfaces:";
  add_texts(sig.view, visible_surface_ids);
  add_options(sig, options);
  return sig;
}

namespace {

void copy_region(const canvas::Image& from, canvas::Image& to, const IRect& r) {
  for (int32_t y = r.y; y < r.y + r.h; ++y)
    std::copy_n(from.row(y) + int64_t{r.x} * 4, int64_t{r.w} * 4, to.row(y) + int64_t{r.x} * 4);
}

void clear_region(canvas::Image& image, const IRect& r) {
  for (int32_t y = r.y; y < r.y + r.h; ++y) std::fill_n(image.row(y) + int64_t{r.x} * 4, int64_t{r.w} * 4, uint8_t{0});
}

// Moves every pixel by (dx, dy); what moves in from beyond the edges is left as it was.
void shift_pixels(canvas::Image& image, int32_t dx, int32_t dy) {
  const int32_t w = image.width, h = image.height;
  const int32_t kept = w - std::abs(dx);
  if (kept <= 0 || std::abs(dy) >= h) return;
  const int64_t from_x = dx > 0 ? 0 : -dx, to_x = dx > 0 ? dx : 0;
  auto move_row = [&](int32_t y) {
    std::memmove(image.row(y) + to_x * 4, image.row(y - dy) + from_x * 4, static_cast<size_t>(kept) * 4);
  };
  if (dy > 0)
    for (int32_t y = h - 1; y >= dy; --y) move_row(y);
  else
    for (int32_t y = 0; y < h + dy; ++y) move_row(y);
}

// The edges a move by (dx, dy) exposes: a band of rows, then a band of columns beside it.
std::vector<IRect> exposed_by(const IRect& all, int32_t dx, int32_t dy) {
  std::vector<IRect> out;
  IRect rest = all;
  if (dy > 0) {
    out.push_back({all.x, all.y, all.w, dy});
    rest = {all.x, all.y + dy, all.w, all.h - dy};
  } else if (dy < 0) {
    out.push_back({all.x, all.y + all.h + dy, all.w, -dy});
    rest = {all.x, all.y, all.w, all.h + dy};
  }
  if (dx > 0) out.push_back({rest.x, rest.y, dx, rest.h});
  else if (dx < 0) out.push_back({rest.x + rest.w + dx, rest.y, -dx, rest.h});
  return out;
}

}  // namespace

void Renderer::paint(const RenderPacket& packet, const std::optional<IRect>& region) {
  const IRect all{0, 0, frame_.width, frame_.height};
  if (!region) {
    if (!frame_.data.empty()) std::fill(frame_.data.begin(), frame_.data.end(), uint8_t{0});
    caches_.coarse_on_screen = false;
  }
  if (all.empty()) return;
  paint_packet_content(frame_, packet, setup_, region);
  if (base_.width != frame_.width || base_.height != frame_.height) {
    base_ = frame_;
  } else {
    copy_region(frame_, base_, region ? *region : all);
  }
  paint_packet_overlays(frame_, packet, setup_, region);
}

bool Renderer::shift_frame(const RenderPacket& packet, int32_t dx, int32_t dy, const IRect& overlays_at,
                           RenderResult& result) {
  const IRect all{0, 0, frame_.width, frame_.height};
  if (std::abs(dx) >= all.w || std::abs(dy) >= all.h || base_.width != all.w || base_.height != all.h) return false;
  shift_pixels(base_, dx, dy);
  shift_pixels(frame_, dx, dy);
  const std::vector<IRect> exposed = exposed_by(all, dx, dy);
  for (const IRect& r : exposed) {
    // As a full frame starts: from nothing.
    clear_region(frame_, r);
    paint_packet_content(frame_, packet, setup_, r);
    copy_region(frame_, base_, r);
  }
  // The overlays where they were (moved with the frame) and where they are now, and over the
  // exposed edges.
  const IRect moved_overlays{overlays_at_.x + dx, overlays_at_.y + dy, overlays_at_.w, overlays_at_.h};
  std::vector<IRect> strips = exposed;
  const IRect overlays = intersect(unite(overlays_at_.empty() ? IRect{} : moved_overlays, overlays_at), all);
  if (!overlays.empty()) strips.push_back(overlays);
  for (const IRect& r : strips) {
    copy_region(base_, frame_, r);
    paint_packet_overlays(frame_, packet, setup_, r);
  }
  result.shifted = true;
  result.shift_x = dx;
  result.shift_y = dy;
  result.strips = std::move(strips);
  result.changed = all;
  return true;
}

RenderResult Renderer::render(const RenderPacket& packet) {
  const auto start = std::chrono::steady_clock::now();
  RenderResult result;
  const int32_t w = packet.viewport.device_width(), h = packet.viewport.device_height();
  if (frame_.width != w || frame_.height != h) {
    auto made = canvas::create_image(w, h);
    frame_ = made.ok ? std::move(made.value) : canvas::Image{};
    forget_frame();
  }
  const IRect all{0, 0, frame_.width, frame_.height};
  FrameSignature sig = frame_signature(packet);
  const bool same_view = shown_ && sig.view == shown_->view && sig.pan == shown_->pan;
  const bool same_content = same_view && sig.content == shown_->content;
  const bool same_overlays = same_view && sig.overlays == shown_->overlays;
  const Value doc = packet.scene ? packet.scene->document : Value();
  // Boxes of nodes that are gone are of no further use.
  if (!doc.same(document_) && doc.is_object()) caches_.local.prune(doc);
  const std::string revision = packet.scene ? packet.scene->revision : std::string();
  const bool same_document = doc.same(document_) && revision == revision_;
  const bool refining = packet.scene && packet.scene->options.refine_vector_cache && caches_.coarse_on_screen;
  // An idle refresh reuses the frame unless a stretched surface bitmap waits for its redraw.
  const bool clean = packet.scene && !packet.scene->options.scene_dirty && !refining;
  // The painter reaches the caches through its setup; set here, so a moved renderer still
  // points at its own.
  setup_.caches = &caches_;
  // Where the overlays lie on this frame; with the last frame's, what a change of them repaints.
  const IRect overlays_at = packet.scene ? intersect(packet_overlays_extent(frame_, packet, setup_), all) : IRect{};
  const IRect overlays_moved = same_overlays ? IRect{} : unite(overlays_at_, overlays_at);
  const Matrix device = Matrix{packet.viewport.dpr, 0, 0, packet.viewport.dpr, 0, 0} * packet.viewport.transform;
  // A pan by whole device pixels of a frame whose document and everything else stayed.
  const double pan_x = device.e - shown_device_.e, pan_y = device.f - shown_device_.f;
  const bool whole_pan = shown_ && !same_view && sig.view == shown_->view && sig.content == shown_->content &&
                         same_document && !packet.dirty_rect && !refining && packet.scene &&
                         !packet.scene->options.isolation && std::floor(pan_x) == pan_x && std::floor(pan_y) == pan_y && std::abs(pan_x) < 1e6 &&
                         std::abs(pan_y) < 1e6;
  if (whole_pan && shift_frame(packet, static_cast<int32_t>(pan_x), static_cast<int32_t>(pan_y), overlays_at, result)) {
    // Served by moving the last frame.
  } else if (same_content && same_overlays && clean && !packet.dirty_rect && same_document) {
    result.reused_scene = true;
  } else if (same_content && !same_overlays && !packet.dirty_rect && same_document && !refining && packet.scene &&
             base_.width == w && base_.height == h) {
    // Only the tools' overlays changed: the document under them is the kept frame's.
    const IRect r = intersect(overlays_moved, all);
    if (!r.empty()) {
      copy_region(base_, frame_, r);
      paint_packet_overlays(frame_, packet, setup_, r);
    }
    result.overlays_only = true;
    result.changed = r;
  } else if (packet.dirty_rect && same_view && packet.scene && !packet.scene->options.isolation) {
    // Chrome is part of the view, so it is redrawn inside the rectangle with everything else;
    // overlays that moved are repainted where they were and where they are.
    const IRect r = intersect(unite(*packet.dirty_rect, overlays_moved), all);
    if (!r.empty()) paint(packet, r);
    result.used_dirty_rect = true;
    result.changed = r;
  } else {
    paint(packet, std::nullopt);
    result.dirty_fallback = packet.dirty_rect.has_value();
    result.changed = all;
  }
  shown_ = std::move(sig);
  shown_device_ = device;
  overlays_at_ = overlays_at;
  document_ = doc;
  revision_ = revision;
  result.duration_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace zarv::render
