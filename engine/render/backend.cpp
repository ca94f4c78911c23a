// The render backend: one frame buffer, reused whole when nothing changed, repainted only
// inside the dirty rectangle when the caller names one, else painted anew.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "render/backend.h"

namespace zarv::render {

namespace {

// Everything but the document that decides what a frame shows.
std::string view_signature(const RenderPacket& packet) {
  std::string sig;
  char buf[64];
  auto add = [&](double v) {
    std::snprintf(buf, sizeof buf, "%.17g,", v);
    sig += buf;
  };
  const Viewport& vp = packet.viewport;
  add(vp.css_width);
  add(vp.css_height);
  add(vp.dpr);
  for (double v : vp.transform) add(v);
  if (!packet.scene) return sig + "none";
  const SceneOptions& o = packet.scene->options;
  sig += "|";
  for (const auto& id : packet.scene->visible_surface_ids) sig += id + ",";
  sig += "|";
  for (const auto& id : o.selection) sig += id + ",";
  sig += "|";
  sig += o.show_guides ? "g" : "-";
  sig += o.bleed_preview ? "b" : "-";
  sig += o.chrome ? "c" : "-";
  sig += o.outline ? "o" : "-";
  sig += o.transparent ? "t" : "-";
  sig += o.export_view ? "e" : "-";
  sig += "|" + o.purpose + "|" + o.doc_name + "|";
  if (o.isolation) sig += o.isolation->node_id + "/" + o.isolation->surface_id;
  sig += "|";
  if (o.presentation) sig += *o.presentation;
  sig += "|";
  if (o.pasteboard) sig += *o.pasteboard;
  sig += "|";
  if (o.proof.is_object()) sig += to_json(o.proof);
  sig += "|";
  if (o.drag_ghost) {
    for (const auto& id : o.drag_ghost->ids) sig += id + ",";
    add(o.drag_ghost->alpha);
  }
  // The calendar day of `nowMs` (date fields change once a day).
  add(std::floor(o.now_ms / 86400000.0));
  return sig;
}

}  // namespace

RenderResult Renderer::render(const RenderPacket& packet) {
  const auto start = std::chrono::steady_clock::now();
  RenderResult result;
  const int32_t w = packet.viewport.device_width(), h = packet.viewport.device_height();
  if (frame_.width != w || frame_.height != h) {
    auto made = canvas::create_image(w, h);
    frame_ = made.ok ? std::move(made.image) : canvas::Image{};
    signature_.clear();
  }
  const std::string sig = view_signature(packet);
  const bool same_view = !signature_.empty() && sig == signature_;
  const Value doc = packet.scene ? packet.scene->document : Value();
  // Boxes of nodes that are gone are of no further use.
  if (!doc.same(document_) && doc.is_object()) caches_.local.prune(doc);
  const std::string revision = packet.scene ? packet.scene->revision : std::string();
  // An idle refresh reuses the frame unless a stretched surface bitmap waits for its redraw.
  const bool clean = packet.scene && !packet.scene->options.scene_dirty &&
                     !(packet.scene->options.refine_vector_cache && caches_.coarse_on_screen);
  // The painter reaches the caches through its setup; set here, so a moved renderer still
  // points at its own.
  setup_.caches = &caches_;
  if (same_view && clean && !packet.dirty_rect && doc.same(document_) && revision == revision_) {
    result.reused_scene = true;
  } else if (packet.dirty_rect && same_view && packet.scene && !packet.scene->options.isolation) {
    // Chrome and selection are part of the view, so they are redrawn inside the rectangle
    // with everything else.
    const DeviceRect r = intersect(*packet.dirty_rect, {0, 0, w, h});
    if (!r.empty()) paint_packet_region(frame_, packet, setup_, r);
    result.used_dirty_rect = true;
  } else {
    if (!frame_.data.empty()) std::fill(frame_.data.begin(), frame_.data.end(), uint8_t{0});
    caches_.coarse_on_screen = false;
    if (w > 0 && h > 0) paint_packet(frame_, packet, setup_);
    result.dirty_fallback = packet.dirty_rect.has_value();
  }
  signature_ = sig;
  document_ = doc;
  revision_ = revision;
  result.duration_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace zarv::render
