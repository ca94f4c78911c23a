#pragma once
// The scene compiler: turns the live document and the view into an immutable render packet
// for the painter. The document is an immutable value, so a snapshot of it is free; what the
// compiler keeps between frames is what it derived from it (each surface's root facts and
// visual bounds, each node's own box and reach), and a new revision recomputes only the
// nodes whose records changed.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/value.h"
#include "document/records.h"
#include "render/bounds.h"

namespace zarv::render {

struct Viewport {
  double css_width = 0, css_height = 0, dpr = 1;
  Matrix transform = Matrix{};  // world to CSS pixels (the camera)
  int32_t device_width() const;   // max(0, round(css × dpr))
  int32_t device_height() const;
};

struct Isolation {
  std::string node_id, surface_id;
};

// Nodes being dragged, drawn again as faded copies over the scene.
struct DragGhost {
  std::vector<std::string> ids;
  double alpha = 0.5;
};

// What the editing tools show over the stage while the user works, in world coordinates
// (document units before the camera: a surface sits at its frame's x and y). Empty or absent
// fields show nothing. Drawn by the chrome (chrome_p.h), never by exports.
struct WorldLine {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const WorldLine&, const WorldLine&) = default;
};
struct SizeLabel {
  std::string text;
  double x = 0, y = 0;  // the pill is centred on x, its top a little below y
};
struct ShapePreview {
  std::string surface_id;
  Value node;  // a node record in the surface's coordinates, drawn as its outline
};
struct Overlays {
  std::string hover;                // a node id, outlined; empty: none
  std::optional<WorldLine> band;    // the select band's corners
  std::vector<WorldLine> guides;    // snap guides
  std::optional<SizeLabel> label;
  std::optional<ShapePreview> preview;
};

struct SceneOptions {
  std::vector<std::string> selection;
  Overlays overlays;
  bool refine_vector_cache = false;
  bool scene_dirty = true;  // false only when nothing in the document changed
  bool show_guides = true;
  bool bleed_preview = false;
  bool chrome = true;
  bool outline = false;
  std::string purpose;
  std::optional<Isolation> isolation;
  std::optional<std::string> presentation;  // the presented surface id
  std::string doc_name;
  double now_ms = 0;
  Value live_paint;  // null, or {nodeId, transform, size, ...}
  std::optional<std::string> pasteboard;  // a colour, or the theme's
  bool transparent = false;  // leave surface backgrounds out (exports with transparency)
  // As exports draw: no pasteboard, no surface shadow, no checkerboard where a surface has
  // no background.
  bool export_view = false;
  std::optional<DragGhost> drag_ghost;  // only when ids are present
  Value proof;                          // soft-proof settings, or null
};

// What the compiler knows of one surface of the snapshot.
struct SurfaceRoot {
  Value surface;
  Value children;
  size_t child_count = 0;
  Value background;
  double x = 0, y = 0, w = 0, h = 0;
  std::optional<Box> visual_bounds;  // nothing when unknown
  SurfaceContent content;            // what visual_bounds is made of
};

struct Snapshot {
  uint64_t source = 0;
  std::string revision;
  Value document;
  std::vector<SurfaceRoot> surface_roots;
  std::unordered_map<std::string, int> node_surface_indices;
};

struct Scene {
  std::string revision;
  Value document;
  std::vector<std::string> visible_surface_ids;
  SceneOptions options;
};

struct RenderPacket {
  int version = 1;
  Viewport viewport;
  std::optional<IRect> dirty_rect;
  std::optional<Scene> scene;
};

struct CompileInput {
  Value doc;
  uint64_t source = 0;  // which live document (a tab) this is; another one takes a full snapshot
  std::optional<std::set<std::string>> scope;  // surfaces the view is limited to
  std::string revision;
  std::optional<std::vector<std::string>> changed_node_ids;
  Viewport viewport;
  std::optional<IRect> dirty_rect;
  SceneOptions options;
};

class SceneCompiler {
 public:
  RenderPacket compile(const CompileInput& input);
  void invalidate();
  void dispose() { invalidate(); }
  const Snapshot* snapshot() const { return snapshot_ ? &*snapshot_ : nullptr; }

  struct Stats {
    int full_snapshots = 0;
    int partial_snapshots = 0;
    int nodes_recomputed = 0;  // by the last compile
  };
  const Stats& stats() const { return stats_; }

 private:
  void take_full(const CompileInput& input);
  bool take_partial(const CompileInput& input);
  bool moved_within(SurfaceRoot& root, const Value& before, const Value& after, const std::vector<std::string>& ids);
  std::optional<Snapshot> snapshot_;
  LocalCache cache_;
  Stats stats_;
};

// The surfaces of the snapshot to draw for a view, in document order.
std::vector<std::string> visible_surfaces(const Snapshot& snapshot, const Viewport& viewport,
                                          const std::optional<std::set<std::string>>& scope,
                                          const SceneOptions& options);

// Regions that changed on the canvas during a paint stroke: at most 8; overlapping regions
// merge; more than 8, or more than 60 % of the canvas covered, means the whole frame.
class DirtyRegions {
 public:
  DirtyRegions(int32_t canvas_width, int32_t canvas_height) : width_(canvas_width), height_(canvas_height) {}
  void add(IRect rect);
  bool full() const { return full_; }
  const std::vector<IRect>& regions() const { return regions_; }
  // Nothing for a full frame, else the union of every region, so nothing painted since the
  // last frame is left out.
  std::optional<IRect> result() const;

 private:
  int32_t width_, height_;
  bool full_ = false;
  std::vector<IRect> regions_;
};

// The device rectangle a paint stroke changed: `dirty` in the painted target's pixels
// (`target_w` × `target_h`), mapped to the node's units (`size`), through `node_to_surface`
// (the node's matrix with its ancestors'), the surface offset, the camera and the dpr,
// grown by max(2, 2 × dpr) and clipped to the canvas. Nothing when it misses the canvas.
std::optional<IRect> live_raster_dirty_rect(const IRect& dirty, int32_t target_w, int32_t target_h,
                                            double size_x, double size_y,
                                            const Matrix& node_to_surface, double surface_x,
                                            double surface_y, const Viewport& viewport);

// The device rectangle an edit of `ids` changes on a frame of `viewport`: each node's box with
// its visual extent before and after the edit, united and grown by a pixel for antialiasing
// and by the reach of the selection handles drawn around it.
// Nothing when a box cannot be trusted or a node is added, removed or moved to another
// surface: the whole frame is drawn then.
std::optional<IRect> edit_dirty_rect(const Value& before, const Value& after, const std::vector<std::string>& ids,
                                     const Viewport& viewport);

}  // namespace zarv::render
