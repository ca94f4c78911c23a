#pragma once
// The engine's own 2D drawing context: what the editor, exports, thumbnails and brushes draw
// with, natively and in WebAssembly alike, with the semantics of the web's canvas 2D context.
//
// Surfaces are premultiplied 8-bit RGBA. Paths are held in device space (each point is
// transformed when it is added, as a canvas does); strokes are traced in user space and
// transformed afterwards, so a non-uniform scale gives a stroke of varying width. Coverage
// is the exact area of each pixel inside the outline (signed-area accumulation), so shapes
// that share an edge fill it without a seam.
//
// Nothing here throws: a call with a non-finite number does nothing (as a canvas ignores
// it), and sizes beyond the limits are results carrying the message to show.
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/rect.h"
#include "base/result.h"

namespace zarv::canvas {

inline constexpr int64_t kMaxSide = 16384;
inline constexpr int64_t kMaxPixels = int64_t{64} << 20;

// Premultiplied RGBA, row-major, 4 bytes a pixel.
struct Image {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> data;
  uint8_t* row(int32_t y) { return data.data() + int64_t{y} * width * 4; }
  const uint8_t* row(int32_t y) const { return data.data() + int64_t{y} * width * 4; }
};

// A transparent surface, or the compositor's refusal for sizes beyond the limits.
Result<Image> create_image(int64_t width, int64_t height, int64_t max_pixels = kMaxPixels);
std::string limit_error(int64_t width, int64_t height);

// Conversions with the canvas's rounding (round to nearest both ways).
void premultiply(const uint8_t* rgba, uint8_t* out, int64_t pixels);
void unpremultiply(const uint8_t* rgba, uint8_t* out, int64_t pixels);
// An image from unpremultiplied RGBA bytes (width * height * 4 of them).
Image image_from_rgba(const uint8_t* rgba, int32_t width, int32_t height);

// Unpremultiplied colour, components 0-1.
struct Colour {
  float r = 0, g = 0, b = 0, a = 0;
};
// A CSS colour string: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba(), hsl()/hsla(), the
// named colours and "transparent". Anything else gives nothing (the assignment is ignored).
std::optional<Colour> parse_css_colour(std::string_view text);

// ---- paths -------------------------------------------------------------------------------

enum class Verb : uint8_t { Move, Line, Quad, Conic, Cubic, Close };

class Path {
 public:
  void move_to(Point p);
  void line_to(Point p);
  void quad_to(Point c, Point p);
  void cubic_to(Point c1, Point c2, Point p);
  // A rational quadratic: weight `w` below 1 bends less than the plain quadratic (a circle's
  // arc of angle a has w = cos(a / 2)). Arcs are kept as these until they are filled, as
  // browser canvases keep them, so a stroke can follow the true arc.
  void conic_to(Point c, Point p, double w);
  void close();
  void clear();
  bool empty() const { return verbs_.empty(); }
  // The last point (a subpath's start after close), when there is one.
  std::optional<Point> current() const;
  Path transformed(const Matrix& m) const;
  // The same path with its points rounded to single precision, as browsers hold them: a
  // path taken back through a transform loses the noise of the round trip.
  Path in_single_precision() const;
  void append(const Path& other);

  const std::vector<Verb>& verbs() const { return verbs_; }
  const std::vector<Point>& points() const { return points_; }
  const std::vector<double>& weights() const { return weights_; }  // one per conic
  // Moves the last point (a stroke's outline folds a miter into the line before it).
  void set_last(Point p);
  // Whether every point is the single-precision point a browser's canvas holds for the same
  // script (points given in device space, arcs built as it builds them), so float noise in
  // them can be judged as it judges it. Other paths hold points that are merely close.
  bool single_exact() const { return single_exact_; }
  void set_single_exact(bool exact) { single_exact_ = exact; }
  // The same path with every conic cut into quadratics within `tolerance` of it.
  Path without_conics(double tolerance) const;

  // Shapes, added through `m` (the current transform); curves become cubic arcs, which an
  // affine transform maps exactly. Angles in radians; false for a negative radius.
  bool arc(Point c, double r, double start, double end, bool ccw, const Matrix& m);
  bool ellipse(Point c, double rx, double ry, double rotation, double start, double end, bool ccw,
               const Matrix& m);
  // `p0` is the current point in user space (the caller inverts it through the transform).
  bool arc_to(Point p0, Point p1, Point p2, double r, const Matrix& m);
  void rect(double x, double y, double w, double h, const Matrix& m);
  // radii: 1-4 corner radii, each (rx, ry); false when a radius is negative or there are
  // not 1-4 of them.
  bool round_rect(double x, double y, double w, double h, std::span<const Point> radii, const Matrix& m);

 private:
  void ensure_start();
  std::vector<Verb> verbs_;
  std::vector<Point> points_;
  std::vector<double> weights_;
  Point start_{};
  bool open_ = false;  // a subpath is started
  bool single_exact_ = false;
};

// A flattened subpath.
struct Polyline {
  std::vector<Point> points;
  bool closed = false;
};
// Curves become lines no further than `tolerance` from the true curve. With `halving` each
// curve is cut into a power-of-two number of equal parameter steps, as browser canvases cut
// theirs, so the corners of the flattened curve fall where theirs do.
std::vector<Polyline> flatten(const Path& path, double tolerance, bool halving = false);

enum class FillRule : uint8_t { NonZero, EvenOdd };
enum class LineCap : uint8_t { Butt, Round, Square };
enum class LineJoin : uint8_t { Miter, Round, Bevel };

struct StrokeStyle {
  double width = 1;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  double miter_limit = 10;
  std::vector<double> dash;  // even count once set through the context
  double dash_offset = 0;
};

// The outline of the stroke as a path to fill with the non-zero rule, traced as browser
// canvases trace theirs: each subpath becomes one outline (an open one with its caps, a
// closed one as an outer and an inner contour), curves are offset by quadratics that stay
// within a quarter of a device pixel, round caps and joins are conics. `res_scale` is how
// many device pixels one unit of the path spans (the largest scale of the transform the
// outline is drawn through). Dashes are cut first, along the curves themselves.
// `and_fill` outlines the stroke and the path's inside together, as a stroke-and-fill: a
// convex path then keeps only the outer side of its stroke, others add the path itself,
// turned to wind the way the stroke does.
Path stroke_outline(const Path& path, const StrokeStyle& style, double res_scale = 1, bool and_fill = false);
// The path cut into its dashes (each a subpath of its own), along the curves themselves.
// False when the pattern is empty or would make too many dashes: the line is then whole.
bool dash_path(const Path& path, const StrokeStyle& style, double res_scale, Path& out);

// ---- coverage ----------------------------------------------------------------------------

// 8-bit coverage over a device rectangle.
struct Mask {
  IRect bounds;
  std::vector<uint8_t> alpha;
  // Clip masks only: 1 where the scan started or ended one of the spans it added on that row.
  // Browsers keep a clip as runs cut at those places, even between equal coverage, and draw
  // each run on its own (which restarts an image's sampling steps there).
  std::vector<uint8_t> breaks;
  uint8_t at(int32_t x, int32_t y) const;  // 0 outside bounds
};

// How edges meet pixels. `Area` takes the exact covered area. `Rows` first moves each
// edge's ends to the nearest quarter row (x stays exact), which is how browser canvases
// cover paths, so drawings made here agree with theirs; shared edges still cancel.
// `ClipRows` is `Rows` as a clip mask is built: every strip is gathered per row first.
// `GlyphRows` is `Rows` as a glyph's mask is covered: bounded by the glyph's own box.
enum class EdgeModel : uint8_t { Area, Rows, ClipRows, GlyphRows };

// Strokes no wider than a device pixel, drawn as browsers draw them: a line one pixel wide
// whose coverage, split between the two pixels nearest its centre in each column (or row),
// is then scaled by `weight` (the stroke's width).
// A hairline along the path (device space) as the pixels of each of its lines, in drawing
// order, within `clip`; curves are first cut into lines. Square and round caps lengthen open
// ends.
std::vector<Mask> hairline_masks(const Path& device_path, LineCap cap, IRect clip);

// The winding number of the path (device space) around the device point `p`: each subpath
// closed, curves cut into lines within `tolerance`, and each edge that crosses the row through
// `p` left of it counted +1 running down the page and -1 running up (an edge holds its upper
// end, not its lower one). `on_edge`, when given, is set when `p` lies exactly on one of those
// lines; it is left alone otherwise.
int winding_at(const Path& device_path, Point p, double tolerance = 0.2, bool* on_edge = nullptr);
// Coverage of the path (device space) within `limit`.
// With `Rows`, edges are cut to `cover` (the surface, as Chromium cuts them to its device)
// and the coverage is then kept within `limit`, so it does not depend on the clip's box.
Mask rasterize(const Path& device_path, FillRule rule, IRect limit, double tolerance = 0.2,
               EdgeModel model = EdgeModel::Area, std::optional<IRect> cover = std::nullopt);

// Coverage of the path under the non-zero rule as browser canvases cover it (edge ends on
// quarter rows), where parts that overlap inside a pixel count once: for an outline drawn
// together with the stroke around it.
Mask rasterize_union(const Path& device_path, IRect limit);

// ---- paints, compositing, filters ---------------------------------------------------------

enum class CompositeOp : uint8_t {
  SourceOver, SourceIn, SourceOut, SourceAtop, DestinationOver, DestinationIn, DestinationOut,
  DestinationAtop, Lighter, Copy, Xor,
  Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn, HardLight, SoftLight,
  Difference, Exclusion, Hue, Saturation, Color, Luminosity
};
inline constexpr int kCompositeOpCount = 26;
std::optional<CompositeOp> parse_composite_op(std::string_view name);
std::string_view composite_op_name(CompositeOp op);
// The operations that replace what lies outside the source with their result for a
// transparent source (they clear or keep only the overlap).
bool clears_outside_source(CompositeOp op);

// Composites premultiplied source pixels onto destination pixels: the result is the
// operation's result mixed with the destination by `coverage` (nullptr: full coverage).
void composite_row(CompositeOp op, const uint8_t* src, const uint8_t* coverage, uint8_t* dst, int32_t n);
// The same from premultiplied float colours (0-1), laid out in groups of four pixels, each
// group its four reds, then greens, blues and alphas, so vector lanes load them directly
// (the buffer holds n rounded up to four pixels). Sources whose colours are exact before
// rounding (gradients) blend from these, as Chromium's canvas does: modes that divide by the
// source (dodge, burn, soft light, the non-separable ones) would magnify a byte's rounding
// several times over.
void composite_row_float(CompositeOp op, const float* src, const uint8_t* coverage, uint8_t* dst, int32_t n);

struct GradientStop {
  double offset = 0;
  Colour colour;
};

enum class Repetition : uint8_t { Repeat, RepeatX, RepeatY, NoRepeat };

struct Paint {
  enum class Kind : uint8_t { Solid, Linear, Radial, Pattern };
  Kind kind = Kind::Solid;
  Colour colour{0, 0, 0, 1};
  std::array<double, 6> coords{};  // linear: x0 y0 x1 y1; radial: x0 y0 r0 x1 y1 r1 (user space)
  std::vector<GradientStop> stops;  // sorted by offset, as addColorStop keeps them
  std::shared_ptr<const Image> image;
  Repetition repetition = Repetition::Repeat;
  Matrix pattern_transform;  // a pattern's own setTransform: pattern space to user space

  static Paint solid(Colour c);
  static Paint linear(double x0, double y0, double x1, double y1);
  static Paint radial(double x0, double y0, double r0, double x1, double y1, double r1);
  static Paint pattern(std::shared_ptr<const Image> image, Repetition repetition);
  void add_stop(double offset, Colour c);  // ignored when offset is outside 0-1
};

struct Filter {
  enum class Kind : uint8_t { Blur, Brightness, Contrast, Saturate, HueRotate, Grayscale };
  Kind kind = Kind::Blur;
  double amount = 0;  // blur: standard deviation in pixels; hue-rotate: degrees
};
// "none" or a list of filter functions; nothing for text a canvas would ignore.
std::optional<std::vector<Filter>> parse_filter(std::string_view text);

// Gaussian blur (three box passes) of a premultiplied image, in place. Pixels outside are
// transparent.
void blur_image(Image& image, double sigma);
// The colour filters, in place on a premultiplied image.
void apply_colour_filter(Image& image, const Filter& filter);

enum class Smoothing : uint8_t { Nearest, Low, Medium, High };

// ---- text -------------------------------------------------------------------------------

class Font {
 public:
  // Font bytes are untrusted; nothing when they are not a usable font.
  static std::shared_ptr<const Font> load(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                          std::string* error = nullptr);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  struct Glyph {
    uint32_t id = 0;
    double x = 0, y = 0;  // where the glyph's origin sits, pixels from the pen start, y down
  };
  struct Run {
    Path path;            // glyph outlines, origin at the pen start, y down, `size` pixels
    std::vector<Glyph> glyphs;
    double advance = 0;   // total advance in pixels
  };
  // `letter_spacing` (pixels) follows every character, the last one included, as CSS has it.
  Run shape(std::string_view utf8, double size, double letter_spacing = 0) const;
  // One glyph's outline at `size` pixels (y down) through the linear map `linear`, then moved
  // to `origin`.
  Path glyph_path(uint32_t glyph, double size, const Matrix& linear, Point origin) const;
  double ascent(double size) const;
  double descent(double size) const;  // positive below the baseline
  // The em box's top above and bottom below the baseline (from the typographic metrics).
  double em_top(double size) const;
  double em_bottom(double size) const;

 private:
  Font() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class TextAlign : uint8_t { Start, End, Left, Right, Center };
enum class TextBaseline : uint8_t { Alphabetic, Top, Hanging, Middle, Ideographic, Bottom };

struct TextMetrics {
  double width = 0;
  double actual_ascent = 0, actual_descent = 0;
  double font_ascent = 0, font_descent = 0;
};

// ---- the context -------------------------------------------------------------------------

struct State {
  Matrix transform;
  double global_alpha = 1;
  CompositeOp op = CompositeOp::SourceOver;
  Paint fill = Paint::solid({0, 0, 0, 1});
  Paint stroke = Paint::solid({0, 0, 0, 1});
  StrokeStyle line;
  double shadow_blur = 0;
  Colour shadow_colour{0, 0, 0, 0};
  double shadow_x = 0, shadow_y = 0;
  std::vector<Filter> filters;
  bool smoothing = true;
  Smoothing quality = Smoothing::Low;
  double font_size = 10;
  int font_weight = 400;     // 1–1000; the bundled face is regular, so 600 and up is emboldened
  bool font_italic = false;  // italic or oblique: the regular face slanted
  double letter_spacing = 0;  // pixels after each character
  TextAlign align = TextAlign::Start;
  TextBaseline baseline = TextBaseline::Alphabetic;
  // The clip as device coverage over the whole surface (nothing: no clip).
  std::shared_ptr<const std::vector<uint8_t>> clip;
  // Where the clip's runs start, over the whole surface (nothing: none beyond its coverage).
  std::shared_ptr<const std::vector<uint8_t>> clip_breaks;
  IRect clip_bounds;  // where the clip can be non-zero
  // The clip has partly covered pixels: shapes drawn under it gather every strip of their
  // coverage per row first, as Chromium's canvas does under an anti-aliased clip.
  bool clip_soft = false;
};

class Context {
 public:
  // Draws onto `target`, which must outlive the context.
  explicit Context(Image& target);

  Image& target() { return *target_; }
  // Writes only pixels inside `r` (device pixels of the target) from now on, and reads
  // nothing else of the target. Unlike a clip it changes nothing about what is drawn: shapes
  // are covered and cut as on the whole target, so drawing a target in parts, each on its own
  // thread, gives the pixels of drawing it at once.
  void limit_writes(const IRect& r) { limit_ = r; }
  State& state() { return state_; }
  const State& state() const { return state_; }

  void save();
  void restore();

  // Transform (non-finite arguments are ignored).
  void set_transform(const Matrix& m);
  void reset_transform() { state_.transform = Matrix{}; }
  void transform(const Matrix& m);
  void translate(double x, double y);
  void scale(double x, double y);
  void rotate(double radians);

  // Properties; the setters ignore what a canvas ignores.
  void set_global_alpha(double a);
  void set_line_width(double w);
  void set_miter_limit(double m);
  bool set_line_dash(std::span<const double> dash);
  void set_line_dash_offset(double o);
  void set_shadow_blur(double b);
  void set_shadow_offset(double x, double y);

  // The current path.
  void begin_path() {
    path_.clear();
    path_.set_single_exact(true);
  }
  void move_to(double x, double y);
  void line_to(double x, double y);
  void quadratic_curve_to(double cx, double cy, double x, double y);
  void bezier_curve_to(double c1x, double c1y, double c2x, double c2y, double x, double y);
  bool arc(double x, double y, double r, double a0, double a1, bool ccw);
  bool arc_to(double x1, double y1, double x2, double y2, double r);
  bool ellipse(double x, double y, double rx, double ry, double rot, double a0, double a1, bool ccw);
  void rect(double x, double y, double w, double h);
  bool round_rect(double x, double y, double w, double h, std::span<const Point> radii);
  void close_path() { path_.close(); }
  const Path& current_path() const { return path_; }

  void fill(FillRule rule = FillRule::NonZero);
  void fill_path(const Path& device_path, FillRule rule, EdgeModel model = EdgeModel::Rows);
  void stroke();
  void stroke_path(const Path& device_path);
  void stroke_hairline(const Path& device_path, const Matrix& inverse, double weight);
  bool stroke_frame(double x, double y, double w, double h);
  void clip(FillRule rule = FillRule::NonZero);
  // Whether the device point (x, y) is inside the current path under `rule` or on its edge;
  // the transform does not apply to the point, as on a canvas.
  bool is_point_in_path(double x, double y, FillRule rule = FillRule::NonZero) const;
  void fill_rect(double x, double y, double w, double h);
  void stroke_rect(double x, double y, double w, double h);
  void clear_rect(double x, double y, double w, double h);

  // drawImage with a source rectangle (in image pixels) and a destination rectangle.
  void draw_image(const Image& image, double sx, double sy, double sw, double sh, double dx, double dy,
                  double dw, double dh);
  void draw_image(const Image& image, double dx, double dy);
  // Textured triangles: vertices are x, y (user space), u, v (image pixels); triangles that
  // share an edge meet without a seam.
  void draw_mesh(const Image& image, std::span<const double> vertices, std::span<const uint32_t> indices);

  // Pixel rectangles: unpremultiplied RGBA, outside the surface reads as 0.
  std::vector<uint8_t> get_image_data(int32_t x, int32_t y, int32_t w, int32_t h) const;
  void put_image_data(const uint8_t* rgba, int32_t w, int32_t h, int32_t dx, int32_t dy);
  // Copies only the image's dirty rectangle (image pixels; negative sizes count backwards).
  void put_image_data(const uint8_t* rgba, int32_t w, int32_t h, int32_t dx, int32_t dy, int32_t dirty_x,
                      int32_t dirty_y, int32_t dirty_w, int32_t dirty_h);

  // Text in the context's font (the bundled UI face at state().font_size).
  void set_font(std::shared_ptr<const Font> font) { font_ = std::move(font); }
  // "16px UI", "bold italic 12px sans-serif": style, weight and size (the family is the UI face).
  bool set_font_string(std::string_view css);
  // `max_width` (when finite) narrows wider text to fit; not above zero draws nothing.
  void fill_text(std::string_view utf8, double x, double y, double max_width = INFINITY);
  void stroke_text(std::string_view utf8, double x, double y, double max_width = INFINITY);
  TextMetrics measure_text(std::string_view utf8) const;

 private:
  IRect surface_rect() const { return {0, 0, target_->width, target_->height}; }
  IRect limited(const IRect& r) const { return limit_ ? intersect(r, *limit_) : r; }
  double tolerance() const;
  // Draws coverage × paint with everything the state says (alpha, shadow, filter, op, clip).
  void draw_coverage(const Mask& coverage, const Paint& paint, const Image* image = nullptr,
                     const Matrix* image_matrix = nullptr, IRect image_source = {});
  void draw_layer(Image& layer, IRect at, bool from_image);
  static std::vector<uint8_t> rect_shadow_mask(const std::array<double, 4>& edges, double sigma, const IRect& plane);
  void draw_text(std::string_view utf8, double x, double y, double max_width, bool stroke);

  Image* target_;
  // While fillRect draws an upright rectangle: its device edges (left, top, right, bottom),
  // whose shadow is blurred analytically as Chromium blurs rectangle shadows.
  std::optional<std::array<double, 4>> shadow_rect_;
  State state_;
  std::vector<State> stack_;
  Path path_;
  std::shared_ptr<const Font> font_;
  std::optional<IRect> limit_;
};

}  // namespace zarv::canvas
