/*
 * Runs a JSON scene script. run_script parses the text and checks the surface size. It then
 * decodes each named image from base64 RGBA into a premultiplied Image, keeping the raw bytes too,
 * and feeds every op to a Runner over one Context. Runner::step dispatches on the op's method
 * name, checks argument types and counts, and forwards to the Context. It returns an empty string
 * on success, or a phrase that run_script turns into a sentence naming the op's one-based index
 * and method. The image map is built before the Runner and outlives it, since the Runner holds
 * only a reference.
 */
#include "canvas/script.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "base/base64.h"
#include "base/json.h"

namespace zarv::canvas {

namespace {

// Each script image is held twice: as the premultiplied Image that paints and drawImage use, and
// as the bytes exactly as decoded, which putImageData copies in.
struct NamedImage {
  std::shared_ptr<const Image> image;     // premultiplied
  std::vector<uint8_t> rgba;              // as given, for putImageData
};

// Holds the state of one op at a time: name_ and args_ describe the current op. error_ carries the
// wording set by nums and image, which only return a flag, so step can return that wording.
class Runner {
 public:
  Runner(Context& ctx, const std::map<std::string, NamedImage>& images) : ctx_(ctx), images_(images) {}

  // An empty string when the step ran.
  std::string step(const Value& op) {
    // An op must be a non-empty array whose first element is the method name; its arguments start
    // at element 1, which arg() accounts for.
    if (!op.is_array() || op.size() == 0 || !op.at(0).is_string()) return "is not [\"method\", arguments...]";
    name_ = op.at(0).as_string();
    // args_ points into the caller's op, so it is valid only while that op lives; run_script keeps
    // the whole parsed scene alive across every step.
    args_ = &op;
    const std::string& n = name_;
    // A set op is ["set", property, value]: the property is element 1 and the value element 2.
    if (n == "set") return set(op.at(1).as_string(), op.at(2));
    if (n == "save") { ctx_.save(); return ok(0); }
    if (n == "restore") { ctx_.restore(); return ok(0); }
    if (n == "beginPath") { ctx_.begin_path(); return ok(0); }
    if (n == "closePath") { ctx_.close_path(); return ok(0); }
    if (n == "resetTransform") { ctx_.reset_transform(); return ok(0); }
    if (n == "setTransform" || n == "transform") {
      // nums has already written error_, e.g. "needs 6 numbers", so returning it reports the
      // expected count.
      if (!nums(6)) return error_;
      const Matrix m{num(0), num(1), num(2), num(3), num(4), num(5)};
      n == "setTransform" ? ctx_.set_transform(m) : ctx_.transform(m);
      return {};
    }
    if (n == "translate") { if (!nums(2)) return error_; ctx_.translate(num(0), num(1)); return {}; }
    if (n == "scale") { if (!nums(2)) return error_; ctx_.scale(num(0), num(1)); return {}; }
    if (n == "rotate") { if (!nums(1)) return error_; ctx_.rotate(num(0)); return {}; }
    if (n == "moveTo") { if (!nums(2)) return error_; ctx_.move_to(num(0), num(1)); return {}; }
    if (n == "lineTo") { if (!nums(2)) return error_; ctx_.line_to(num(0), num(1)); return {}; }
    if (n == "quadraticCurveTo") {
      if (!nums(4)) return error_;
      ctx_.quadratic_curve_to(num(0), num(1), num(2), num(3));
      return {};
    }
    if (n == "bezierCurveTo") {
      if (!nums(6)) return error_;
      ctx_.bezier_curve_to(num(0), num(1), num(2), num(3), num(4), num(5));
      return {};
    }
    if (n == "arc") {
      if (!nums(5)) return error_;
      // The sixth argument is the anticlockwise flag, counted true only when it is the JSON value
      // true. The Context signals a negative radius by returning false.
      if (!ctx_.arc(num(0), num(1), num(2), num(3), num(4), arg(5).is_true())) return "has a negative radius";
      return {};
    }
    if (n == "arcTo") {
      if (!nums(5)) return error_;
      if (!ctx_.arc_to(num(0), num(1), num(2), num(3), num(4))) return "has a negative radius";
      return {};
    }
    if (n == "ellipse") {
      if (!nums(7)) return error_;
      if (!ctx_.ellipse(num(0), num(1), num(2), num(3), num(4), num(5), num(6), arg(7).is_true()))
        return "has a negative radius";
      return {};
    }
    // These four share one argument check; exactly one of the calls below matches the name.
    if (n == "rect" || n == "fillRect" || n == "strokeRect" || n == "clearRect") {
      if (!nums(4)) return error_;
      if (n == "rect") ctx_.rect(num(0), num(1), num(2), num(3));
      if (n == "fillRect") ctx_.fill_rect(num(0), num(1), num(2), num(3));
      if (n == "strokeRect") ctx_.stroke_rect(num(0), num(1), num(2), num(3));
      if (n == "clearRect") ctx_.clear_rect(num(0), num(1), num(2), num(3));
      return {};
    }
    if (n == "roundRect") {
      if (!nums(4)) return error_;
      // Radii may be a number (the same in x and y), an {x, y} object, an array of either, or
      // null, which becomes one zero radius. The count and sign are left to round_rect, whose
      // false return is reported with the message below.
      std::vector<Point> radii;
      const Value& r = arg(4);
      auto radius = [&](const Value& v) -> bool {
        if (v.is_number()) radii.push_back({v.as_number(), v.as_number()});
        else if (v.is_object() && v["x"].is_number() && v["y"].is_number()) radii.push_back({v["x"].as_number(), v["y"].as_number()});
        else return false;
        return true;
      };
      if (r.is_null()) radii.push_back({0, 0});
      else if (r.is_array()) {
        for (const Value& v : r.items())
          if (!radius(v)) return "has a radius that is not a number";
      } else if (!radius(r)) {
        return "has a radius that is not a number";
      }
      if (!ctx_.round_rect(num(0), num(1), num(2), num(3), radii)) return "has radii that are negative or not 1 to 4";
      return {};
    }
    if (n == "fill" || n == "clip") {
      // Any value other than the string "evenodd" selects the nonzero rule.
      const FillRule rule = arg(0).as_string() == "evenodd" ? FillRule::EvenOdd : FillRule::NonZero;
      n == "fill" ? ctx_.fill(rule) : ctx_.clip(rule);
      return {};
    }
    if (n == "stroke") { ctx_.stroke(); return {}; }
    if (n == "setLineDash") {
      std::vector<double> dash;
      // Only the element types are checked here; the numbers go to set_line_dash as they are.
      for (const Value& v : arg(0).items()) {
        if (!v.is_number()) return "takes a list of numbers";
        dash.push_back(v.as_number());
      }
      ctx_.set_line_dash(dash);
      return {};
    }
    if (n == "drawImage") return draw_image();
    if (n == "putImageData") {
      // image() sets error_ when the scene has no image by that name.
      const NamedImage* im = image(arg(0));
      if (!im) return error_;
      if (!arg(1).is_number() || !arg(2).is_number()) return "needs a position";
      const double x = arg(1).as_number(), y = arg(2).as_number();
      // A non-finite or huge position ends the op successfully with nothing drawn. The 1e9 bound
      // keeps the later int32 conversion in range.
      if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e9 || std::abs(y) > 1e9) return {};
      const int32_t w = im->image->width, h = im->image->height;
      // Without a dirty rectangle the whole image is put: x 0, y 0, width w, height h.
      int32_t dirty[4] = {0, 0, w, h};
      // A dirty rectangle is read only when argument 3 is a number, and then arguments 3 to 6 must
      // all be numbers.
      if (arg(3).is_number()) {
        for (int k = 0; k < 4; ++k) {
          if (!arg(3 + k).is_number()) return "takes a position and optionally a dirty rectangle";
          const double d = arg(3 + k).as_number();
          if (!std::isfinite(d)) return {};
          // Each dirty value is truncated toward zero and clamped to ±1e9 before the int32 cast,
          // e.g. -3.7 becomes -3 and 5e12 becomes 1e9.
          dirty[k] = static_cast<int32_t>(std::clamp(std::trunc(d), -1e9, 1e9));
        }
      }
      // The bytes as given, not the premultiplied copy, are handed over together with the image's
      // own size.
      ctx_.put_image_data(im->rgba.data(), w, h, static_cast<int32_t>(std::trunc(x)), static_cast<int32_t>(std::trunc(y)),
                          dirty[0], dirty[1], dirty[2], dirty[3]);
      return {};
    }
    if (n == "fillText" || n == "strokeText") {
      if (!arg(0).is_string() || !arg(1).is_number() || !arg(2).is_number()) return "needs a text and a position";
      // Without a numeric fourth argument the text has no width limit.
      const double max_width = arg(3).is_number() ? arg(3).as_number() : INFINITY;
      n == "fillText" ? ctx_.fill_text(arg(0).as_string(), arg(1).as_number(), arg(2).as_number(), max_width)
                      : ctx_.stroke_text(arg(0).as_string(), arg(1).as_number(), arg(2).as_number(), max_width);
      return {};
    }
    if (n == "drawMesh") {
      const NamedImage* im = image(arg(0));
      if (!im) return error_;
      std::vector<double> v;
      std::vector<uint32_t> idx;
      for (const Value& x : arg(1).items()) {
        if (!x.is_number()) return "needs numbers for its vertices";
        v.push_back(x.as_number());
      }
      for (const Value& x : arg(2).items()) {
        // as_number(-1) turns a non-number into -1, which the range test rejects. Indices must be
        // whole and below 4294967295, so 2.5 or 5e9 fail while 7 is kept.
        const double d = x.as_number(-1);
        if (!(d >= 0 && d < 4294967295.0) || d != std::floor(d)) return "needs whole numbers for its indices";
        idx.push_back(static_cast<uint32_t>(d));
      }
      ctx_.draw_mesh(*im->image, v, idx);
      return {};
    }
    return "is not a method this script format knows";
  }

 private:
  // Argument i is element i + 1 of the op, after the method name.
  const Value& arg(size_t i) const { return args_->at(i + 1); }
  double num(size_t i) const { return arg(i).as_number(); }
  // Checks only the first count arguments; any arguments after them are not looked at.
  bool nums(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (!arg(i).is_number()) {
        error_ = "needs " + std::to_string(count) + " numbers";
        return false;
      }
    }
    return true;
  }
  std::string ok(size_t) { return {}; }

  // Looks the image up by the name's string value. The returned pointer is into the map owned by
  // run_script.
  const NamedImage* image(const Value& name) {
    const auto it = images_.find(name.as_string());
    if (it == images_.end()) {
      error_ = "names an image the scene does not have";
      return nullptr;
    }
    return &it->second;
  }

  std::string draw_image() {
    const NamedImage* im = image(arg(0));
    if (!im) return error_;
    const Image& img = *im->image;
    // Only the leading numeric arguments after the image are counted, and their count alone picks
    // the form.
    size_t count = 0;
    while (arg(1 + count).is_number()) ++count;
    auto a = [&](size_t i) { return arg(1 + i).as_number(); };
    // 2 numbers place the image at its natural size and 4 give a destination rectangle; 8 give a
    // source rectangle, then a destination. E.g. ["drawImage", "a", 5, 6] draws all of "a" at (5,
    // 6) with its own width and height.
    if (count == 2) ctx_.draw_image(img, 0, 0, img.width, img.height, a(0), a(1), img.width, img.height);
    else if (count == 4) ctx_.draw_image(img, 0, 0, img.width, img.height, a(0), a(1), a(2), a(3));
    else if (count == 8) ctx_.draw_image(img, a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7));
    else return "takes 2, 4 or 8 numbers after the image";
    return {};
  }

  // A paint is a CSS colour string or an object with one of these keys: linear with 4 finite
  // numbers, radial with 6 whose third and sixth must not be negative, or pattern naming a script
  // image. Any failure yields nullopt, which set treats as an assignment to ignore.
  std::optional<Paint> paint(const Value& v) {
    if (v.is_string()) {
      const auto c = parse_css_colour(v.as_string());
      if (!c) return std::nullopt;
      return Paint::solid(*c);
    }
    if (!v.is_object()) return std::nullopt;
    Paint p;
    auto coords = [&](const Value& list, size_t n, std::array<double, 6>& out) {
      if (list.size() != n) return false;
      for (size_t i = 0; i < n; ++i) {
        if (!list.at(i).is_number() || !std::isfinite(list.at(i).as_number())) return false;
        out[i] = list.at(i).as_number();
      }
      return true;
    };
    std::array<double, 6> k{};
    // linear is tested before radial, and radial before pattern, so an object with several keys
    // uses the first found in that order.
    if (v.has("linear")) {
      if (!coords(v["linear"], 4, k)) return std::nullopt;
      p = Paint::linear(k[0], k[1], k[2], k[3]);
    } else if (v.has("radial")) {
      if (!coords(v["radial"], 6, k) || k[2] < 0 || k[5] < 0) return std::nullopt;
      p = Paint::radial(k[0], k[1], k[2], k[3], k[4], k[5]);
    } else if (v.has("pattern")) {
      const auto it = images_.find(v["pattern"].as_string());
      if (it == images_.end()) return std::nullopt;
      // An empty repetition string means repeat; an unknown word rejects the whole paint.
      const std::string& r = v["repetition"].as_string();
      Repetition rep = Repetition::Repeat;
      if (r == "repeat-x") rep = Repetition::RepeatX;
      else if (r == "repeat-y") rep = Repetition::RepeatY;
      else if (r == "no-repeat") rep = Repetition::NoRepeat;
      else if (!r.empty() && r != "repeat") return std::nullopt;
      // Patterns return from inside this branch, so stops are read only for gradients.
      Paint pattern = Paint::pattern(it->second.image, rep);
      if (v.has("transform")) {
        if (!coords(v["transform"], 6, k)) return std::nullopt;
        pattern.pattern_transform = {k[0], k[1], k[2], k[3], k[4], k[5]};
      }
      return pattern;
    } else {
      return std::nullopt;
    }
    // Each stop is [offset, colour]. A single bad stop discards the whole gradient, so the
    // previous style stays.
    for (const Value& s : v["stops"].items()) {
      const auto c = parse_css_colour(s.at(1).as_string());
      if (!s.at(0).is_number() || !c) return std::nullopt;
      p.add_stop(s.at(0).as_number(), *c);
    }
    return p;
  }

  // Assignments a canvas would ignore are ignored here too.
  std::string set(const std::string& prop, const Value& v) {
    State& s = ctx_.state();
    const std::string& str = v.as_string();
    // A non-number becomes NaN for the numeric setters. shadowOffsetX and shadowOffsetY each keep
    // the other coordinate from the current state. Enumerated properties change only on an exact
    // match of a known word.
    const double d = v.as_number(NAN);
    if (prop == "fillStyle" || prop == "strokeStyle") {
      // A paint that cannot be built leaves the current style unchanged instead of failing the op.
      if (auto p = paint(v)) (prop == "fillStyle" ? s.fill : s.stroke) = std::move(*p);
    } else if (prop == "globalAlpha") ctx_.set_global_alpha(d);
    else if (prop == "lineWidth") ctx_.set_line_width(d);
    else if (prop == "miterLimit") ctx_.set_miter_limit(d);
    else if (prop == "lineDashOffset") ctx_.set_line_dash_offset(d);
    else if (prop == "shadowBlur") ctx_.set_shadow_blur(d);
    else if (prop == "shadowOffsetX") ctx_.set_shadow_offset(d, s.shadow_y);
    else if (prop == "shadowOffsetY") ctx_.set_shadow_offset(s.shadow_x, d);
    else if (prop == "shadowColor") {
      if (auto c = parse_css_colour(str)) s.shadow_colour = *c;
    } else if (prop == "globalCompositeOperation") {
      if (auto op = parse_composite_op(str)) s.op = *op;
    } else if (prop == "lineCap") {
      if (str == "butt") s.line.cap = LineCap::Butt;
      else if (str == "round") s.line.cap = LineCap::Round;
      else if (str == "square") s.line.cap = LineCap::Square;
    } else if (prop == "lineJoin") {
      if (str == "miter") s.line.join = LineJoin::Miter;
      else if (str == "round") s.line.join = LineJoin::Round;
      else if (str == "bevel") s.line.join = LineJoin::Bevel;
    } else if (prop == "imageSmoothingEnabled") {
      if (v.is_bool()) s.smoothing = v.as_bool();
    } else if (prop == "imageSmoothingQuality") {
      if (str == "low") s.quality = Smoothing::Low;
      else if (str == "medium") s.quality = Smoothing::Medium;
      else if (str == "high") s.quality = Smoothing::High;
    } else if (prop == "filter") {
      if (auto f = parse_filter(str)) s.filters = std::move(*f);
    } else if (prop == "font") {
      ctx_.set_font_string(str);
    } else if (prop == "letterSpacing") {
      // A CSS length in pixels ("2px", "-0.5px"); anything else is ignored, as a canvas does.
      char* end = nullptr;
      // strtod parses the leading number and leaves end after it. So "2px" gives 2 with the tail
      // "px", while "2em" or "2 px" leave another tail and are ignored.
      const double px = std::strtod(str.c_str(), &end);
      if (end && std::string_view(end) == "px" && std::isfinite(px)) s.letter_spacing = px;
    } else if (prop == "textAlign") {
      if (str == "start") s.align = TextAlign::Start;
      else if (str == "end") s.align = TextAlign::End;
      else if (str == "left") s.align = TextAlign::Left;
      else if (str == "right") s.align = TextAlign::Right;
      else if (str == "center") s.align = TextAlign::Center;
    } else if (prop == "textBaseline") {
      if (str == "alphabetic") s.baseline = TextBaseline::Alphabetic;
      else if (str == "top") s.baseline = TextBaseline::Top;
      else if (str == "hanging") s.baseline = TextBaseline::Hanging;
      else if (str == "middle") s.baseline = TextBaseline::Middle;
      else if (str == "ideographic") s.baseline = TextBaseline::Ideographic;
      else if (str == "bottom") s.baseline = TextBaseline::Bottom;
    } else {
      // Only an unknown property name fails the op; a known name with a bad value is ignored.
      return "sets a property this script format does not know";
    }
    return {};
  }

  Context& ctx_;
  const std::map<std::string, NamedImage>& images_;
  std::string name_;
  const Value* args_ = nullptr;
  std::string error_;
};

}  // namespace

Result<Image> run_script(std::string_view json, const ScriptOptions& options) {
  const auto parsed = parse_json(json);
  // The parser's own error text is kept in the message.
  if (!parsed.ok) return Result<Image>::failure("The scene isn’t valid JSON (" + parsed.error + ").");
  const Value& scene = parsed.value;
  if (!scene.is_object() || !scene["width"].is_number() || !scene["height"].is_number() || !scene["ops"].is_array())
    return Result<Image>::failure("The scene needs a width, a height and a list of ops.");
  const double w = scene["width"].as_number(), h = scene["height"].as_number();
  // Width and height must be whole numbers from 1 to 1e9, so 100.5 or 0 are rejected before any
  // surface is made.
  if (w != std::floor(w) || h != std::floor(h) || w < 1 || h < 1 || w > 1e9 || h > 1e9)
    return Result<Image>::failure("The scene’s width and height must be whole numbers of at least 1.");
  // create_image applies options.max_pixels and supplies its own failure text, which only gains a
  // full stop here.
  auto surface = create_image(static_cast<int64_t>(w), static_cast<int64_t>(h), options.max_pixels);
  if (!surface.ok) return Result<Image>::failure(surface.error + ".");
  std::map<std::string, NamedImage> images;
  // Every image is decoded before any op runs, so an op may use any named image.
  for (const auto& field : scene["images"].fields()) {
    const std::string& name = field.first;
    const Value& image = field.second;
    // as_number(-1) makes a non-numeric size fail the range test. The product is checked in double
    // before the int64 byte count below; e.g. a 2 by 3 image needs 24 bytes.
    const double iw = image["width"].as_number(-1), ih = image["height"].as_number(-1);
    if (iw != std::floor(iw) || ih != std::floor(ih) || iw < 1 || ih < 1 || iw > kMaxSide || ih > kMaxSide ||
        iw * ih > static_cast<double>(options.max_pixels))
      return Result<Image>::failure("Image \"" + name + "\" has a size that cannot be used.");
    auto bytes = base64_decode(image["rgba"].as_string());
    const int64_t need = static_cast<int64_t>(iw) * static_cast<int64_t>(ih) * 4;
    if (!bytes || static_cast<int64_t>(bytes->size()) != need)
      return Result<Image>::failure("Image \"" + name + "\" needs " + std::to_string(need) + " bytes of base64 RGBA.");
    NamedImage ni;
    ni.image = std::make_shared<Image>(image_from_rgba(bytes->data(), static_cast<int32_t>(iw), static_cast<int32_t>(ih)));
    // The decoded bytes move into the entry only after the Image has been built from them.
    ni.rgba = std::move(*bytes);
    images.emplace(name, std::move(ni));
  }
  Context ctx(surface.value);
  ctx.set_font(options.font);
  Runner runner(ctx, images);
  const auto& ops = scene["ops"].items();
  // The op count is checked before any op runs, so an over-long script draws nothing.
  if (static_cast<int64_t>(ops.size()) > options.max_ops)
    return Result<Image>::failure("The scene has more than " + std::to_string(options.max_ops) + " ops.");
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string problem = runner.step(ops[i]);
    if (!problem.empty()) {
      // The message numbers ops from one, e.g. Op 3 ("arc") has a negative radius.
      const std::string name = ops[i].at(0).as_string();
      return Result<Image>::failure("Op " + std::to_string(i + 1) + (name.empty() ? "" : " (\"" + name + "\")") + " " +
                                    problem + ".");
    }
  }
  return Result<Image>::success(std::move(surface.value));
}

}  // namespace zarv::canvas
