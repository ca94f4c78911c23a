// The content painter's lists and nodes: which nodes of a list are drawn and in what order,
// how each one's style (masks, opacity gradient, adjustment, blend, opacity, effects) is
// applied, and the outline view.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "document/paint.h"
#include "render/adjust.h"
#include "render/content_p.h"

namespace zarv::render {

using canvas::CompositeOp;

// Looks the id up in the scope's node table. With overrides, builds a copy of the node with each
// override field set on it, except id, kind and children, so an override can restyle a node but
// never change its identity, kind or structure. A missing node, or a non-object override, comes
// back unchanged.
Value Scope::node(const std::string& id) const {
  const Value& n = (*nodes)[id];
  if (!overrides || !n.is_object()) return n;
  const Value& o = (*overrides)[id];
  if (!o.is_object()) return n;
  ObjectBuilder b(n);
  for (const auto& [k, v] : o.fields())
    if (k != "id" && k != "kind" && k != "children") b.set(k, v);
  return b.build();
}

// Gathers the single "mask" first, then each entry of "masks", in that order. Masks are skipped
// when they are not objects, when "enabled" is explicitly false (a missing flag counts as
// enabled), or when they have neither geometry nor an asset id.
std::vector<Mask> effective_masks(const Value& node) {
  std::vector<Mask> out;
  std::unordered_set<std::string> seen;
  auto take = [&](const Value& m) {
    if (!m.is_object()) return;
    if (m["enabled"].is_bool() && !m["enabled"].as_bool()) return;
    const bool has_geometry = m["geometry"].is_object();
    const std::string& asset = m["assetId"].as_string();
    if (!has_geometry && asset.empty()) return;
    // The duplicate key is the mask's id, or its asset and name when it has no id. For example,
    // {id:"a"} in "mask" and again in "masks" yields one mask. Masks with neither key are never
    // merged.
    std::string key = m["id"].is_string() ? "id:" + m["id"].as_string()
                      : !asset.empty()   ? "asset:" + asset + ":" + m["name"].as_string()
                                         : "";
    if (!key.empty() && !seen.insert(key).second) return;
    Mask mk;
    if (has_geometry) mk.geometry = m["geometry"];
    mk.asset_id = asset;
    const std::string& combine = m["combine"].as_string();
    // Only "add" and "subtract" are stored; any other value leaves the Mask's default combine.
    if (combine == "add" || combine == "subtract") mk.combine = combine;
    // Density defaults to 1 and is clamped to 0..1. Feather defaults to 0 and is never negative.
    mk.density = std::clamp(num(m["density"], 1), 0.0, 1.0);
    mk.feather = std::max(0.0, num(m["feather"], 0));
    mk.surface_space = m["coordinateSpace"].as_string() == "surface";
    mk.invert = m["invert"].is_true();
    mk.rect = m["rect"];
    out.push_back(std::move(mk));
  };
  take(node["mask"]);
  for (const auto& m : node["masks"].items()) take(m);
  return out;
}

// Any object entry counts, hidden ones included. When asked, background blurs are passed over,
// which is what pass_through relies on.
bool has_visible_effects(const Value& node, bool ignore_background_blur) {
  for (const auto& e : node["effects"].items()) {
    if (!e.is_object()) continue;
    if (ignore_background_blur && e["type"].as_string() == "backgroundBlur") continue;
    return true;  // hidden effects count here, as the isolation rule says
  }
  return false;
}

ContentPainter::ContentPainter(const Value& doc, const PainterSetup& setup, const SceneOptions& options, double dpr)
    : doc_(doc), setup_(setup), options_(options), dpr_(dpr) {
  // root_scope_ points at this member, and culling, group dedup and layer caching compare
  // scope.nodes with &nodes_ to tell the root scope from a reference's.
  nodes_ = doc_["nodes"];
  root_scope_.nodes = &nodes_;
}

void ContentPainter::draw_surface_content(Target& t, const Value& surface, const Matrix& m) {
  // Cleared once per surface, so each group id draws at most once across the master's items and
  // the page's.
  drawn_groups_.clear();
  // Master items first, then the page's own layers.
  const std::string& master = surface["masterId"].as_string();
  if (!master.empty()) {
    for (const auto& s : doc_["surfaces"].items()) {
      // Takes the first surface with the master's id, skipping a page that names itself as its
      // master. Both lists use the same matrix.
      if (s["id"].as_string() == master && !s["id"].same(surface["id"])) {
        draw_list(t, s["children"], m, root_scope_, 0);
        break;
      }
    }
  }
  draw_list(t, surface["children"], m, root_scope_, 0);
}

// Draws the node into a layer as large as the target's drawable area, then composites it with
// alpha clamped to 0..1. If no layer can be made, nothing is drawn.
void ContentPainter::draw_ghost(Target& t, const Value& node, const Matrix& parent, double alpha) {
  auto layer = make_layer(t.drawable());
  if (!layer) return;
  Target lt = layer->target();
  drawn_groups_.clear();
  draw_node(lt, node, parent, root_scope_, 0);
  LayerStyle style;
  style.alpha = std::clamp(alpha, 0.0, 1.0);
  composite(t, layer->image(), layer->at, style);
}

// ---- lists ---------------------------------------------------------------------------

void ContentPainter::draw_list(Target& t, const Value& ids, const Matrix& parent, const Scope& scope, int depth) {
  if (depth > kMaxDepth) return;
  std::vector<Value> list;
  list.reserve(ids.size());
  bool adjusts = false;
  // Ids that resolve to no object are dropped here, so a clip run's base is the nearest existing
  // node below it.
  for (const auto& id : ids.items()) {
    Value n = scope.node(id.as_string());
    if (!n.is_object()) continue;
    // Only a visible adjustment layer makes the list isolate itself.
    if (!is_hidden(n) && is_adjustment_layer(n)) adjusts = true;
    list.push_back(std::move(n));
  }
  // The outline view draws adjustment layers as outlines, so no layer is needed there.
  if (adjusts && !options_.outline) {
    // The list draws into its own layer so its adjustments reach only what lies below
    // them in this list, never what lies below the list.
    Box bounds;
    // If any visible node's box cannot be trusted, the layer covers the whole drawable area.
    bool trusted = true;
    double extent = 0;
    for (const auto& n : list) {
      if (is_hidden(n)) continue;
      const auto nm = parent * node_transform(n);
      bounds.add(node_box(doc_, n, nm, trusted));
      extent = std::max(extent, visual_extent(doc_, n, nm));
    }
    // The union of boxes is grown by the largest visual extent plus one pixel, then clipped. For
    // example, x 10..50 with extent 3 becomes 6..54.
    IRect at = trusted ? intersect(to_irect(bounds.grown(extent + 1)), t.drawable()) : t.drawable();
    // If no layer can be made, the list draws straight into the target, and its adjustments then
    // reach below the list as well.
    if (auto layer = make_layer(at)) {
      Target lt = layer->target();
      draw_items(lt, list, parent, scope, depth);
      composite(t, layer->image(), at, {});
      return;
    }
  }
  draw_items(t, list, parent, scope, depth);
}

// base is the latest node that is not clipToBelow, hidden ones included. A clipToBelow node with
// no base draws normally and becomes the base.
void ContentPainter::draw_items(Target& t, const std::vector<Value>& list, const Matrix& parent, const Scope& scope,
                                int depth) {
  const Value* base = nullptr;
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& n = list[i];
    if (n["clipToBelow"].is_true() && base) {
      size_t j = i;
      while (j < list.size() && list[j]["clipToBelow"].is_true()) ++j;
      // The whole run is skipped when its base is hidden.
      if (!is_hidden(*base)) draw_clip_run(t, *base, list, i, j, parent, scope, depth);
      i = j - 1;
      continue;
    }
    base = &n;
    if (is_hidden(n)) continue;
    if (outside(t, n, parent, scope)) continue;
    draw_node(t, n, parent, scope, depth);
  }
}

// Whether the node cannot reach what the target shows (a dirty rectangle, a layer, the
// canvas): its box grown by its extent misses it. Untrusted boxes are always drawn.
bool ContentPainter::outside(Target& t, const Value& node, const Matrix& parent, const Scope& scope) {
  // Culling is off inside references or overrides and during live paint: in those cases the node
  // is always drawn.
  if (scope.overrides || scope.nodes != &nodes_ || options_.live_paint.is_object()) return false;
  const auto m = parent * node_transform(node);
  LocalCache* local = setup_.caches ? &setup_.caches->local : nullptr;
  bool trusted = true;
  const Box box = node_box(doc_, node, m, trusted, local);
  if (!trusted || !box.valid) return false;
  // Two extra pixels cover rounding. cull_, when set, narrows the target's drawable area further.
  const IRect r = to_irect(box.grown(visual_extent(doc_, node, m, local) + 2));
  return intersect(r, cull_ ? intersect(t.drawable(), *cull_) : t.drawable()).empty();
}

// ---- one node ------------------------------------------------------------------------

void ContentPainter::draw_node(Target& t, const Value& node, const Matrix& parent, const Scope& scope, int depth,
                               bool plain) {
  // A damaged tree that lists one subtree under many parents stops drawing here rather
  // than growing without end.
  if (depth > kMaxDepth || ++draws_ > kMaxNodeDraws) return;
  // Only root-scope groups without overrides are deduplicated. A group listed under a second
  // parent draws only the first time it is reached.
  if (node["kind"].as_string() == "group" && scope.nodes == &nodes_ && !scope.overrides &&
      !drawn_groups_.insert(node["id"].as_string()).second)
    return;
  Matrix m = parent * node_transform(node);
  // A non-finite matrix skips the node and its whole subtree.
  if (!m.finite()) return;
  const std::string& id = node["id"].as_string();
  const Value& live = options_.live_paint;
  // The node being live-painted takes its transform and size from live_paint, and its matrix is
  // rebuilt from them.
  if (live.is_object() && live["nodeId"].as_string() == id) {
    Value n = node;
    if (live["transform"].is_array()) n = n.with("transform", live["transform"]);
    if (live["size"].is_object()) n = n.with("size", live["size"]);
    m = parent * node_transform(n);
    if (!plain) return draw_node_styled(t, n, m, scope, depth);
    return draw_kind(t, n, m, scope, depth, 1, CompositeOp::SourceOver);
  }
  if (plain) return draw_kind(t, node, m, scope, depth, 1, CompositeOp::SourceOver);
  draw_node_styled(t, node, m, scope, depth);
}

// Precedence is outline, adjustment, masks, opacity gradient, then plain drawing. The mask and
// gradient paths call back here with their own fields stripped.
void ContentPainter::draw_node_styled(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth) {
  if (options_.outline) return draw_outline(t, node, m, scope, depth);
  if (is_adjustment_layer(node)) return apply_adjustment(t, node, m);
  if (!effective_masks(node).empty()) return draw_masked(t, node, m, scope, depth);
  if (node["opacityGradient"].is_object()) return draw_opacity_gradient(t, node, m, scope, depth);
  const double opacity = std::clamp(num(node["opacity"], 1), 0.0, 1.0);
  draw_kind(t, node, m, scope, depth, opacity, blend_op(node["blend"]), &node["effects"]);
}

// Filter effects and simple shadows as the context's filter and shadow.
void ContentPainter::set_effect_state(canvas::Context& ctx, const Value& effects, const Matrix& m) {
  // s converts document-unit radii and blurs to device pixels. For example, the default blur
  // radius 4 at scale 2 becomes 8, capped at 500.
  const double s = std::max(m.max_scale(), 1e-9);
  for (const auto& e : effects.items()) {
    // Hidden effects are ignored here, although has_visible_effects still counts them.
    if (!e.is_object() || e["hidden"].is_true()) continue;
    const std::string& type = e["type"].as_string();
    if (type == "adjust") {
      for (const auto& f : adjust_filters(e)) ctx.state().filters.push_back(f);
    } else if (type == "blur") {
      const double r = std::min(num(e["radius"], 4) * s, 500.0);
      if (r > 0) ctx.state().filters.push_back({canvas::Filter::Kind::Blur, r});
    } else if (type == "shadow" && num(e["spread"], 0) <= 0) {
      auto c = colour_of(document::parse_colour(e["color"].is_null() ? Value("#000000") : e["color"]),
                         std::clamp(num(e["opacity"], 1), 0.0, 1.0));
      ctx.state().shadow_colour = c;
      ctx.set_shadow_blur(std::max(0.0, num(e["blur"], 8)) * s);
      // The offset (default 4, 4) goes through the matrix's linear part, so it turns and scales
      // with the node.
      const auto off = m.apply_vector({num(e["dx"], 4), num(e["dy"], 4)});
      ctx.set_shadow_offset(off.x, off.y);
    }
  }
}

void ContentPainter::draw_kind(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth,
                               double opacity, CompositeOp op, const Value* effects) {
  // Zero or negative opacity draws nothing. Text and unknown kinds also fall through without
  // drawing.
  if (opacity <= 0) return;
  const std::string& kind = node["kind"].as_string();
  if (kind == "path") return draw_path(t, node, m, opacity, op, effects);
  if (kind == "raster") return draw_raster(t, node, m, opacity, op, effects);
  if (kind == "group") return draw_group(t, node, m, scope, depth, opacity, op, effects);
  if (kind == "reference") return draw_reference(t, node, m, scope, depth, opacity, op, effects);
  // Text is drawn once text composition exists; its frame alone draws nothing.
}

// ---- outline view --------------------------------------------------------------------

void ContentPainter::draw_outline(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth) {
  const std::string& kind = node["kind"].as_string();
  // A group in outline view draws only its children, with no frame or clip.
  if (kind == "group") return draw_list(t, node["children"], m, scope, depth + 1);
  if (kind == "reference") return draw_reference(t, node, m, scope, depth, 1, CompositeOp::SourceOver, nullptr);
  canvas::Context& ctx = *t.ctx;
  ctx.save();
  ctx.set_transform(t.base() * m);
  if (kind == "raster") {
    ctx.begin_path();
    ctx.rect(0, 0, num(node["size"]["x"], 0), num(node["size"]["y"], 0));
  } else if (kind == "text") {
    trace(ctx, node["frame"]);
  } else {
    trace(ctx, vector::shape_outline(node));
  }
  // The path is traced in node space; the transform is then reset, so the stroke is one device
  // pixel wide at any zoom.
  const canvas::Path p = ctx.current_path();
  ctx.set_transform(Matrix{});
  ctx.state().stroke = canvas::Paint::solid({0.1f, 0.1f, 0.12f, 1});
  ctx.set_line_width(1);
  ctx.stroke_path(p);
  ctx.restore();
}

}  // namespace zarv::render
