// Booleans through the polygon engine, with the inputs' curves recovered from the result.
#include "vector/boolean.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "vector/boolean_p.h"

namespace zarv::vector {

namespace poly {

// Scales by kScale and rounds to the nearest integer. Infinities are clamped to ±kLimit, and NaN
// passes through the clamp unchanged, so the isfinite test turns it into 0.
cl::IntPoint to_int(Point p) {
  const auto q = [](double v) {
    const double s = std::clamp(v * kScale, -kLimit, kLimit);
    return static_cast<cl::cInt>(std::llround(std::isfinite(s) ? s : 0.0));
  };
  return {q(p.x), q(p.y)};
}

// Inverse of to_int, short of the rounding: anything finer than 1/kScale is lost.
Point to_point(const cl::IntPoint& p) { return {p.X / kScale, p.Y / kScale}; }

// Runs one Clipper operation into `out`. Where exceptions are enabled, any throw leaves `out`
// empty and returns false. Otherwise the result of Execute is returned.
bool run(cl::ClipType type, const cl::Paths& subject, cl::PolyFillType subject_rule, const cl::Paths& clip,
         cl::PolyFillType clip_rule, cl::Paths& out) {
  out.clear();
#if defined(__cpp_exceptions)
  try {
#endif
    cl::Clipper c;
    // Flattening samples must survive even where three of them line up: curve recovery finds
    // the inputs' segments through them.
    c.PreserveCollinear(true);
    // Both sets are added as closed paths, since every ring from sample() is closed.
    c.AddPaths(subject, cl::ptSubject, true);
    c.AddPaths(clip, cl::ptClip, true);
    return c.Execute(type, out, subject_rule, clip_rule);
#if defined(__cpp_exceptions)
  } catch (...) {
    out.clear();
    return false;
  }
#endif
}

// A union of the rings with nothing, under the node's own fill rule, so that the rings coming out
// cover each area once.
cl::Paths normalised(const cl::Paths& rings, FillRule rule) {
  cl::Paths out;
  run(cl::ctUnion, rings, rule == FillRule::EvenOdd ? cl::pftEvenOdd : cl::pftNonZero, {}, cl::pftNonZero, out);
  return out;
}

}  // namespace poly

namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// The cubic's point at t in Bernstein form.
Point cubic_point(const Point c[4], double t) {
  const double u = 1 - t;
  return c[0] * (u * u * u) + c[1] * (3 * u * u * t) + c[2] * (3 * u * t * t) + c[3] * (t * t * t);
}

// The cubic's polar form: with three equal arguments, its point; with (t0, t0, t1) and
// (t0, t1, t1), the handles of the piece from t0 to t1 (in either direction).
Point blossom(const Point c[4], double u, double v, double w) {
  // De Casteljau with a different parameter at each level. Example: blossom(c, 0, 0, 1) gives a0 =
  // c0 and a1 = c1, then b0 = c0 and b1 = c1, and finally c1 itself, the first handle of the whole
  // curve.
  const Point a0 = lerp(c[0], c[1], u), a1 = lerp(c[1], c[2], u), a2 = lerp(c[2], c[3], u);
  const Point b0 = lerp(a0, a1, v), b1 = lerp(a1, a2, v);
  return lerp(b0, b1, w);
}

// A flattened input segment. For a straight one, c[1] equals c[0] and c[2] equals c[3], and steps
// is 1.
struct Segment {
  Point c[4];
  bool curve = false;
  int steps = 1;  // sample intervals
};

// Where a flattening sample came from: sample k of segment `segment` (k = steps is its end).
struct Tag {
  int segment;
  int k;
  Point exact;
};

// Combines both integer coordinates into a single hash for the sample table.
struct KeyHash {
  size_t operator()(const std::pair<cl::cInt, cl::cInt>& k) const {
    return std::hash<int64_t>()(k.first * 0x9E3779B97F4A7C15LL ^ k.second);
  }
};
using TagMap = std::unordered_map<std::pair<cl::cInt, cl::cInt>, std::vector<Tag>, KeyHash>;

std::pair<cl::cInt, cl::cInt> key(const cl::IntPoint& p) { return {p.X, p.Y}; }

// The segments of one subpath, closed (a fill closes an open subpath with a straight line).
void segments_of(const Subpath& s, double tolerance, std::vector<Segment>& out) {
  // n anchors give n segments, including the closing one. For an open subpath the closing segment
  // is always straight, because a fill closes it with a line.
  const size_t n = s.anchors.size();
  if (n == 0) return;
  for (size_t i = 0; i < n; ++i) {
    const Anchor& a = s.anchors[i];
    const Anchor& b = s.anchors[(i + 1) % n];
    const bool closing = i + 1 == n;
    Segment seg;
    const bool curve = !(closing && !s.closed) && (a.out || b.in);
    seg.c[0] = a.point;
    seg.c[1] = curve ? a.out.value_or(a.point) : a.point;
    seg.c[2] = curve ? b.in.value_or(b.point) : b.point;
    seg.c[3] = b.point;
    seg.curve = curve;
    // Curves get as many intervals as cubic_steps asks for at this tolerance; straight segments
    // get one.
    seg.steps = curve ? cubic_steps(seg.c[0], seg.c[1], seg.c[2], seg.c[3], tolerance) : 1;
    out.push_back(seg);
  }
}

// Flattens every subpath of `g` into rings, recording each sample's source.
cl::Paths sample(const Geometry& g, double tolerance, std::vector<Segment>& segments, TagMap& tags) {
  cl::Paths rings;
  for (const auto& s : g.subpaths) {
    // Segment indices run on across subpaths and across every geometry given to combine, so the
    // tags of all inputs share one numbering.
    const size_t first = segments.size();
    segments_of(s, tolerance, segments);
    cl::Path ring;
    for (size_t i = first; i < segments.size(); ++i) {
      const Segment& seg = segments[i];
      for (int k = 0; k <= seg.steps; ++k) {
        // Segment ends use the exact anchor points instead of evaluating the cubic at 0 or 1.
        const Point p = k == 0 ? seg.c[0] : k == seg.steps ? seg.c[3] : cubic_point(seg.c, double(k) / seg.steps);
        const cl::IntPoint ip = poly::to_int(p);
        // Every sample is tagged, including a segment's end, so a shared anchor carries tags from
        // both segments that meet there.
        tags[key(ip)].push_back({int(i), k, p});
        // The end sample is left out of the ring because the next segment begins with the same
        // point. Repeats that appear after rounding are skipped too.
        if (k < seg.steps && (ring.empty() || !(ring.back() == ip))) ring.push_back(ip);
      }
    }
    while (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    // A ring with fewer than three distinct points encloses nothing and is dropped.
    if (ring.size() >= 3) rings.push_back(std::move(ring));
  }
  return rings;
}

// Parameter of `p` on segment `seg` near sample `k` (on one of the two chords that meet there),
// or a negative number when it lies on neither.
double locate_near(const Segment& seg, int k, Point p) {
  // Checks only chords k−1 and k, clipped to 0 through steps−1, and accepts points within 2.5
  // integer units of one. Example: steps 4, k 2, and a point at the middle of chord 2 gives (2 +
  // 0.5) / 4 = 0.625.
  double best = -1, best_d = 2.5 / poly::kScale;
  for (int j = std::max(0, k - 1); j <= std::min(seg.steps - 1, k); ++j) {
    const Point a = j == 0 ? seg.c[0] : cubic_point(seg.c, double(j) / seg.steps);
    const Point b = j + 1 == seg.steps ? seg.c[3] : cubic_point(seg.c, double(j + 1) / seg.steps);
    const Point d = b - a;
    const double len2 = d.x * d.x + d.y * d.y;
    if (len2 <= 0) continue;
    const double u = ((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2;
    // Points that project just past either end still count, which allows for rounding.
    if (u < -1e-6 || u > 1 + 1e-6) continue;
    const Point q = a + d * u;
    const double dist = std::hypot(p.x - q.x, p.y - q.y);
    if (dist <= best_d) {
      best_d = dist;
      best = (j + std::clamp(u, 0.0, 1.0)) / seg.steps;
    }
  }
  return best;
}

// segment −1 means no input segment carries the edge. t1 is smaller than t0 when the edge runs
// against the segment's direction.
struct Carrier {
  int segment = -1;
  double t0 = 0, t1 = 0;
};

// The input segment an output edge runs along, found through the samples at its ends.
Carrier carrier(const std::vector<Segment>& segments, const TagMap& tags, const cl::IntPoint& a, const cl::IntPoint& b) {
  // Points with no tags, such as crossings that Clipper created, use an empty list.
  static const std::vector<Tag> none;
  const auto ia = tags.find(key(a)), ib = tags.find(key(b));
  const std::vector<Tag>& ta = ia == tags.end() ? none : ia->second;
  const std::vector<Tag>& tb = ib == tags.end() ? none : ib->second;
  Carrier best;
  double best_span = 1e300;
  auto consider = [&](int seg, double t0, double t1) {
    // Rejects an end that could not be located (negative) and edges of zero parameter length.
    if (t0 < 0 || t1 < 0 || t0 == t1) return;
    const Segment& s = segments[seg];
    const double span = std::fabs(t1 - t0) * s.steps;
    // On a curve, an edge may span at most one sample interval; a longer span would be a chord
    // cutting across the curve. A straight segment accepts any span.
    if (s.curve && span > 1 + 1e-6) return;
    // Of all candidate segments, the one giving the shortest span wins.
    if (span < best_span) best_span = span, best = {seg, t0, t1};
  };
  for (const Tag& x : ta) {
    const Segment& s = segments[x.segment];
    const double t0 = double(x.k) / s.steps;
    bool tagged = false;
    for (const Tag& y : tb)
      if (y.segment == x.segment) tagged = true, consider(x.segment, t0, double(y.k) / s.steps);
    // Only the start is tagged on this segment, so the end is located on the chords beside the
    // start's sample.
    if (!tagged) consider(x.segment, t0, locate_near(s, x.k, poly::to_point(b)));
  }
  // The same from the other end: segments tagged only at b locate a near b's sample.
  for (const Tag& y : tb) {
    bool tagged = false;
    for (const Tag& x : ta) tagged = tagged || x.segment == y.segment;
    if (!tagged) {
      const Segment& s = segments[y.segment];
      consider(y.segment, locate_near(s, y.k, poly::to_point(a)), double(y.k) / s.steps);
    }
  }
  return best;
}

Point exact_point(const TagMap& tags, const cl::IntPoint& p) {
  const auto it = tags.find(key(p));
  // The first tag's unrounded point is used, so the result keeps the inputs' exact coordinates
  // wherever it passes through a sample. New crossing points are scaled back from the integers.
  return it == tags.end() ? poly::to_point(p) : it->second.front().exact;
}

// One result ring as a closed subpath: runs of edges along one input segment become that
// segment's cubic between the run's ends.
Subpath recover(const cl::Path& ring, const std::vector<Segment>& segments, const TagMap& tags) {
  // Finds the carrier of every edge first, so that runs can be merged by comparing neighbours.
  const size_t m = ring.size();
  std::vector<Carrier> edges(m);
  for (size_t i = 0; i < m; ++i) edges[i] = carrier(segments, tags, ring[i], ring[(i + 1) % m]);
  // Edges join when they lie on the same segment, meet at the same parameter and run in the same
  // direction.
  auto joins = [&](size_t i) {  // edge i continues edge i - 1 along the same segment
    const Carrier& p = edges[(i + m - 1) % m];
    const Carrier& c = edges[i];
    return c.segment >= 0 && c.segment == p.segment && std::fabs(p.t1 - c.t0) < 1e-9 &&
           (p.t1 - p.t0) * (c.t1 - c.t0) > 0;
  };
  // Starts at an edge that does not continue the one before it, so no run straddles the ring's
  // wrap. If every edge joins its predecessor, the start stays at 0.
  size_t start = 0;
  while (start < m && joins(start)) ++start;
  if (start == m) start = 0;
  Subpath out;
  out.closed = true;
  std::vector<std::optional<Point>> ins;  // the in-handle each piece leaves for the anchor after it
  for (size_t n = 0; n < m;) {
    const size_t i = (start + n) % m;
    Carrier run = edges[i];
    size_t len = 1;
    while (n + len < m && joins((i + len) % m)) run.t1 = edges[(i + len) % m].t1, ++len;
    Anchor a{exact_point(tags, ring[i]), std::nullopt, std::nullopt, std::nullopt};
    std::optional<Point> in;
    // Only curved carriers produce handles. Straight runs and edges with no carrier leave both
    // handles empty.
    if (run.segment >= 0 && segments[run.segment].curve) {
      const Segment& s = segments[run.segment];
      const Point p0 = blossom(s.c, run.t0, run.t0, run.t0), p3 = blossom(s.c, run.t1, run.t1, run.t1);
      Point c1 = blossom(s.c, run.t0, run.t0, run.t1), c2 = blossom(s.c, run.t0, run.t1, run.t1);
      // A run over the whole segment reuses the input's own handles, forwards or backwards,
      // instead of the blossom's recomputed ones.
      if (run.t0 == 0 && run.t1 == 1) c1 = s.c[1], c2 = s.c[2];
      if (run.t0 == 1 && run.t1 == 0) c1 = s.c[2], c2 = s.c[1];
      // Ends at a crossing sit on a chord, a hair off the curve: the piece moves with them.
      a.out = c1 + (a.point - p0);
      in = c2 + (exact_point(tags, ring[(i + len) % m]) - p3);
    }
    out.anchors.push_back(a);
    // ins[j] is the in-handle that piece j leaves for the anchor after it.
    ins.push_back(in);
    n += len;
  }
  // In-handles are placed only once every anchor exists. The last piece's handle wraps to the
  // first anchor.
  for (size_t j = 0; j < out.anchors.size(); ++j) out.anchors[(j + 1) % out.anchors.size()].in = ins[j];
  return out;
}

}  // namespace

// ---- names ---------------------------------------------------------------------------------------

std::optional<BooleanOp> boolean_op(std::string_view name) {
  // Two names each are accepted for union and subtract; any other name gives no operation.
  if (name == "union" || name == "unite") return BooleanOp::Union;
  if (name == "subtract" || name == "minusFront") return BooleanOp::Subtract;
  if (name == "intersect") return BooleanOp::Intersect;
  if (name == "exclude") return BooleanOp::Exclude;
  return std::nullopt;
}

const char* boolean_key(BooleanOp op) {
  // Indexed by the enum value, so the order must match BooleanOp, as must the labels below.
  static const char* const keys[] = {"union", "subtract", "intersect", "exclude"};
  return keys[int(op)];
}

const char* boolean_label(BooleanOp op) {
  static const char* const labels[] = {"Union", "Subtract", "Intersect", "Exclude"};
  return labels[int(op)];
}

FillRule fill_rule_of(const Value& node) {
  // Only "evenodd" selects even-odd. A missing or any other value gives non-zero.
  return node["fillRule"].as_string() == "evenodd" ? FillRule::EvenOdd : FillRule::NonZero;
}

// ---- flattening and measures ------------------------------------------------------------------

int cubic_steps(Point p0, Point p1, Point p2, Point p3, double tolerance) {
  // The largest second difference bounds how far the curve strays from its chords.
  const Point d1 = p0 - p1 * 2 + p2, d2 = p1 - p2 * 2 + p3;
  // Example: (0,0),(0,10),(10,10),(10,0) gives d1 = (10,−10) and d2 = (−10,−10), so m ≈ 14.14. At
  // tolerance 0.25 the count is ceil(√(0.75·14.14/0.25)) = ceil(6.51) = 7.
  const double m = std::max(std::hypot(d1.x, d1.y), std::hypot(d2.x, d2.y));
  const double n = std::ceil(std::sqrt(0.75 * m / std::max(tolerance, 1e-9)));
  // The count is clamped to between 1 and 1000, and a non-finite count (from NaN or infinite
  // input) becomes 1. The tolerance itself is floored at 1e-9 above.
  return std::isfinite(n) ? int(std::clamp(n, 1.0, 1000.0)) : 1;
}

namespace {

template <class Steps>
std::vector<Point> flatten_with(const Subpath& s, Steps steps) {
  // An open subpath has n−1 segments and a closed one has n. A curved segment adds its k−1 inner
  // samples and then its end point; a straight one adds only its end.
  std::vector<Point> out;
  const size_t n = s.anchors.size();
  if (n == 0) return out;
  out.push_back(s.anchors[0].point);
  const size_t count = s.closed ? n : n - 1;
  for (size_t i = 0; i < count; ++i) {
    const Anchor& a = s.anchors[i];
    const Anchor& b = s.anchors[(i + 1) % n];
    if (a.out || b.in) {
      const Point c[4] = {a.point, a.out.value_or(a.point), b.in.value_or(b.point), b.point};
      const int k = steps(c);
      for (int j = 1; j < k; ++j) out.push_back(cubic_point(c, double(j) / k));
    }
    out.push_back(b.point);
  }
  if (s.closed && out.size() > 1) out.pop_back();  // the closing point repeats the first
  return out;
}

}  // namespace

std::vector<Point> flatten_fixed(const Subpath& s, int steps) {
  // The fixed step count is held between 1 and 10000 whatever the caller passes.
  const int k = std::clamp(steps, 1, 10000);
  return flatten_with(s, [k](const Point*) { return k; });
}

std::vector<Point> flatten_adaptive(const Subpath& s, double tolerance) {
  return flatten_with(s, [tolerance](const Point* c) { return cubic_steps(c[0], c[1], c[2], c[3], tolerance); });
}

// Shoelace area, positive for a ring that runs clockwise on screen with y pointing down.
double ring_area(const std::vector<Point>& ring) {
  double sum = 0;
  for (size_t i = 0, n = ring.size(); i < n; ++i) {
    const Point& a = ring[i];
    const Point& b = ring[(i + 1) % n];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2;
}

// A closed ring adds the edge back to its start. Fewer than two points give 0.
double ring_length(const std::vector<Point>& ring, bool closed) {
  double sum = 0;
  const size_t n = ring.size();
  for (size_t i = 0; i + 1 < n + (closed ? 1 : 0) && n > 1; ++i) {
    const Point d = ring[(i + 1) % n] - ring[i];
    sum += std::hypot(d.x, d.y);
  }
  return sum;
}

// Even-odd ray test towards +x. The crossing test guarantees a.y ≠ b.y, so the division is
// defined.
bool ring_contains(const std::vector<Point>& ring, Point p) {
  bool in = false;
  for (size_t i = 0, n = ring.size(), j = n - 1; i < n; j = i++) {
    const Point& a = ring[i];
    const Point& b = ring[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

std::optional<Point> interior_point(const std::vector<Point>& ring) {
  // Rings with fewer than three points or almost no area have no interior point to offer.
  if (ring.size() < 3 || std::fabs(ring_area(ring)) < 1e-12) return std::nullopt;
  // A horizontal line through the middle of an edge's height crosses the ring; halfway
  // between the first two crossings lies inside, away from every edge on that line.
  double lo = ring[0].y, hi = ring[0].y;
  for (const Point& p : ring) lo = std::min(lo, p.y), hi = std::max(hi, p.y);
  // Tries heights from the middle outwards at fixed fractions of the ring's height. Each sorted
  // pair of crossings bounds an inside span, and the midpoint of the widest one is taken. Example:
  // the square from 0 to 4 at y = 2 crosses at 0 and 4, giving (2,2).
  for (double f : {0.5, 0.37, 0.63, 0.21, 0.79, 0.11, 0.89}) {
    const double y = lo + (hi - lo) * f;
    std::vector<double> xs;
    for (size_t i = 0, n = ring.size(), j = n - 1; i < n; j = i++) {
      const Point& a = ring[i];
      const Point& b = ring[j];
      if ((a.y > y) != (b.y > y)) xs.push_back((b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x);
    }
    std::sort(xs.begin(), xs.end());
    double best = 0;
    std::optional<Point> found;
    for (size_t i = 0; i + 1 < xs.size(); i += 2)
      if (xs[i + 1] - xs[i] > best) best = xs[i + 1] - xs[i], found = Point{(xs[i] + xs[i + 1]) / 2, y};
    if (found && best > 1e-9) return found;
  }
  return std::nullopt;
}

double signed_area(const Geometry& g) {
  double sum = 0;
  for (const auto& s : g.subpaths)
    if (s.closed) sum += ring_area(flatten_fixed(s, 64));
  return sum;
}

double perimeter(const Geometry& g) {
  double sum = 0;
  for (const auto& s : g.subpaths) sum += ring_length(flatten_fixed(s, 64), s.closed);
  return sum;
}

// Area divided by perimeter, a rough width: a 10 × 0.01 rectangle gives 0.1 / 20.02 ≈ 0.005.
double thickness(const Subpath& s) {
  const auto ring = flatten_fixed(s, 8);
  const double length = ring_length(ring, true);
  return length > 0 ? std::fabs(ring_area(ring)) / length : 0;
}

// Makes each closed subpath's orientation follow its nesting. The depth is the number of larger
// rings that contain a point inside it. Even depth gets positive area and odd depth negative.
// Reversing also swaps every anchor's handles, so the curve keeps its shape. Open subpaths get an
// empty ring and are left as they are.
void orient_by_nesting(Geometry& g) {
  std::vector<std::vector<Point>> rings;
  for (const auto& s : g.subpaths) rings.push_back(s.closed ? flatten_fixed(s, 18) : std::vector<Point>{});
  for (size_t i = 0; i < g.subpaths.size(); ++i) {
    const auto inside = interior_point(rings[i]);
    if (!inside) continue;
    int depth = 0;
    for (size_t j = 0; j < rings.size(); ++j)
      if (j != i && rings[j].size() >= 3 && std::fabs(ring_area(rings[j])) > std::fabs(ring_area(rings[i])) &&
          ring_contains(rings[j], *inside))
        ++depth;
    const bool positive = ring_area(rings[i]) > 0;
    if (positive != (depth % 2 == 0)) {
      Subpath& s = g.subpaths[i];
      std::reverse(s.anchors.begin(), s.anchors.end());
      for (auto& a : s.anchors) std::swap(a.in, a.out);
    }
  }
}

// ---- clean-up -------------------------------------------------------------------------------------

namespace {

// Rounds to four decimal places, so 1.23456 becomes 1.2346.
double round4(double v) { return std::round(v * 1e4) / 1e4; }
Point round4(Point p) { return {round4(p.x), round4(p.y)}; }
// An anchor with neither handle.
bool corner(const Anchor& a) { return !a.in && !a.out; }

}  // namespace

Geometry clean_up(Geometry g) {
  Geometry out;
  for (auto& s : g.subpaths) {
    for (auto& a : s.anchors) {
      a.point = round4(a.point);
      if (a.in) a.in = round4(*a.in);
      if (a.out) a.out = round4(*a.out);
    }
    // Only closed subpaths of three or more anchors are merged and simplified. Others are only
    // rounded.
    if (s.closed && s.anchors.size() >= 3) {
      // Corners closer than 0.0002 are one corner (across the closing segment too).
      std::vector<Anchor> kept;
      for (const auto& a : s.anchors) {
        if (!kept.empty() && corner(a) && corner(kept.back()) &&
            std::hypot(a.point.x - kept.back().point.x, a.point.y - kept.back().point.y) < 0.0002)
          continue;
        kept.push_back(a);
      }
      while (kept.size() > 1 && corner(kept.front()) && corner(kept.back()) &&
             std::hypot(kept.front().point.x - kept.back().point.x, kept.front().point.y - kept.back().point.y) < 0.0002)
        kept.pop_back();
      // Corners on the straight line between their neighbours add nothing.
      for (bool changed = true; changed && kept.size() >= 3;) {
        changed = false;
        for (size_t i = 0; i < kept.size() && kept.size() >= 3; ++i) {
          const size_t n = kept.size();
          const Anchor& p = kept[(i + n - 1) % n];
          const Anchor& a = kept[i];
          const Anchor& q = kept[(i + 1) % n];
          if (!corner(a) || p.out || q.in) continue;
          const Point d = q.point - p.point;
          const double len = std::hypot(d.x, d.y);
          if (!(len > 0)) continue;
          const double off = std::fabs((a.point.x - p.point.x) * d.y - (a.point.y - p.point.y) * d.x) / len;
          const double along = ((a.point.x - p.point.x) * d.x + (a.point.y - p.point.y) * d.y) / (len * len);
          if (off < 0.001 && along > 0 && along < 1) {
            kept.erase(kept.begin() + long(i));
            changed = true;
          }
        }
      }
      s.anchors = std::move(kept);
    }
    // A closed piece of two anchors (a lens of two arcs) is a shape too; slivers are not.
    if (s.closed && (s.anchors.size() < 2 || thickness(s) < 0.02)) continue;
    if (s.anchors.empty()) continue;
    out.subpaths.push_back(std::move(s));
  }
  return out;
}

// ---- booleans ------------------------------------------------------------------------------------

Geometry combine(BooleanOp op, const std::vector<Geometry>& geometries, const std::vector<FillRule>& rules,
                 double tolerance) {
  // No inputs give nothing. A single input is returned as it is, with no normalising or clean-up.
  if (geometries.empty()) return {};
  if (geometries.size() == 1) return geometries[0];
  std::vector<Segment> segments;
  TagMap tags;
  std::vector<cl::Paths> inputs;
  // Inputs without a rule use non-zero. All inputs share one segment list and tag table, so
  // recover can trace any output edge back to any input.
  for (size_t i = 0; i < geometries.size(); ++i)
    inputs.push_back(poly::normalised(sample(geometries[i], tolerance, segments, tags),
                                      i < rules.size() ? rules[i] : FillRule::NonZero));
  // Each input now covers its inside once, with positive winding, so one call decides the
  // whole operation by counting windings.
  cl::Paths result, all;
  switch (op) {
    case BooleanOp::Union:
    case BooleanOp::Exclude:
      for (const auto& in : inputs) all.insert(all.end(), in.begin(), in.end());
      // Union keeps areas covered at least once. Exclude keeps areas covered an odd number of
      // times.
      poly::run(cl::ctUnion, all, op == BooleanOp::Union ? cl::pftPositive : cl::pftEvenOdd, {}, cl::pftPositive, result);
      break;
    case BooleanOp::Subtract:
      for (size_t i = 1; i < inputs.size(); ++i) all.insert(all.end(), inputs[i].begin(), inputs[i].end());
      // Subtract takes the first input minus everything the others cover.
      poly::run(cl::ctDifference, inputs[0], cl::pftPositive, all, cl::pftPositive, result);
      break;
    case BooleanOp::Intersect:
      // Clipper has no "covered by every input" rule: the inputs are taken one at a time.
      result = inputs[0];
      // Stops as soon as the intersection so far is empty.
      for (size_t i = 1; i < inputs.size() && !result.empty(); ++i) {
        cl::Paths next;
        poly::run(cl::ctIntersection, result, cl::pftPositive, inputs[i], cl::pftPositive, next);
        result = std::move(next);
      }
      break;
  }
  Geometry out;
  for (const auto& ring : result)
    if (ring.size() >= 3) out.subpaths.push_back(recover(ring, segments, tags));
  out = clean_up(std::move(out));
  orient_by_nesting(out);
  return out;
}

}  // namespace zarv::vector
