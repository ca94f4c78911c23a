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

// One top-level node of a surface as its index keeps it: the records of its whole tree (what
// its box and whether it may be cached depend on) and where it paints in surface units.
struct IndexedNode {
  Value node;               // null when the list names a missing node
  std::vector<Value> tree;  // the node and its descendants as found, depth first
  Box box;                  // its box in surface units (invalid: empty group)
  double extent = 0;        // how far it paints beyond the box, in surface units
  bool trusted = true;      // the box holds the ink
  bool hidden = false;
  bool clip_to_below = false;
  bool plain = true;        // plain vector drawing (text aside)
  bool has_text = false;    // holds text: plain only while zoomed out
  bool has_frames = false;  // holds a text frame or a frame group (the chrome outlines those)
};

// A surface's drawn lists (its master's items, then its own layers) with every top-level
// node's box, kept across revisions: an edit recomputes only the nodes whose trees changed,
// so finding what a dirty rectangle touches, and whether the page may stay a bitmap, costs
// an identity check per node instead of a walk through every record.
struct SurfaceIndex {
  struct List {
    Value ids;
    std::vector<IndexedNode> items;
    bool clip_runs = false;  // a node clips to the one below: drawn through the full list
  };
  Value surface, master, nodes;
  std::vector<Value> shared;  // the document's records every node may draw with
  std::vector<List> lists;
  bool duplicates = false;  // a node drawn twice (a damaged tree): never cached
  bool plain = true, has_text = false;
  bool on_page = true;  // every visible node lies on the page and paints near its box
  bool own_frames = false;  // the surface's own layers hold a frame the chrome outlines
  uint64_t stamp = 0;   // changes whenever anything above changes
};

// A surface drawn once into its own bitmap, at one device scale and sub-pixel phase, from
// its index at `stamp`: while the index keeps that stamp the bitmap stands for the surface's
// content.
struct SurfaceBitmap {
  canvas::Image image;
  double scale = 0;                  // device pixels per unit
  double phase_x = 0, phase_y = 0;   // where the surface's origin falls inside the first pixel
  uint64_t stamp = 0;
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

  // The surface's index (created empty on first use); `stamp()` numbers its versions.
  SurfaceIndex& index(const std::string& id) { return indexes_[id]; }
  const SurfaceIndex* find_index(const std::string& id) const {
    auto it = indexes_.find(id);
    return it == indexes_.end() ? nullptr : &it->second;
  }
  uint64_t next_stamp() { return ++stamps_; }

  void clear() {
    surfaces_.clear();
    indexes_.clear();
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
  std::unordered_map<std::string, SurfaceIndex> indexes_;
  uint64_t clock_ = 0;
  uint64_t stamps_ = 0;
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
  // Where the camera puts the world (the translation of the viewport's transform): a change
  // of it alone moves the whole frame, which a pan by whole device pixels reuses shifted.
  std::string pan;
  // What changes only where the caller's dirty rectangle says: the live paint.
  std::string content;
  // The tools' overlays (the selection, hover, band, guides, label and preview): they change
  // only where they were and where they are now, which the backend works out itself.
  std::string overlays;
  friend bool operator==(const FrameSignature& a, const FrameSignature& b) {
    return a.view == b.view && a.pan == b.pan && a.content == b.content && a.overlays == b.overlays;
  }
};
FrameSignature frame_signature(const RenderPacket& packet);

struct RenderResult {
  double duration_ms = 0;
  bool used_dirty_rect = false;
  bool dirty_fallback = false;
  bool reused_scene = false;
  bool overlays_only = false;  // only the overlays changed: laid again over the kept frame
  IRect changed;               // every device pixel that differs from the last frame (empty when reused)
  // A pan by whole device pixels: the last frame was moved by (shift_x, shift_y) and only
  // `strips` were drawn (the exposed edges and where the overlays changed). A caller holding
  // the last frame moves it likewise and takes only the strips; `changed` still covers
  // everything that moved.
  bool shifted = false;
  int32_t shift_x = 0, shift_y = 0;
  std::vector<IRect> strips;
};

class Renderer {
 public:
  explicit Renderer(PainterSetup setup) : setup_(std::move(setup)) {}
  RenderResult render(const RenderPacket& packet);
  const canvas::Image& frame() const { return frame_; }
  // Drops the last frame (a resize does this).
  void forget_frame() {
    shown_.reset();
    shown_device_ = {};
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
  // The last frame moved by whole pixels (dx, dy), its exposed edges drawn anew; false when
  // this pan cannot be served that way.
  bool shift_frame(const RenderPacket& packet, int32_t dx, int32_t dy, const IRect& overlays_at, RenderResult& result);

  IRect overlays_at_;  // where the last frame's overlays lie
  Matrix shown_device_;  // the last frame's world-to-device matrix
  std::optional<FrameSignature> shown_;  // what the frame shows; nothing before the first
  Value document_;
  std::string revision_;
};

}  // namespace zarv::render
