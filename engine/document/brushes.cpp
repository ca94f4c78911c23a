/*
 * Brings brush records to one shape: a record without `kind` becomes a vector brush, and brushes
 * of any kind other than raster otherwise pass through untouched. Raster brushes have their older
 * flat dynamic fields folded into per-channel records, and then every channel is rebuilt with
 * clamped numbers and a known control. Each channel is a fresh record of jitter, control and min,
 * plus fadeSteps and around only when they are given as numbers.
 */
#include "document/brushes.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace zarv::document {
namespace {

double clamped(const Value& v, double lo, double hi, double fallback) {
  return v.is_finite() ? std::clamp(v.as_number(), lo, hi) : fallback;
}

bool known_control(const Value& v, bool direction_allowed) {
  if (!v.is_string()) return false;
  const std::string_view c = v.as_string();
  return c == "off" || c == "pressure" || c == "velocity" || c == "fade" || (direction_allowed && c == "direction");
}

// A channel that is not a record reads as empty, giving jitter 0, control "off" and the given min;
// only the angle channel accepts "direction".
Value channel(const Value& in, double default_min, bool direction_allowed = false) {
  const Value src = in.is_object() ? in : Value::empty_object();
  ObjectBuilder b;
  b.set("jitter", clamped(src["jitter"], 0, 1, 0));
  b.set("control", known_control(src["control"], direction_allowed) ? src["control"] : Value("off"));
  b.set("min", clamped(src["min"], 0, 1, default_min));
  // fadeSteps is rounded and then kept within 0 to 10000, so 12.6 becomes 13.
  if (src["fadeSteps"].is_finite()) b.set("fadeSteps", std::clamp(std::round(src["fadeSteps"].as_number()), 0.0, 10000.0));
  if (src["around"].is_finite()) b.set("around", src["around"]);
  return b.build();
}

Value colour_block(const Value& in) {
  ObjectBuilder b;
  b.set("mix", channel(in["mix"], 0));
  for (const char* key : {"hue", "chroma", "lightness"}) b.set(key, clamped(in[key], 0, 1, 0));
  if (in["perStroke"].is_true()) b.set("perStroke", true);
  return b.build();
}

// Files before channels existed kept one number per dynamic, on the record or inside
// `dynamics`; each becomes the matching field of its channel unless the channel has it.
Value upgraded(const Value& brush) {
  Value dynamics = brush["dynamics"].is_object() ? brush["dynamics"] : Value::empty_object();
  struct Flat {
    const char* key;
    const char* channel;
    const char* field;
  };
  static constexpr Flat kFlat[] = {{"sizeJitter", "size", "jitter"},         {"minSize", "size", "min"},
                                   {"angleJitter", "angle", "jitter"},       {"roundnessJitter", "roundness", "jitter"},
                                   {"opacityJitter", "opacity", "jitter"},   {"scatterAmount", "scatter", "amount"},
                                   {"scatterCount", "scatter", "count"}};
  for (const Flat& f : kFlat) {
    // A flat value inside dynamics wins over one on the record itself.
    const Value& v = dynamics.has(f.key) ? dynamics[f.key] : brush[f.key];
    // The flat key is removed from dynamics even when its value is not a usable number.
    dynamics = dynamics.without(f.key);
    if (!v.is_finite()) continue;
    Value ch = dynamics[f.channel].is_object() ? dynamics[f.channel] : Value::empty_object();
    // scatterAmount lands at scatter.amount.jitter, because the scatter amount is itself a
    // channel; an existing jitter there is kept.
    if (std::string_view(f.field) == "amount") {
      Value amount = ch["amount"].is_object() ? ch["amount"] : Value::empty_object();
      if (!amount.has("jitter")) ch = ch.with("amount", amount.with("jitter", v));
    } else if (!ch.has(f.field)) {
      ch = ch.with(f.field, v);
    }
    dynamics = dynamics.with(f.channel, ch);
  }
  return dynamics;
}

}  // namespace

Value normalise_dynamics(const Value& in) {
  const Value d = in.is_object() ? in : Value::empty_object();
  ObjectBuilder b;
  b.set("size", channel(d["size"], 1));
  b.set("angle", channel(d["angle"], 0, true));
  b.set("roundness", channel(d["roundness"], 0));
  b.set("opacity", channel(d["opacity"], 0));
  const Value s = d["scatter"].is_object() ? d["scatter"] : Value::empty_object();
  ObjectBuilder scatter;
  scatter.set("amount", channel(s["amount"], 0));
  // count is rounded and at least 1, so 0.4 becomes 1 and 2.5 becomes 3.
  scatter.set("count", s["count"].is_finite() ? std::max(1.0, std::round(s["count"].as_number())) : 1.0);
  scatter.set("countJitter", clamped(s["countJitter"], 0, 1, 0));
  scatter.set("bothAxes", s["bothAxes"].is_bool() ? s["bothAxes"] : Value(true));
  b.set("scatter", scatter.build());
  b.set("smoothing", clamped(d["smoothing"], 0, 0.9, 0));
  // A colour block is kept only when it is a record; the pass-through below skips `color`, so any
  // other value is dropped.
  if (d["color"].is_object()) b.set("color", colour_block(d["color"]));
  // Fields of later versions pass through after the ones this version knows.
  for (const auto& field : d.fields())
    if (field.first != "color" && !b.has(field.first)) b.set(field.first, field.second);
  return b.build();
}

Value normalise_brush(const Value& brush) {
  if (!brush.is_object()) return brush;
  // A record without `kind` becomes a vector brush, which, like every non-raster kind, is returned
  // with no further change.
  Value b = brush.has("kind") ? brush : brush.with("kind", "vector");
  if (b["kind"].as_string() != "raster") return b;
  b = b.with("dynamics", normalise_dynamics(upgraded(b)));
  // The flat fields are removed from the record too, since upgraded has already moved their values
  // into dynamics.
  for (const char* key : {"sizeJitter", "minSize", "angleJitter", "roundnessJitter", "opacityJitter", "scatterAmount", "scatterCount"})
    b = b.without(key);
  if (b.has("buildUp") && !b["buildUp"].is_bool()) b = b.without("buildUp");
  return b;
}

}  // namespace zarv::document
