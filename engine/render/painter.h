#pragma once
// The painter: draws a render packet onto the engine's canvas. Surfaces with their
// backgrounds, master items and layers; every node composited with its blend mode, opacity,
// masks, clipping run, adjustment layers and opacity gradient; then the editing chrome.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/value.h"
#include "canvas/canvas.h"
#include "render/scene.h"

namespace zarv::render {

// Decoded pixels of an image asset (premultiplied), or nothing when it cannot be drawn.
using ImageResolver = std::function<std::shared_ptr<const canvas::Image>(const std::string& asset_id)>;

struct Theme {
  std::string pasteboard = "#e8e8ec";
  std::string hairline = "rgba(0,0,0,0.18)";
  std::string accent = "#2f6bff";
  std::string shadow = "rgba(0,0,0,0.18)";
  std::string label = "#5c5c66";
  std::string presentation = "#000000";
};

struct PainterSetup {
  ImageResolver images;
  Theme theme;
  std::shared_ptr<const canvas::Font> ui_font;  // surface names; none: names are left out
};

// Paints the whole packet onto `target` (sized to the viewport's device size).
void paint_packet(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup);

// Paints only the device rectangle `clip` of the packet (the rest of `target` is untouched).
void paint_packet_region(canvas::Image& target, const RenderPacket& packet, const PainterSetup& setup,
                         const DeviceRect& clip);

// One surface as exports draw it: no chrome, over its background (unless `transparent`), at
// `scale` device pixels per unit. Fails with a message for a missing surface or a size beyond
// the compositor's limits.
struct SurfaceRender {
  bool ok = false;
  std::string error;
  canvas::Image image;
};
SurfaceRender render_surface(const Value& doc, std::string_view surface_id_or_name, double scale, bool transparent,
                             const PainterSetup& setup);

// The canvas operation a node's `blend` draws with ("normal" and unknown names: source-over).
canvas::CompositeOp blend_op(const Value& blend);

// The backend: paints packets into its own frame, reusing the last frame when nothing changed
// and repainting only the dirty rectangle when one is given.
struct RenderResult {
  double duration_ms = 0;
  bool used_dirty_rect = false;
  bool dirty_fallback = false;
  bool reused_scene = false;
};

class Renderer {
 public:
  explicit Renderer(PainterSetup setup) : setup_(std::move(setup)) {}
  RenderResult render(const RenderPacket& packet);
  const canvas::Image& frame() const { return frame_; }
  // Drops the last frame (a resize does this).
  void forget_frame() { signature_.clear(); }
  void set_setup(PainterSetup setup) { setup_ = std::move(setup); signature_.clear(); }

 private:
  PainterSetup setup_;
  canvas::Image frame_;
  std::string signature_;
  Value document_;
  std::string revision_;
};

}  // namespace zarv::render
