#pragma once
// The render backend: the stage's frame buffer and the caches it keeps between frames. It
// paints packets into its own frame, reuses the last frame whole when nothing it shows
// changed, and repaints only the dirty rectangle when the caller names one; between frames it
// keeps a bitmap per page of plain vector content, the layers of isolated groups and page
// thumbnails, within pixel budgets.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/value.h"
#include "canvas/canvas.h"
#include "render/bounds.h"
#include "render/painter.h"
#include "render/scene.h"

namespace zarv::render {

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
  Matrix m;
  IRect at;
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

// What a frame shows apart from the document (which the backend compares by identity, with
// its revision). Written out from every field of the packet's viewport, scene and options
// (backend.cpp names each one, so an option added to SceneOptions does not compile until it
// is placed here), in three parts:
struct FrameSignature {
  // What may show anywhere on the frame: the viewport, the surfaces drawn and the options
  // but the live paint and the tools' overlays. When it changes, a dirty rectangle cannot
  // say what to repaint.
  std::string view;
  // What changes only where the caller's dirty rectangle says: the live paint.
  std::string content;
  // The tools' overlays (the selection, hover, band, guides, label and preview): they change
  // only where they were and where they are now, which the backend works out itself.
  std::string overlays;
  friend bool operator==(const FrameSignature& a, const FrameSignature& b) {
    return a.view == b.view && a.content == b.content && a.overlays == b.overlays;
  }
};
FrameSignature frame_signature(const RenderPacket& packet);

struct RenderResult {
  double duration_ms = 0;
  bool used_dirty_rect = false;
  bool dirty_fallback = false;
  bool reused_scene = false;
  bool overlays_only = false;  // only the overlays changed: laid again over the kept frame
  IRect changed;               // the device rectangle repainted (empty when reused)
};

class Renderer {
 public:
  explicit Renderer(PainterSetup setup) : setup_(std::move(setup)) {}
  RenderResult render(const RenderPacket& packet);
  const canvas::Image& frame() const { return frame_; }
  // Drops the last frame (a resize does this).
  void forget_frame() {
    shown_.reset();
    base_ = {};
  }
  void set_setup(PainterSetup setup) {
    setup_ = std::move(setup);
    forget_frame();
    caches_.clear();
  }
  RenderCaches& caches() { return caches_; }
  const PainterSetup& setup() const { return setup_; }

 private:
  PainterSetup setup_;
  RenderCaches caches_;
  // Paints the content inside `region` (the whole frame when none), keeps it as the base and
  // lays the overlays over it.
  void paint(const RenderPacket& packet, const std::optional<IRect>& region);

  canvas::Image frame_;
  // The last frame without its overlays: a change of overlays alone starts from it.
  canvas::Image base_;
  IRect overlays_at_;  // where the last frame's overlays lie
  std::optional<FrameSignature> shown_;  // what the frame shows; nothing before the first
  Value document_;
  std::string revision_;
};

}  // namespace zarv::render
