#pragma once
// The painter: draws a render packet onto the engine's canvas. Surfaces with their
// backgrounds, master items and layers; every node composited with its blend mode, opacity,
// masks, clipping run, adjustment layers and opacity gradient; then the editing chrome.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/value.h"
#include "canvas/canvas.h"
#include "render/bounds.h"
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
  std::string guide = "#00b4d8";
  std::string margin = "rgba(214,51,132,0.7)";
  std::string bleed = "rgba(230,57,70,0.8)";
};

// A surface drawn once into its own bitmap, at one device scale and sub-pixel phase, and the
// records it was drawn from: while every one of them is the very same value the bitmap stands
// for the surface's content.
struct SurfaceBitmap {
  canvas::Image image;
  double scale = 0;                  // device pixels per unit
  double phase_x = 0, phase_y = 0;   // where the surface's origin falls inside the first pixel
  std::vector<Value> refs;
  uint64_t used = 0;
  int64_t pixels() const { return int64_t{image.width} * image.height; }
};

// An isolated group's layer as last drawn: under matrix `m`, covering device rectangle `at`.
struct GroupLayer {
  canvas::Image image;
  canvas::Matrix m;
  canvas::IRect at;
  std::vector<Value> refs;
  uint64_t used = 0;
};

// What the stage keeps between frames. Limits are in pixels.
class RenderCaches {
 public:
  static constexpr int64_t kSurfaceTotal = int64_t{32} << 20;
  static constexpr int64_t kSurfaceEntry = int64_t{16} << 20;

  static constexpr size_t kGroupEntries = 16;
  static constexpr int64_t kGroupPixels = int64_t{16} << 20;

  SurfaceBitmap* surface(const std::string& id);
  // Oldest entries go first until the total fits; the newest always stays.
  void keep_surface(const std::string& id, SurfaceBitmap entry);
  size_t surface_count() const { return surfaces_.size(); }
  int64_t surface_pixels() const;
  // Page thumbnails by "surface id:WxH", while every record they were drawn from is the
  // same; at most max(100, 2 × surfaces + 8), the least recently used going first.
  const canvas::Image* thumbnail(const std::string& key, const std::vector<Value>& refs);
  void keep_thumbnail(const std::string& key, std::vector<Value> refs, canvas::Image image, size_t surface_count);
  size_t thumbnail_count() const { return thumbnails_.size(); }
  // Group layers by "group:" + node id: at most 16, 16 Mi pixels in all, oldest first out.
  GroupLayer* group_layer(const std::string& key);
  void keep_group_layer(const std::string& key, GroupLayer entry);
  size_t group_count() const { return groups_.size(); }

  void clear() {
    surfaces_.clear();
    thumbnails_.clear();
    groups_.clear();
    local.clear();
    coarse_on_screen = false;
  }
  // A surface bitmap drawn at another scale or phase than the frame's is showing: the next
  // refinement must draw it anew.
  bool coarse_on_screen = false;
  // Node boxes and extents by record, for the checks that decide what may be cached.
  LocalCache local;

 private:
  struct Thumbnail {
    std::vector<Value> refs;
    canvas::Image image;
    uint64_t used = 0;
  };
  std::unordered_map<std::string, SurfaceBitmap> surfaces_;
  std::unordered_map<std::string, Thumbnail> thumbnails_;
  std::unordered_map<std::string, GroupLayer> groups_;
  uint64_t clock_ = 0;
};

struct PainterSetup {
  ImageResolver images;
  Theme theme;
  std::shared_ptr<const canvas::Font> ui_font;  // surface names; none: names are left out
  RenderCaches* caches = nullptr;               // the stage's caches; none for exports
  // The soft-proof passes of colour management, run while the scene carries proof settings:
  // one over each surface as drawn (under the surface's device matrix), one over them all.
  std::function<void(canvas::Context&, const Value& surface, const canvas::Matrix& device, const Value& proof)>
      proof_surface;
  std::function<void(canvas::Context&, const Value& proof)> proof_all;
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

// A page thumbnail: the surface scaled to fit max_w × max_h (each side at least one pixel),
// over its background when it has one, master items and layers, no chrome.
SurfaceRender render_thumbnail(const Value& doc, std::string_view surface_id, double max_w, double max_h,
                               const PainterSetup& setup);
// What a thumbnail is drawn from: the surface, its master, every node of their trees, and the
// document's shared records (styles, swatches, variables, brushes, assets, fonts, stories,
// components), in a fixed order.
std::vector<Value> thumbnail_refs(const Value& doc, const Value& surface);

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
  void set_setup(PainterSetup setup) {
    setup_ = std::move(setup);
    signature_.clear();
    caches_.clear();
  }
  RenderCaches& caches() { return caches_; }
  const PainterSetup& setup() const { return setup_; }

 private:
  PainterSetup setup_;
  RenderCaches caches_;
  canvas::Image frame_;
  std::string signature_;
  Value document_;
  std::string revision_;
};

}  // namespace zarv::render
