#pragma once
// The content painter: draws a surface's nodes (paths, images, text frames, groups and
// component instances) with their blend modes, opacity, effects, masks, clipping runs,
// adjustment layers and opacity gradients, isolating groups into layers where they need one,
// and keeps surface bitmaps and group layers in the stage's caches. Internal to engine/render.
//
// One painter draws one frame (or one export): it holds the frame's document, setup and
// options by reference and the little state a frame needs (how many nodes were drawn, which
// groups a surface has drawn).
//
// Its member functions live by family:
//   content.cpp         lists, nodes, styles and the outline view
//   content_paths.cpp   paths, paints and raster images
//   content_groups.cpp  groups, their layers, and component instances
//   content_masks.cpp   masks, opacity gradients, clipping runs and adjustment layers
//   surface_bitmap.cpp  surface bitmaps: when a surface may be cached, drawing and reusing it
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "render/backend.h"
#include "render/layers_p.h"
#include "render/painter_p.h"

namespace zarv::render {

// Where nodes are looked up: the document, or a component's published copy, with an
// instance's overrides laid over them.
struct Scope {
  const Value* nodes = nullptr;
  const Value* overrides = nullptr;
  int reference_depth = 0;
  Value node(const std::string& id) const;
};

// One mask of a node, as read from its record.
struct Mask {
  Value geometry;
  std::string asset_id;
  std::string combine = "intersect";
  double density = 1, feather = 0;
  bool surface_space = false, invert = false;
  Value rect;
};

// The node's enabled masks with something to draw, `mask` first, duplicates left out.
std::vector<Mask> effective_masks(const Value& node);

// Whether the node has effects (hidden ones too); background blurs only when asked.
bool has_visible_effects(const Value& node, bool ignore_background_blur);

class ContentPainter {
 public:
  ContentPainter(const Value& doc, const PainterSetup& setup, const SceneOptions& options, double dpr);
  ContentPainter(const ContentPainter&) = delete;
  ContentPainter& operator=(const ContentPainter&) = delete;

  // Drawing only for a band of the target (device pixels): nodes that miss it are passed over.
  // Its context writes nothing outside the band, and what a node draws at a pixel depends on
  // nothing beyond that pixel (effects keep a drawing out of bands), so this changes no pixel.
  void set_cull(const IRect& band) { cull_ = band; }

  // The matrix of the surface being drawn (masks in surface space are placed by it).
  void set_surface_matrix(const Matrix& sm) { surface_matrix_ = sm; }

  // A surface's master items, then its own layers, under surface matrix `m`.
  void draw_surface_content(Target& t, const Value& surface, const Matrix& m);

  // A faded copy of a node being dragged: drawn as it is, then laid over at `alpha`.
  void draw_ghost(Target& t, const Value& node, const Matrix& parent, double alpha);

  // The surface's content from its bitmap, drawing and keeping the bitmap first when it is
  // missing or stale. False when the surface cannot be cached: the caller draws it directly.
  bool draw_cached_surface(Target& t, const Value& surface, const Matrix& sm, bool refine,
                           const std::optional<IRect>& region);

 private:
  // ---- surface bitmaps (surface_bitmap.cpp)
  bool draw_bitmap_as_kept(Target& t, SurfaceBitmap& e, const Matrix& sm, bool refine);
  bool repaint_bitmap_region(Target& t, const Value& surface, const Matrix& sm, const SurfaceIndex& index,
                             const IRect& region);
  bool draw_new_bitmap(Target& t, const Value& surface, const Matrix& sm, const SurfaceIndex& index);
  // The page's background and content into its bitmap; through the index's boxes when given.
  void draw_page(Target& bt, const Value& surface, const Matrix& sm, const SurfaceIndex* index = nullptr);
  const SurfaceIndex& index_of(const Value& surface);
  void index_node(IndexedNode& item, const Value& n);
  void index_tree(IndexedNode& item, const Value& n, int depth);
  bool same_tree(const Value& n, const std::vector<Value>& tree, size_t& k, int depth);
  void draw_indexed_content(Target& t, const SurfaceIndex& index, const Matrix& sm);

  // ---- lists and nodes (content.cpp)
  void draw_list(Target& t, const Value& ids, const Matrix& parent, const Scope& scope, int depth);
  void draw_items(Target& t, const std::vector<Value>& list, const Matrix& parent, const Scope& scope,
                  int depth);
  bool outside(Target& t, const Value& node, const Matrix& parent, const Scope& scope);
  void draw_node(Target& t, const Value& node, const Matrix& parent, const Scope& scope, int depth,
                 bool plain = false);
  void draw_node_styled(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth);
  void set_effect_state(canvas::Context& ctx, const Value& effects, const Matrix& m);
  void draw_kind(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth, double opacity,
                 canvas::CompositeOp op, const Value* effects = nullptr);
  void draw_outline(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth);

  // ---- paths and rasters (content_paths.cpp)
  bool set_paint(canvas::Context& ctx, const Value& paint, const Matrix& m, bool stroke, double& alpha);
  void draw_path(Target& t, const Value& node, const Matrix& m, double opacity, canvas::CompositeOp op,
                 const Value* effects);
  void draw_raster(Target& t, const Value& node, const Matrix& m, double opacity, canvas::CompositeOp op,
                   const Value* effects);

  // ---- groups and references (content_groups.cpp)
  bool pass_through(const Value& node, double opacity, canvas::CompositeOp op) const;
  void fill_and_clip_frame(Target& t, const Value& node, const Matrix& m);
  Value clip_to_child(Target& t, const Value& node, const Matrix& m, const Scope& scope, Value children);
  void draw_group_content(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth);
  void draw_group(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth, double opacity,
                  canvas::CompositeOp op, const Value* effects);
  void group_refs(const Value& group, std::vector<Value>& refs);
  static bool reusable(const GroupLayer& e, const std::vector<Value>& refs, const Matrix& m, IRect at);
  LayerStyle style_of(Target& t, const Value* effects, const Matrix& m);
  IRect layer_bounds(Target& t, const Value& node, const Matrix& m, const Scope& scope);
  void draw_reference(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth,
                      double opacity, canvas::CompositeOp op, const Value* effects);

  // ---- masks, opacity gradients, clipping runs, adjustments (content_masks.cpp)
  void draw_mask(canvas::Context& ctx, const Mask& mk, const Value& node, const Matrix& mm, double s);
  void draw_masked(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth);
  void draw_opacity_gradient(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth);
  void draw_clip_run(Target& t, const Value& base, const std::vector<Value>& list, size_t from, size_t to,
                     const Matrix& parent, const Scope& scope, int depth);
  void apply_adjustment(Target& t, const Value& node, const Matrix& m);

  // A damaged tree that lists one subtree under many parents stops drawing after this many.
  static constexpr int64_t kMaxNodeDraws = 200000;
  int64_t draws_ = 0;
  std::optional<IRect> cull_;
  // Groups drawn on the current surface: in a whole tree each is drawn once.
  std::unordered_set<std::string> drawn_groups_;
  const Value& doc_;
  const PainterSetup& setup_;
  const SceneOptions& options_;
  const double dpr_;
  Matrix surface_matrix_;
  Value nodes_;
  Scope root_scope_;
};

}  // namespace zarv::render
