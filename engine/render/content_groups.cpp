// The content painter's groups and component instances: frames with their fills, strokes and
// clipping, clip children, isolated groups drawn into layers (kept in the stage's caches
// across whole-pixel pans), and references drawn from a component's published nodes.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "document/paint.h"
#include "render/content_p.h"

namespace zarv::render {

using canvas::CompositeOp;

namespace {

constexpr int kMaxReferenceDepth = 16;

}  // namespace

bool ContentPainter::pass_through(const Value& node, double opacity, CompositeOp op) const {
  return opacity >= 1 && op == CompositeOp::SourceOver && !has_visible_effects(node, true);
}

// A frame's background and fills, then its clip to the frame unless it shows its overflow.
// Runs inside the group's saved state, so the clip ends with the group.
void ContentPainter::fill_and_clip_frame(Target& t, const Value& node, const Matrix& m) {
  canvas::Context& ctx = *t.ctx;
  const double fw = num(node["layoutSize"]["x"], 0), fh = num(node["layoutSize"]["y"], 0);
  ctx.set_transform(t.base() * m);
  const auto bg = document::normalise_hex6(node["background"]);
  if (bg) {
    ctx.state().fill = canvas::Paint::solid(*css(*bg));
    ctx.fill_rect(0, 0, fw, fh);
  }
  for (const auto& f : node["frameFills"].items()) {
    double alpha = 1;
    ctx.save();
    if (set_paint(ctx, f, t.base() * m, false, alpha)) {
      ctx.set_global_alpha(alpha);
      ctx.set_transform(t.base() * m);
      ctx.begin_path();
      ctx.rect(0, 0, fw, fh);
      const canvas::Path p = ctx.current_path();
      ctx.fill_path(p, canvas::FillRule::NonZero);
    }
    ctx.restore();
  }
  if (!node["clipContent"].is_bool() || node["clipContent"].as_bool()) {
    ctx.set_transform(t.base() * m);
    ctx.begin_path();
    ctx.rect(0, 0, fw, fh);
    ctx.clip();
  }
}

// Clips to the group's clip child when it has a visible one; the children left to draw (the
// clip child itself draws nothing).
Value ContentPainter::clip_to_child(Target& t, const Value& node, const Matrix& m, const Scope& scope, Value children) {
  const std::string& clip_id = node["clipChildId"].as_string();
  if (clip_id.empty()) return children;
  const Value clip = scope.node(clip_id);
  if (!clip.is_object() || is_hidden(clip)) return children;
  canvas::Context& ctx = *t.ctx;
  const std::string& kind = clip["kind"].as_string();
  ctx.set_transform(t.base() * m * node_transform(clip));
  if (kind == "raster") {
    ctx.begin_path();
    ctx.rect(0, 0, num(clip["size"]["x"], 0), num(clip["size"]["y"], 0));
  } else if (kind == "text") {
    trace(ctx, clip["frame"]);
  } else {
    trace(ctx, vector::shape_outline(clip));
  }
  ctx.clip(clip["fillRule"].as_string() == "evenodd" ? canvas::FillRule::EvenOdd : canvas::FillRule::NonZero);
  std::vector<Value> rest;
  for (const auto& c : children.items())
    if (c.as_string() != clip_id) rest.push_back(c);
  return Value::array(std::move(rest));
}

// The frame's own fills below the children; clipping to the clip child or the frame.
void ContentPainter::draw_group_content(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth) {
  canvas::Context& ctx = *t.ctx;
  ctx.save();
  const bool frame = node["frameRole"].as_string() == "frame" && node["layoutSize"].is_object();
  const double fw = num(node["layoutSize"]["x"], 0), fh = num(node["layoutSize"]["y"], 0);
  if (frame) fill_and_clip_frame(t, node, m);
  const Value children = clip_to_child(t, node, m, scope, node["children"]);
  draw_list(t, children, m, scope, depth + 1);
  ctx.restore();
  if (frame) {
    for (const auto& s : node["frameStrokes"].items()) {
      if (!s.is_object() || s["hidden"].is_true()) continue;
      Value rect = document::rect_geometry(0, 0, fw, fh);
      Value stroke_node = Value::object({{"geometry", rect}, {"fill", Value()}, {"stroke", s}});
      draw_path(t, stroke_node, m, 1, CompositeOp::SourceOver, nullptr);
    }
  }
}

void ContentPainter::draw_group(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth,
                                double opacity, CompositeOp op, const Value* effects) {
  if (pass_through(node, opacity, op)) return draw_group_content(t, node, m, scope, depth);
  IRect at = layer_bounds(t, node, m, scope);
  LayerStyle style = style_of(t, effects, m);
  style.alpha = opacity;
  style.op = op;
  // A group's layer is kept and used again while the group and everything in it are the
  // same records and the view has moved by whole pixels.
  RenderCaches* caches = setup_.caches;
  const bool keep = caches && scope.nodes == &nodes_ && !scope.overrides && !options_.live_paint.is_object() &&
                    !at.empty() && int64_t{at.w} * at.h <= RenderCaches::kGroupPixels;
  std::vector<Value> refs;
  const std::string key = keep ? "group:" + node["id"].as_string() : std::string();
  if (keep) {
    group_refs(node, refs);
    if (GroupLayer* e = caches->group_layer(key); e && reusable(*e, refs, m, at)) {
      composite(t, e->image, at, style);
      return;
    }
  }
  auto layer = make_layer(at);
  if (!layer) {
    if (at.empty()) return;
    return draw_group_content(t, node, m, scope, depth);
  }
  Target lt = layer->target();
  draw_group_content(lt, node, m, scope, depth);
  composite(t, layer->image(), at, style);
  if (keep) {
    GroupLayer entry;
    entry.image = std::move(*layer->owned);
    layer->owned.reset();
    entry.m = m;
    entry.at = at;
    entry.refs = std::move(refs);
    caches->keep_group_layer(key, std::move(entry));
  }
}

// The records a group's drawing depends on: the shared ones, the group and its descendants.
void ContentPainter::group_refs(const Value& group, std::vector<Value>& refs) {
  for (const char* shared : {"swatches", "variables", "brushes", "objectStyles", "assets", "components"})
    refs.push_back(doc_[shared]);
  std::vector<Value> stack{group};
  std::unordered_set<std::string> seen;
  while (!stack.empty() && refs.size() < static_cast<size_t>(kMaxNodeDraws)) {
    const Value n = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(n["id"].as_string()).second) continue;
    refs.push_back(n);
    for (const auto& c : n["children"].items()) {
      const Value child = nodes_[c.as_string()];
      if (child.is_object()) stack.push_back(child);
    }
  }
}

bool ContentPainter::reusable(const GroupLayer& e, const std::vector<Value>& refs, const Matrix& m, IRect at) {
  if (e.refs.size() != refs.size() || e.m.a != m.a || e.m.b != m.b || e.m.c != m.c || e.m.d != m.d) return false;
  const double dx = m.e - e.m.e, dy = m.f - e.m.f;
  if (dx != std::floor(dx) || dy != std::floor(dy) || std::abs(dx) > 1e6 || std::abs(dy) > 1e6) return false;
  if (at.w != e.at.w || at.h != e.at.h || at.x != e.at.x + static_cast<int32_t>(dx) || at.y != e.at.y + static_cast<int32_t>(dy))
    return false;
  for (size_t i = 0; i < refs.size(); ++i)
    if (!refs[i].same(e.refs[i])) return false;
  return true;
}

LayerStyle ContentPainter::style_of(Target& t, const Value* effects, const Matrix& m) {
  LayerStyle style;
  if (!effects) return style;
  t.ctx->save();
  set_effect_state(*t.ctx, *effects, m);
  style.filters = t.ctx->state().filters;
  style.shadow_colour = t.ctx->state().shadow_colour;
  style.shadow_blur = t.ctx->state().shadow_blur;
  style.shadow_x = t.ctx->state().shadow_x;
  style.shadow_y = t.ctx->state().shadow_y;
  t.ctx->restore();
  return style;
}

// The device rectangle a node's layer needs: its box grown by its extent, within what the
// target can show. The whole drawable area when the box cannot be trusted.
IRect ContentPainter::layer_bounds(Target& t, const Value& node, const Matrix& m, const Scope& scope) {
  const IRect drawable = t.drawable();
  if (scope.overrides || scope.nodes != &nodes_) return drawable;
  bool trusted = true;
  const Box box = node_box(doc_, node, m, trusted);
  if (!trusted) return drawable;
  const double extent = visual_extent(doc_, node, m);
  return intersect(to_irect(box.grown(extent + 1)), drawable);
}

void ContentPainter::draw_reference(Target& t, const Value& node, const Matrix& m, const Scope& scope, int depth,
                                    double opacity, CompositeOp op, const Value* effects) {
  if (scope.reference_depth >= kMaxReferenceDepth) return;
  const std::string& cid = node["componentId"].as_string();
  const Value* component = nullptr;
  for (const auto& c : doc_["components"].items())
    if (c["id"].as_string() == cid) component = &c;
  if (!component) return;
  Scope inner;
  inner.reference_depth = scope.reference_depth + 1;
  const Value& published = (*component)["published"];
  std::string root_id;
  if (published.is_object() && published["nodes"].is_object()) {
    inner.nodes = &published["nodes"];
    root_id = published["rootId"].as_string();
  } else {
    inner.nodes = &nodes_;
    root_id = (*component)["rootId"].as_string();
  }
  inner.overrides = node["overrides"].is_object() ? &node["overrides"] : nullptr;
  Value root = inner.node(root_id);
  if (!root.is_object()) return;
  // The instance places the content where the reference is: the root's own offset is not
  // part of the placement.
  auto rt = node_transform(root);
  rt.e = rt.f = 0;
  root = root.with("transform", document::affine_value(rt));
  Value wrapper = Value::object({{"kind", "group"}, {"children", Value::array({Value(root_id)})}});
  // The instance composites like a group over its content.
  Scope with_root = inner;
  const Value nodes_with_root = inner.nodes->with(root_id, root);
  with_root.nodes = &nodes_with_root;
  if (pass_through(node, opacity, op)) return draw_list(t, wrapper["children"], m, with_root, depth + 1);
  auto layer = make_layer(t.drawable());
  if (!layer) return draw_list(t, wrapper["children"], m, with_root, depth + 1);
  Target lt = layer->target();
  draw_list(lt, wrapper["children"], m, with_root, depth + 1);
  LayerStyle style = style_of(t, effects, m);
  style.alpha = opacity;
  style.op = op;
  composite(t, layer->image(), layer->at, style);
}

}  // namespace zarv::render
