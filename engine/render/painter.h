#pragma once
// The painter: draws a render packet onto the engine's canvas. Surfaces with their
// backgrounds, master items and layers; every node composited with its blend mode, opacity,
// masks, clipping run, adjustment layers and opacity gradient; then the editing chrome.
// Also one surface as exports draw it, and page thumbnails. The stage's frame buffer and
// caches are the backend's (render/backend.h).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "canvas/canvas.h"
#include "render/chrome.h"
#include "render/scene.h"

namespace zarv::render {

class RenderCaches;

// Decoded pixels of an image asset (premultiplied), or nothing when it cannot be drawn.
using ImageResolver = std::function<std::shared_ptr<const canvas::Image>(const std::string& asset_id)>;

struct PainterSetup {
  ImageResolver images;
  Theme theme;
  std::shared_ptr<const canvas::Font> ui_font;  // surface names; none: names are left out
  RenderCaches* caches = nullptr;               // the stage's caches; none for exports
  // The soft-proof passes of colour management, run while the scene carries proof settings:
  // one over each surface as drawn (under the surface's device matrix), one over them all.
  std::function<void(canvas::Context&, const Value& surface, const Matrix& device, const Value& proof)>
      proof_surface;
  std::function<void(canvas::Context&, const Value& proof)> proof_all;
};

// Paints the whole packet onto `target` (sized to the viewport's device size).
void paint_packet(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup);

// Paints only the device rectangle `clip` of the packet (the rest of `target` is untouched).
void paint_packet_region(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup,
                         const IRect& clip);

// A stage frame in two parts: everything but the overlays, and the overlays over it. The
// stage keeps the first so that a change of overlays alone is laid over it again without
// drawing the document. Both paint only inside `clip` when given.
void paint_packet_content(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup,
                          const std::optional<IRect>& clip);
void paint_packet_overlays(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup,
                           const std::optional<IRect>& clip);
// The device rectangle the editing tools' overlays cover on the packet's frame (`target`
// only lends its context for measuring text); empty when none shows.
IRect packet_overlays_extent(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup);

// One surface as exports draw it: no chrome, over its background (unless `transparent`), at
// `scale` device pixels per unit. Fails with a message for a missing surface or a size beyond
// the compositor's limits.
Result<canvas::Image> render_surface(const Value& doc, std::string_view surface_id_or_name, double scale,
                                     bool transparent, const PainterSetup& setup);

// A page thumbnail: the surface scaled to fit max_w × max_h (each side at least one pixel),
// over its background when it has one, master items and layers, no chrome.
Result<canvas::Image> render_thumbnail(const Value& doc, std::string_view surface_id, double max_w, double max_h,
                                       const PainterSetup& setup);
// What a thumbnail is drawn from: the surface, its master, every node of their trees, and the
// document's shared records (styles, swatches, variables, brushes, assets, fonts, stories,
// components), in a fixed order.
std::vector<Value> thumbnail_refs(const Value& doc, const Value& surface);

// The canvas operation a node's `blend` draws with ("normal" and unknown names: source-over).
canvas::CompositeOp blend_op(const Value& blend);

}  // namespace zarv::render
