// Composite operations and blend modes on premultiplied bytes. Source-over, by far the
// most common, runs in integer arithmetic (SSE2 where the target has it, the same
// arithmetic in scalar code elsewhere); everything else in float with the W3C formulas.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "canvas/internal.h"

namespace zarv::canvas {

using detail::mul255;

namespace {

constexpr std::string_view kOpNames[kCompositeOpCount] = {
    "source-over", "source-in",   "source-out",  "source-atop", "destination-over", "destination-in",
    "destination-out", "destination-atop", "lighter", "copy", "xor",
    "multiply",    "screen",      "overlay",     "darken",      "lighten",          "color-dodge",
    "color-burn",  "hard-light",  "soft-light",  "difference",  "exclusion",        "hue",
    "saturation",  "color",       "luminosity"};

}  // namespace

std::optional<CompositeOp> parse_composite_op(std::string_view name) {
  for (int i = 0; i < kCompositeOpCount; ++i)
    if (kOpNames[i] == name) return static_cast<CompositeOp>(i);
  return std::nullopt;
}

std::string_view composite_op_name(CompositeOp op) { return kOpNames[static_cast<int>(op)]; }

bool clears_outside_source(CompositeOp op) {
  return op == CompositeOp::SourceIn || op == CompositeOp::SourceOut || op == CompositeOp::DestinationIn ||
         op == CompositeOp::DestinationAtop || op == CompositeOp::Copy;
}

std::string limit_error(int64_t width, int64_t height) {
  return "Offscreen " + std::to_string(width) + "x" + std::to_string(height) + " exceeds compositor limits";
}

ImageResult create_image(int64_t width, int64_t height, int64_t max_pixels) {
  ImageResult r;
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide || width * height > std::min(max_pixels, kMaxPixels)) {
    r.error = limit_error(width, height);
    return r;
  }
  r.ok = true;
  r.image.width = static_cast<int32_t>(width);
  r.image.height = static_cast<int32_t>(height);
  r.image.data.assign(static_cast<size_t>(width * height * 4), 0);
  return r;
}

void premultiply(const uint8_t* in, uint8_t* out, int64_t pixels) {
  for (int64_t i = 0; i < pixels; ++i) {
    const uint32_t a = in[4 * i + 3];
    out[4 * i + 0] = static_cast<uint8_t>(mul255(in[4 * i + 0], a));
    out[4 * i + 1] = static_cast<uint8_t>(mul255(in[4 * i + 1], a));
    out[4 * i + 2] = static_cast<uint8_t>(mul255(in[4 * i + 2], a));
    out[4 * i + 3] = static_cast<uint8_t>(a);
  }
}

void unpremultiply(const uint8_t* in, uint8_t* out, int64_t pixels) {
  for (int64_t i = 0; i < pixels; ++i) {
    const uint32_t a = in[4 * i + 3];
    if (a == 0) {
      std::memset(out + 4 * i, 0, 4);
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = (in[4 * i + c] * 255u + a / 2) / a;
      out[4 * i + c] = static_cast<uint8_t>(std::min(255u, v));
    }
    out[4 * i + 3] = static_cast<uint8_t>(a);
  }
}

Image image_from_rgba(const uint8_t* rgba, int32_t width, int32_t height) {
  Image im;
  im.width = width;
  im.height = height;
  im.data.resize(static_cast<size_t>(int64_t{width} * height * 4));
  premultiply(rgba, im.data.data(), int64_t{width} * height);
  return im;
}

namespace {

// dst = src × c + dst × (1 − src.a × c), every product rounded as mul255 does.
inline void over_pixel(const uint8_t* s, uint32_t cov, uint8_t* d) {
  const uint32_t sa = mul255(s[3], cov);
  const uint32_t inv = 255 - sa;
  for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(mul255(s[c], cov) + mul255(d[c], inv));
}

#if defined(__SSE2__)
// mul255 on eight 16-bit lanes.
inline __m128i mul255_epi16(__m128i a, __m128i b) {
  __m128i p = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(p, _mm_srli_epi16(p, 8)), 8);
}

// Two pixels' worth of each channel's coverage, as 16-bit lanes.
inline __m128i spread_cov(const uint8_t* cov) {
  const uint32_t c0 = cov ? cov[0] : 255, c1 = cov ? cov[1] : 255;
  return _mm_set_epi16(static_cast<short>(c1), static_cast<short>(c1), static_cast<short>(c1), static_cast<short>(c1),
                       static_cast<short>(c0), static_cast<short>(c0), static_cast<short>(c0), static_cast<short>(c0));
}

inline __m128i over_two(__m128i s, __m128i d, __m128i c) {
  s = mul255_epi16(s, c);
  __m128i a = _mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3));
  a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
  return _mm_add_epi16(s, mul255_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), a)));
}

void over_row(const uint8_t* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t c4 = 0xFFFFFFFFu;
    if (cov) {
      std::memcpy(&c4, cov + i, 4);
      if (c4 == 0) continue;
    }
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * i));
    if (c4 == 0xFFFFFFFFu) {
      // Full coverage: dst = src + dst × (255 − src.a), with no coverage product.
      const __m128i k255 = _mm_set1_epi16(255);
      __m128i sl = _mm_unpacklo_epi8(s, zero), sh = _mm_unpackhi_epi8(s, zero);
      __m128i al = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sl, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
      __m128i ah = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sh, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
      sl = _mm_add_epi16(sl, mul255_epi16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(k255, al)));
      sh = _mm_add_epi16(sh, mul255_epi16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(k255, ah)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_packus_epi16(sl, sh));
      continue;
    }
    const __m128i lo = over_two(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero), spread_cov(cov ? cov + i : nullptr));
    const __m128i hi = over_two(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero), spread_cov(cov ? cov + i + 2 : nullptr));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) over_pixel(src + 4 * i, cov ? cov[i] : 255, dst + 4 * i);
}

void over_solid_row(const uint8_t* solid, const uint8_t* cov, uint8_t* dst, int32_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k255 = _mm_set1_epi16(255);
  uint8_t two[8];
  std::memcpy(two, solid, 4);
  std::memcpy(two + 4, solid, 4);
  const __m128i sfull = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(two)), zero);
  const bool opaque = solid[3] == 255;
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    if (cov) {
      if (cov[i] == 0 && cov[i + 1] == 0) continue;
      if (opaque && cov[i] == 255 && cov[i + 1] == 255) {
        std::memcpy(dst + 4 * i, two, 8);
        continue;
      }
    }
    __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + 4 * i)), zero);
    const __m128i s = mul255_epi16(sfull, spread_cov(cov ? cov + i : nullptr));
    __m128i a = _mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3));
    a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
    d = _mm_add_epi16(s, mul255_epi16(d, _mm_sub_epi16(k255, a)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_packus_epi16(d, zero));
  }
  for (; i < n; ++i) over_pixel(solid, cov ? cov[i] : 255, dst + 4 * i);
}
#else
void over_row(const uint8_t* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = cov ? cov[i] : 255;
    if (c) over_pixel(src + 4 * i, c, dst + 4 * i);
  }
}
void over_solid_row(const uint8_t* solid, const uint8_t* cov, uint8_t* dst, int32_t n) {
  const bool opaque = solid[3] == 255;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = cov ? cov[i] : 255;
    if (c == 0) continue;
    if (opaque && c == 255) {
      std::memcpy(dst + 4 * i, solid, 4);
      continue;
    }
    over_pixel(solid, c, dst + 4 * i);
  }
}
#endif

// ---- float operations -------------------------------------------------------------------

struct Rgb {
  float r, g, b;
};
float lum(Rgb c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }
Rgb clip_colour(Rgb c) {
  const float l = lum(c);
  const float n = std::min({c.r, c.g, c.b}), x = std::max({c.r, c.g, c.b});
  if (n < 0) c = {l + (c.r - l) * l / (l - n), l + (c.g - l) * l / (l - n), l + (c.b - l) * l / (l - n)};
  if (x > 1) c = {l + (c.r - l) * (1 - l) / (x - l), l + (c.g - l) * (1 - l) / (x - l), l + (c.b - l) * (1 - l) / (x - l)};
  return c;
}
Rgb set_lum(Rgb c, float l) {
  const float d = l - lum(c);
  return clip_colour({c.r + d, c.g + d, c.b + d});
}
float sat(Rgb c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }
Rgb set_sat(Rgb c, float s) {
  float* ch[3] = {&c.r, &c.g, &c.b};
  std::sort(ch, ch + 3, [](float* a, float* b) { return *a < *b; });
  float& mn = *ch[0];
  float& mid = *ch[1];
  float& mx = *ch[2];
  if (mx > mn) {
    mid = (mid - mn) * s / (mx - mn);
    mx = s;
  } else {
    mid = mx = 0;
  }
  mn = 0;
  return c;
}

template <CompositeOp op>
inline float blend_channel(float cb, float cs) {
  switch (op) {
    case CompositeOp::Multiply: return cb * cs;
    case CompositeOp::Screen: return cb + cs - cb * cs;
    case CompositeOp::Overlay: return cb <= 0.5f ? cs * 2 * cb : (cs + (2 * cb - 1) - cs * (2 * cb - 1));
    case CompositeOp::Darken: return std::min(cb, cs);
    case CompositeOp::Lighten: return std::max(cb, cs);
    case CompositeOp::ColorDodge:
      if (cb == 0) return 0;
      if (cs >= 1) return 1;
      return std::min(1.f, cb / (1 - cs));
    case CompositeOp::ColorBurn:
      if (cb >= 1) return 1;
      if (cs <= 0) return 0;
      return 1 - std::min(1.f, (1 - cb) / cs);
    case CompositeOp::HardLight: return cs <= 0.5f ? cb * 2 * cs : (cb + (2 * cs - 1) - cb * (2 * cs - 1));
    case CompositeOp::SoftLight: {
      if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
      const float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cb + (2 * cs - 1) * (d - cb);
    }
    case CompositeOp::Difference: return std::abs(cb - cs);
    case CompositeOp::Exclusion: return cb + cs - 2 * cb * cs;
    default: return cs;
  }
}

// One pixel, premultiplied floats 0-1.
template <CompositeOp op>
inline void op_pixel(const float* s, const float* d, float* o) {
  const float sa = s[3], da = d[3];
  switch (op) {
    case CompositeOp::SourceOver: for (int c = 0; c < 4; ++c) o[c] = s[c] + d[c] * (1 - sa); return;
    case CompositeOp::SourceIn: for (int c = 0; c < 4; ++c) o[c] = s[c] * da; return;
    case CompositeOp::SourceOut: for (int c = 0; c < 4; ++c) o[c] = s[c] * (1 - da); return;
    case CompositeOp::SourceAtop: for (int c = 0; c < 4; ++c) o[c] = s[c] * da + d[c] * (1 - sa); return;
    case CompositeOp::DestinationOver: for (int c = 0; c < 4; ++c) o[c] = s[c] * (1 - da) + d[c]; return;
    case CompositeOp::DestinationIn: for (int c = 0; c < 4; ++c) o[c] = d[c] * sa; return;
    case CompositeOp::DestinationOut: for (int c = 0; c < 4; ++c) o[c] = d[c] * (1 - sa); return;
    case CompositeOp::DestinationAtop: for (int c = 0; c < 4; ++c) o[c] = s[c] * (1 - da) + d[c] * sa; return;
    case CompositeOp::Lighter: for (int c = 0; c < 4; ++c) o[c] = std::min(1.f, s[c] + d[c]); return;
    case CompositeOp::Copy: for (int c = 0; c < 4; ++c) o[c] = s[c]; return;
    case CompositeOp::Xor: for (int c = 0; c < 4; ++c) o[c] = s[c] * (1 - da) + d[c] * (1 - sa); return;
    default: break;
  }
  // Modes whose as·ab·B(Cb, Cs) term is a product of premultiplied values need no division.
  if constexpr (op == CompositeOp::Multiply || op == CompositeOp::Screen || op == CompositeOp::Darken ||
                op == CompositeOp::Lighten || op == CompositeOp::Difference || op == CompositeOp::Exclusion) {
    for (int c = 0; c < 3; ++c) {
      const float sd = s[c] * d[c];
      float v;
      if constexpr (op == CompositeOp::Multiply) v = s[c] * (1 - da) + d[c] * (1 - sa) + sd;
      else if constexpr (op == CompositeOp::Screen) v = s[c] + d[c] - sd;
      else if constexpr (op == CompositeOp::Darken) v = s[c] + d[c] - std::max(s[c] * da, d[c] * sa);
      else if constexpr (op == CompositeOp::Lighten) v = s[c] + d[c] - std::min(s[c] * da, d[c] * sa);
      else if constexpr (op == CompositeOp::Difference) v = s[c] + d[c] - 2 * std::min(s[c] * da, d[c] * sa);
      else v = s[c] + d[c] - 2 * sd;
      o[c] = v;
    }
    o[3] = sa + da - sa * da;
    return;
  }
  // Hard light and overlay (hard light with the layers swapped) likewise: as·ab·B is
  // 2·s·d below the middle and as·ab − 2·(ab − d)·(as − s) above it.
  if constexpr (op == CompositeOp::HardLight || op == CompositeOp::Overlay) {
    const float k = sa * da;
    for (int c = 0; c < 3; ++c) {
      const bool low = op == CompositeOp::HardLight ? 2 * s[c] <= sa : 2 * d[c] <= da;
      const float term = low ? 2 * s[c] * d[c] : k - 2 * (da - d[c]) * (sa - s[c]);
      o[c] = s[c] * (1 - da) + d[c] * (1 - sa) + term;
    }
    o[3] = sa + da - k;
    return;
  }
  // Blend modes: co = cs(1 − ab) + cb(1 − as) + as·ab·B(Cb, Cs), on unpremultiplied Cs, Cb.
  const float isa = sa > 0 ? 1 / sa : 0, ida = da > 0 ? 1 / da : 0;
  const Rgb cs{s[0] * isa, s[1] * isa, s[2] * isa};
  const Rgb cb{d[0] * ida, d[1] * ida, d[2] * ida};
  Rgb b;
  switch (op) {
    case CompositeOp::Hue: b = set_lum(set_sat(cs, sat(cb)), lum(cb)); break;
    case CompositeOp::Saturation: b = set_lum(set_sat(cb, sat(cs)), lum(cb)); break;
    case CompositeOp::Color: b = set_lum(cs, lum(cb)); break;
    case CompositeOp::Luminosity: b = set_lum(cb, lum(cs)); break;
    default:
      b = {blend_channel<op>(cb.r, cs.r), blend_channel<op>(cb.g, cs.g), blend_channel<op>(cb.b, cs.b)};
      break;
  }
  const float k = sa * da;
  o[0] = s[0] * (1 - da) + d[0] * (1 - sa) + k * b.r;
  o[1] = s[1] * (1 - da) + d[1] * (1 - sa) + k * b.g;
  o[2] = s[2] * (1 - da) + d[2] * (1 - sa) + k * b.b;
  o[3] = sa + da - k;
}

}  // namespace

namespace {

template <CompositeOp op>
void float_row(const uint8_t* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  constexpr float k = 1.f / 255.f;
  constexpr bool clears = op == CompositeOp::SourceIn || op == CompositeOp::SourceOut ||
                          op == CompositeOp::DestinationIn || op == CompositeOp::DestinationAtop ||
                          op == CompositeOp::Copy;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = cov ? cov[i] : 255;
    if (c == 0) continue;
    uint8_t* dp = dst + 4 * i;
    const uint8_t* sp = src + 4 * i;
    // A transparent source leaves the destination of these operations as it was.
    if (!clears && sp[3] == 0) continue;
    float s[4], d[4], o[4];
    for (int j = 0; j < 4; ++j) {
      s[j] = sp[j] * k;
      d[j] = dp[j] * k;
    }
    op_pixel<op>(s, d, o);
    if (c == 255) {
      const uint8_t ab = detail::to_byte(o[3]);
      for (int j = 0; j < 3; ++j) dp[j] = std::min(ab, detail::to_byte(o[j]));
      dp[3] = ab;
      continue;
    }
    const float cf = c * k;
    const uint8_t ab = detail::to_byte(d[3] + (o[3] - d[3]) * cf);
    for (int j = 0; j < 3; ++j) dp[j] = std::min(ab, detail::to_byte(d[j] + (o[j] - d[j]) * cf));
    dp[3] = ab;
  }
}

using RowFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t);

template <int... I>
constexpr std::array<RowFn, sizeof...(I)> make_rows(std::integer_sequence<int, I...>) {
  return {&float_row<static_cast<CompositeOp>(I)>...};
}
constexpr auto kRows = make_rows(std::make_integer_sequence<int, kCompositeOpCount>{});

}  // namespace

void composite_row(CompositeOp op, const uint8_t* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  if (n <= 0) return;
  if (op == CompositeOp::SourceOver) {
    over_row(src, cov, dst, n);
    return;
  }
  kRows[static_cast<size_t>(op)](src, cov, dst, n);
}

namespace detail {
void composite_solid_over(const uint8_t* solid, const uint8_t* cov, uint8_t* dst, int32_t n) {
  over_solid_row(solid, cov, dst, n);
}
}  // namespace detail

}  // namespace zarv::canvas
