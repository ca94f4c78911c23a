// Composite operations and blend modes on premultiplied bytes. Source-over, by far the
// most common, runs in integer arithmetic (SSE2 where the target has it, the same
// arithmetic in scalar code elsewhere); everything else in float with the W3C formulas,
// four pixels at a time where the target has vectors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif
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

Result<Image> create_image(int64_t width, int64_t height, int64_t max_pixels) {
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide || width * height > std::min(max_pixels, kMaxPixels))
    return Result<Image>::failure(limit_error(width, height));
  Image image;
  image.width = static_cast<int32_t>(width);
  image.height = static_cast<int32_t>(height);
  image.data.assign(static_cast<size_t>(width * height * 4), 0);
  return Result<Image>::success(std::move(image));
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
    // In single precision through the reciprocal of alpha, rounded to nearest even, as the
    // canvas reads its pixels back: 18 at alpha 68 reads as 67, not as the exact 67.5.
    const float scale = 1.f / (static_cast<float>(a) * (1.f / 255.f));
    for (int c = 0; c < 3; ++c) {
      const float v = static_cast<float>(in[4 * i + c]) * (1.f / 255.f) * scale;
      out[4 * i + c] = detail::to_byte_even(v);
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

// A solid colour over the destination as browsers blit it: the colour scaled by coverage
// (c · (cov + 1)) >> 8, then dst · (255 − a), a lifted to 256 − a below half, plus the colour,
// rounded once.
inline void solid_pixel(const uint8_t* s, uint32_t cov, uint8_t* d) {
  uint32_t sc[4];
  for (int c = 0; c < 4; ++c) sc[c] = cov == 255 ? s[c] : (s[c] * (cov + 1)) >> 8;
  if (sc[3] == 255) {
    for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(sc[c]);
    return;
  }
  if (sc[3] == 0) return;
  uint32_t inv = 255 - sc[3];
  inv += inv >> 7;
  for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>((d[c] * inv + (sc[c] << 8) + 128) >> 8);
}

#if defined(__SSE2__)
// mul255 on eight 16-bit lanes. (p + (p >> 8)) >> 8 is (p · 257) >> 16 for p < 2^16, one
// high multiply on x86; WebAssembly has none, so shifts stay cheaper there.
inline __m128i mul255_epi16(__m128i a, __m128i b) {
  __m128i p = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128));
#if defined(__wasm_simd128__)
  return _mm_srli_epi16(_mm_add_epi16(p, _mm_srli_epi16(p, 8)), 8);
#else
  return _mm_mulhi_epu16(p, _mm_set1_epi16(257));
#endif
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
      // Opaque sources replace the destination; empty ones leave it (and its memory) alone.
      if ((_mm_movemask_epi8(_mm_cmpeq_epi8(s, _mm_set1_epi8(-1))) & 0x8888) == 0x8888) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), s);
        continue;
      }
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(s, zero)) == 0xFFFF) continue;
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
// solid_pixel two pixels at a time: every sum fits 16 bits, as the colour is premultiplied.
void byte_solid_row(const uint8_t* solid, const uint8_t* cov, uint8_t* dst, int32_t n) {
  const __m128i zero = _mm_setzero_si128();
  uint8_t two[8];
  std::memcpy(two, solid, 4);
  std::memcpy(two + 4, solid, 4);
  const __m128i sfull = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(two)), zero);
  const bool opaque = solid[3] == 255;
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const uint32_t c0 = cov ? cov[i] : 255, c1 = cov ? cov[i + 1] : 255;
    if ((c0 | c1) == 0) continue;
    if (opaque && (c0 & c1) == 255) {
      std::memcpy(dst + 4 * i, two, 8);
      continue;
    }
    // Full coverage scales by 256, which leaves the colour as it is.
    const __m128i scale = _mm_set_epi16(static_cast<short>(c1 + 1), static_cast<short>(c1 + 1), static_cast<short>(c1 + 1),
                                        static_cast<short>(c1 + 1), static_cast<short>(c0 + 1), static_cast<short>(c0 + 1),
                                        static_cast<short>(c0 + 1), static_cast<short>(c0 + 1));
    const __m128i sc = _mm_srli_epi16(_mm_mullo_epi16(sfull, scale), 8);
    __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), _mm_shufflehi_epi16(_mm_shufflelo_epi16(sc, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3)));
    inv = _mm_add_epi16(inv, _mm_srli_epi16(inv, 7));
    const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + 4 * i)), zero);
    __m128i out = _mm_add_epi16(_mm_mullo_epi16(d, inv), _mm_add_epi16(_mm_slli_epi16(sc, 8), _mm_set1_epi16(128)));
    out = _mm_srli_epi16(out, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_packus_epi16(out, zero));
  }
  for (; i < n; ++i) {
    const uint32_t c = cov ? cov[i] : 255;
    if (c) solid_pixel(solid, c, dst + 4 * i);
  }
}
#else
void byte_solid_row(const uint8_t* solid, const uint8_t* cov, uint8_t* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = cov ? cov[i] : 255;
    if (c) solid_pixel(solid, c, dst + 4 * i);
  }
}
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
//
// Every other operation works on premultiplied floats 0-1 with the W3C formulas. The
// formulas are written once, over a lane type that is either one float (one pixel) or four
// floats (four pixels, one per lane): the same operations in the same order on either, so
// the vector rows give exactly the bytes of the per-pixel code. Branches are selects, so
// both sides of each are computed (a division by zero there is never selected).

// Channel loops unrolled, so vector lanes stay in registers.
#define ZARV_UNROLL _Pragma("GCC unroll 4")

inline float sel(bool m, float a, float b) { return m ? a : b; }
inline bool both(bool a, bool b) { return a && b; }
inline bool negate(bool a) { return !a; }
inline float vmin(float a, float b) { return std::min(a, b); }
inline float vmax(float a, float b) { return std::max(a, b); }
inline float vsqrt(float a) { return std::sqrt(a); }

#if defined(__wasm_simd128__) || defined(__SSE2__)
#define ZARV_FLOAT_LANES 1
// Four floats, one per pixel; comparisons give a lane mask M4.
#if defined(__wasm_simd128__)
struct M4 {
  v128_t v;
};
struct F4 {
  v128_t v;
  F4() = default;
  F4(v128_t x) : v(x) {}
  F4(float x) : v(wasm_f32x4_splat(x)) {}
};
inline F4 operator+(F4 a, F4 b) { return wasm_f32x4_add(a.v, b.v); }
inline F4 operator-(F4 a, F4 b) { return wasm_f32x4_sub(a.v, b.v); }
inline F4 operator*(F4 a, F4 b) { return wasm_f32x4_mul(a.v, b.v); }
inline F4 operator/(F4 a, F4 b) { return wasm_f32x4_div(a.v, b.v); }
inline M4 operator<(F4 a, F4 b) { return {wasm_f32x4_lt(a.v, b.v)}; }
inline M4 operator<=(F4 a, F4 b) { return {wasm_f32x4_le(a.v, b.v)}; }
inline M4 operator>(F4 a, F4 b) { return {wasm_f32x4_gt(a.v, b.v)}; }
inline M4 operator>=(F4 a, F4 b) { return {wasm_f32x4_ge(a.v, b.v)}; }
inline M4 operator==(F4 a, F4 b) { return {wasm_f32x4_eq(a.v, b.v)}; }
inline M4 both(M4 a, M4 b) { return {wasm_v128_and(a.v, b.v)}; }
inline M4 negate(M4 a) { return {wasm_v128_not(a.v)}; }
inline F4 sel(M4 m, F4 a, F4 b) { return wasm_v128_bitselect(a.v, b.v, m.v); }
// pmin/pmax are std::min/std::max lane by lane, NaNs included.
inline F4 vmin(F4 a, F4 b) { return wasm_f32x4_pmin(a.v, b.v); }
inline F4 vmax(F4 a, F4 b) { return wasm_f32x4_pmax(a.v, b.v); }
inline F4 vsqrt(F4 a) { return wasm_f32x4_sqrt(a.v); }

using I4 = v128_t;
inline I4 load_i4(const uint8_t* p) { return wasm_v128_load(p); }
inline void store_i4(uint8_t* p, I4 v) { wasm_v128_store(p, v); }
inline I4 splat_i4(int32_t x) { return wasm_i32x4_splat(x); }
inline I4 and_i4(I4 a, I4 b) { return wasm_v128_and(a, b); }
inline I4 or_i4(I4 a, I4 b) { return wasm_v128_or(a, b); }
inline I4 shr_i4(I4 a, int n) { return wasm_u32x4_shr(a, static_cast<uint32_t>(n)); }
inline I4 shl_i4(I4 a, int n) { return wasm_i32x4_shl(a, static_cast<uint32_t>(n)); }
inline I4 min_i4(I4 a, I4 b) { return wasm_i32x4_min(a, b); }
inline I4 eq_i4(I4 a, I4 b) { return wasm_i32x4_eq(a, b); }
inline I4 select_i4(I4 m, I4 a, I4 b) { return wasm_v128_bitselect(a, b, m); }
inline F4 to_f4(I4 a) { return wasm_f32x4_convert_i32x4(a); }
// Rounding half to even of 0-255: adding 2^23 rounds as the float addition does, and
// leaves the integer in the low mantissa bits (cheaper than the saturating conversion).
inline I4 round_i4(F4 a) {
  const v128_t shifted = wasm_f32x4_add(a.v, wasm_f32x4_splat(8388608.f));
  return wasm_i32x4_sub(shifted, wasm_i32x4_splat(0x4B000000));
}
inline M4 mask_i4(I4 a) { return {a}; }
inline I4 i4_of(M4 m) { return m.v; }
inline F4 load_f4(const float* p) { return F4(wasm_v128_load(p)); }
// Four bytes, one per lane.
inline I4 widen_i4(uint32_t four) {
  return wasm_u32x4_extend_low_u16x8(wasm_u16x8_extend_low_u8x16(wasm_i32x4_make(static_cast<int32_t>(four), 0, 0, 0)));
}
#else
struct M4 {
  __m128 v;
};
struct F4 {
  __m128 v;
  F4() = default;
  F4(__m128 x) : v(x) {}
  F4(float x) : v(_mm_set1_ps(x)) {}
};
inline F4 operator+(F4 a, F4 b) { return _mm_add_ps(a.v, b.v); }
inline F4 operator-(F4 a, F4 b) { return _mm_sub_ps(a.v, b.v); }
inline F4 operator*(F4 a, F4 b) { return _mm_mul_ps(a.v, b.v); }
inline F4 operator/(F4 a, F4 b) { return _mm_div_ps(a.v, b.v); }
inline M4 operator<(F4 a, F4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline M4 operator<=(F4 a, F4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
inline M4 operator>(F4 a, F4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline M4 operator>=(F4 a, F4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline M4 operator==(F4 a, F4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
inline M4 both(M4 a, M4 b) { return {_mm_and_ps(a.v, b.v)}; }
inline M4 negate(M4 a) { return {_mm_xor_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(-1)))}; }
inline F4 sel(M4 m, F4 a, F4 b) { return _mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v)); }
// minps/maxps return their second operand unless the first is strictly smaller/larger:
// with the operands swapped that is std::min/std::max, NaNs included.
inline F4 vmin(F4 a, F4 b) { return _mm_min_ps(b.v, a.v); }
inline F4 vmax(F4 a, F4 b) { return _mm_max_ps(b.v, a.v); }
inline F4 vsqrt(F4 a) { return _mm_sqrt_ps(a.v); }

using I4 = __m128i;
inline I4 load_i4(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store_i4(uint8_t* p, I4 v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline I4 splat_i4(int32_t x) { return _mm_set1_epi32(x); }
inline I4 and_i4(I4 a, I4 b) { return _mm_and_si128(a, b); }
inline I4 or_i4(I4 a, I4 b) { return _mm_or_si128(a, b); }
inline I4 shr_i4(I4 a, int n) { return _mm_srli_epi32(a, n); }
inline I4 shl_i4(I4 a, int n) { return _mm_slli_epi32(a, n); }
// Lanes hold 0-255, so the 16-bit minimum is the 32-bit one.
inline I4 min_i4(I4 a, I4 b) { return _mm_min_epi16(a, b); }
inline I4 eq_i4(I4 a, I4 b) { return _mm_cmpeq_epi32(a, b); }
inline I4 select_i4(I4 m, I4 a, I4 b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
inline F4 to_f4(I4 a) { return _mm_cvtepi32_ps(a); }
inline I4 round_i4(F4 a) { return _mm_cvtps_epi32(a.v); }
inline M4 mask_i4(I4 a) { return {_mm_castsi128_ps(a)}; }
inline I4 i4_of(M4 m) { return _mm_castps_si128(m.v); }
inline F4 load_f4(const float* p) { return _mm_loadu_ps(p); }
// Four bytes, one per lane.
inline I4 widen_i4(uint32_t four) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero);
}
#endif
#endif

template <class V>
struct RgbT {
  V r, g, b;
};
template <class V>
V lum(const RgbT<V>& c) {
  return V(0.3f) * c.r + V(0.59f) * c.g + V(0.11f) * c.b;
}
template <class V>
V min3(const RgbT<V>& c) {
  return vmin(vmin(c.r, c.g), c.b);
}
template <class V>
V max3(const RgbT<V>& c) {
  return vmax(vmax(c.r, c.g), c.b);
}
template <class V>
RgbT<V> clip_colour(RgbT<V> c) {
  const V l = lum(c);
  const V n = min3(c), x = max3(c);
  const auto low = n < V(0.f);
  c = {sel(low, l + (c.r - l) * l / (l - n), c.r), sel(low, l + (c.g - l) * l / (l - n), c.g),
       sel(low, l + (c.b - l) * l / (l - n), c.b)};
  const auto high = x > V(1.f);
  const V one(1.f);
  c = {sel(high, l + (c.r - l) * (one - l) / (x - l), c.r), sel(high, l + (c.g - l) * (one - l) / (x - l), c.g),
       sel(high, l + (c.b - l) * (one - l) / (x - l), c.b)};
  return c;
}
template <class V>
RgbT<V> set_lum(const RgbT<V>& c, V l) {
  const V d = l - lum(c);
  return clip_colour(RgbT<V>{c.r + d, c.g + d, c.b + d});
}
template <class V>
V sat(const RgbT<V>& c) {
  return max3(c) - min3(c);
}
// The largest channel becomes s, the smallest 0 and the middle one scales between. Of
// channels equal to the largest, the last (in r, g, b order) counts as the largest.
template <class V>
RgbT<V> set_sat(const RgbT<V>& c, V s) {
  const V mn = min3(c), mx = max3(c);
  const auto er = c.r == mx, eg = c.g == mx, eb = c.b == mx;
  const auto top_g = both(eg, negate(eb)), top_r = both(er, both(negate(eg), negate(eb)));
  const auto spread = mx > mn;
  const V zero(0.f), range = mx - mn;
  return {sel(spread, sel(top_r, s, (c.r - mn) * s / range), zero),
          sel(spread, sel(top_g, s, (c.g - mn) * s / range), zero),
          sel(spread, sel(eb, s, (c.b - mn) * s / range), zero)};
}

// B(Cb, Cs) of the separable modes that work on unpremultiplied values.
template <CompositeOp op, class V>
inline V blend_channel(V cb, V cs) {
  const V zero(0.f), one(1.f), two(2.f);
  if constexpr (op == CompositeOp::ColorDodge) {
    return sel(cb == zero, zero, sel(cs >= one, one, vmin(one, cb / (one - cs))));
  } else if constexpr (op == CompositeOp::ColorBurn) {
    return sel(cb >= one, one, sel(cs <= zero, zero, one - vmin(one, (one - cb) / cs)));
  } else if constexpr (op == CompositeOp::SoftLight) {
    const V d = sel(cb <= V(0.25f), ((V(16.f) * cb - V(12.f)) * cb + V(4.f)) * cb, vsqrt(cb));
    return sel(cs <= V(0.5f), cb - (one - two * cs) * cb * (one - cb), cb + (two * cs - one) * (d - cb));
  } else {
    return cs;
  }
}

// One pixel per lane, premultiplied floats 0-1.
template <CompositeOp op, class V>
inline void op_pixel(const V* s, const V* d, V* o) {
  const V sa = s[3], da = d[3];
  const V one(1.f), two(2.f);
  switch (op) {
    case CompositeOp::SourceOver: ZARV_UNROLL for (int c = 0; c < 4; ++c) o[c] = s[c] + d[c] * (one - sa); return;
    case CompositeOp::SourceIn: ZARV_UNROLL for (int c = 0; c < 4; ++c) o[c] = s[c] * da; return;
    case CompositeOp::SourceOut: ZARV_UNROLL for (int c = 0; c < 4; ++c) o[c] = s[c] * (one - da); return;
    case CompositeOp::SourceAtop: ZARV_UNROLL for (int c = 0; c < 4; ++c) o[c] = s[c] * da + d[c] * (one - sa); return;
    case CompositeOp::DestinationOver: ZARV_UNROLL for (int c = 0; c < 4; ++c) o[c] = s[c] * (one - da) + d[c]; return;
    case CompositeOp::DestinationIn: ZARV_UNROLL for (int c = 0; c < 4; ++c) o[c] = d[c] * sa; return;
    case CompositeOp::DestinationOut: ZARV_UNROLL for (int c = 0; c < 4; ++c) o[c] = d[c] * (one - sa); return;
    case CompositeOp::DestinationAtop: ZARV_UNROLL for (int c = 0; c < 4; ++c) o[c] = s[c] * (one - da) + d[c] * sa; return;
    case CompositeOp::Lighter: ZARV_UNROLL for (int c = 0; c < 4; ++c) o[c] = vmin(one, s[c] + d[c]); return;
    case CompositeOp::Copy: ZARV_UNROLL for (int c = 0; c < 4; ++c) o[c] = s[c]; return;
    case CompositeOp::Xor: ZARV_UNROLL for (int c = 0; c < 4; ++c) o[c] = s[c] * (one - da) + d[c] * (one - sa); return;
    default: break;
  }
  // Modes whose as·ab·B(Cb, Cs) term is a product of premultiplied values need no division.
  if constexpr (op == CompositeOp::Multiply || op == CompositeOp::Screen || op == CompositeOp::Darken ||
                op == CompositeOp::Lighten || op == CompositeOp::Difference || op == CompositeOp::Exclusion) {
    ZARV_UNROLL for (int c = 0; c < 3; ++c) {
      const V sd = s[c] * d[c];
      V v;
      if constexpr (op == CompositeOp::Multiply) v = s[c] * (one - da) + d[c] * (one - sa) + sd;
      else if constexpr (op == CompositeOp::Screen) v = s[c] + d[c] - sd;
      else if constexpr (op == CompositeOp::Darken) v = s[c] + d[c] - vmax(s[c] * da, d[c] * sa);
      else if constexpr (op == CompositeOp::Lighten) v = s[c] + d[c] - vmin(s[c] * da, d[c] * sa);
      else if constexpr (op == CompositeOp::Difference) v = s[c] + d[c] - two * vmin(s[c] * da, d[c] * sa);
      else v = s[c] + d[c] - two * sd;
      o[c] = v;
    }
    o[3] = sa + da - sa * da;
    return;
  }
  // Hard light and overlay (hard light with the layers swapped) likewise: as·ab·B is
  // 2·s·d below the middle and as·ab − 2·(ab − d)·(as − s) above it.
  if constexpr (op == CompositeOp::HardLight || op == CompositeOp::Overlay) {
    const V k = sa * da;
    ZARV_UNROLL for (int c = 0; c < 3; ++c) {
      const auto low = op == CompositeOp::HardLight ? two * s[c] <= sa : two * d[c] <= da;
      const V term = sel(low, two * s[c] * d[c], k - two * (da - d[c]) * (sa - s[c]));
      o[c] = s[c] * (one - da) + d[c] * (one - sa) + term;
    }
    o[3] = sa + da - k;
    return;
  }
  // Blend modes: co = cs(1 − ab) + cb(1 − as) + as·ab·B(Cb, Cs), on unpremultiplied Cs, Cb.
  const V zero(0.f);
  const V isa = sel(sa > zero, one / sa, zero), ida = sel(da > zero, one / da, zero);
  const RgbT<V> cs{s[0] * isa, s[1] * isa, s[2] * isa};
  const RgbT<V> cb{d[0] * ida, d[1] * ida, d[2] * ida};
  RgbT<V> b;
  if constexpr (op == CompositeOp::Hue) b = set_lum(set_sat(cs, sat(cb)), lum(cb));
  else if constexpr (op == CompositeOp::Saturation) b = set_lum(set_sat(cb, sat(cs)), lum(cb));
  else if constexpr (op == CompositeOp::Color) b = set_lum(cs, lum(cb));
  else if constexpr (op == CompositeOp::Luminosity) b = set_lum(cb, lum(cs));
  else b = {blend_channel<op>(cb.r, cs.r), blend_channel<op>(cb.g, cs.g), blend_channel<op>(cb.b, cs.b)};
  const V k = sa * da;
  o[0] = s[0] * (one - da) + d[0] * (one - sa) + k * b.r;
  o[1] = s[1] * (one - da) + d[1] * (one - sa) + k * b.g;
  o[2] = s[2] * (one - da) + d[2] * (one - sa) + k * b.b;
  o[3] = sa + da - k;
}

template <CompositeOp op>
constexpr bool kClears = op == CompositeOp::SourceIn || op == CompositeOp::SourceOut ||
                         op == CompositeOp::DestinationIn || op == CompositeOp::DestinationAtop ||
                         op == CompositeOp::Copy;
constexpr float kByte = 1.f / 255.f;
// "lighter" adds: partial coverage scales the source before the sum, so two anti-aliased
// shapes that share an edge add up to the full source there instead of leaving a seam.
template <CompositeOp op>
constexpr bool kAddsCoverage = op == CompositeOp::Lighter;

// One pixel from a premultiplied float source (0-1).
template <CompositeOp op>
inline void float_source_pixel(const float* sf, uint32_t c, uint8_t* dp) {
  if (c == 0) return;
  // A transparent source leaves the destination of these operations as it was.
  if (!kClears<op> && sf[3] <= 0.f) return;
  float s[4], d[4], o[4];
  ZARV_UNROLL for (int j = 0; j < 4; ++j) {
    s[j] = sf[j];
    d[j] = dp[j] * kByte;
  }
  if constexpr (kAddsCoverage<op>) {
    if (c != 255) {
      const float cf = c * kByte;
      ZARV_UNROLL for (int j = 0; j < 4; ++j) s[j] = s[j] * cf;
      c = 255;
    }
  }
  op_pixel<op>(s, d, o);
  if (c == 255) {
    const uint8_t ab = detail::to_byte_even(o[3]);
    ZARV_UNROLL for (int j = 0; j < 3; ++j) dp[j] = std::min(ab, detail::to_byte_even(o[j]));
    dp[3] = ab;
    return;
  }
  const float cf = c * kByte;
  const uint8_t ab = detail::to_byte_even(d[3] + (o[3] - d[3]) * cf);
  ZARV_UNROLL for (int j = 0; j < 3; ++j) dp[j] = std::min(ab, detail::to_byte_even(d[j] + (o[j] - d[j]) * cf));
  dp[3] = ab;
}

template <CompositeOp op>
inline void float_pixel(const uint8_t* sp, uint32_t c, uint8_t* dp) {
  if (c == 0 || (!kClears<op> && sp[3] == 0)) return;
  const float s[4] = {sp[0] * kByte, sp[1] * kByte, sp[2] * kByte, sp[3] * kByte};
  float_source_pixel<op>(s, c, dp);
}

template <CompositeOp op>
void float_source_row_scalar(const float* src, const uint8_t* cov, uint8_t* dst, int32_t n, int32_t from = 0) {
  for (int32_t i = from; i < n; ++i) {
    const float* g = src + (i & ~3) * 4 + (i & 3);
    const float s[4] = {g[0], g[4], g[8], g[12]};
    float_source_pixel<op>(s, cov ? cov[i] : 255, dst + 4 * i);
  }
}

template <CompositeOp op>
void float_row_scalar(const uint8_t* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) float_pixel<op>(src + 4 * i, cov ? cov[i] : 255, dst + 4 * i);
}

#if defined(ZARV_FLOAT_LANES)
// to_byte_even on four lanes: clamp to 0-1, scale, round half to even.
inline I4 byte_lanes(F4 v) {
  return round_i4(vmin(vmax(v, F4(0.f)), F4(1.f)) * F4(255.f));
}

// Four pixels at a time from byte sources or from float sources (groups of four pixels,
// channel after channel).
template <CompositeOp op, bool kFloatSource>
void lane_row(const void* source, const uint8_t* cov, uint8_t* dst, int32_t n) {
  const I4 low_byte = splat_i4(0xFF);
  const F4 k(kByte);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t c4 = 0xFFFFFFFFu;
    if (cov) {
      std::memcpy(&c4, cov + i, 4);
      if (c4 == 0) continue;
    }
    uint8_t* dp = dst + 4 * i;
    F4 s[4], d[4], o[4];
    I4 transparent;
    if constexpr (kFloatSource) {
      const float* g = static_cast<const float*>(source) + 4 * i;
      ZARV_UNROLL for (int j = 0; j < 4; ++j) s[j] = load_f4(g + 4 * j);
      transparent = i4_of(s[3] <= F4(0.f));
    } else {
      const uint8_t* sp = static_cast<const uint8_t*>(source) + 4 * i;
      if (!kClears<op> && (sp[3] | sp[7] | sp[11] | sp[15]) == 0) continue;
      const I4 si = load_i4(sp);
      ZARV_UNROLL for (int j = 0; j < 4; ++j) s[j] = to_f4(and_i4(shr_i4(si, 8 * j), low_byte)) * k;
      transparent = eq_i4(shr_i4(si, 24), splat_i4(0));
    }
    const I4 di = load_i4(dp);
    ZARV_UNROLL for (int j = 0; j < 4; ++j) d[j] = to_f4(and_i4(shr_i4(di, 8 * j), low_byte)) * k;
    I4 ci = splat_i4(255);
    if (c4 != 0xFFFFFFFFu) ci = widen_i4(c4);
    if constexpr (kAddsCoverage<op>) {
      if (c4 != 0xFFFFFFFFu) {
        const M4 full = mask_i4(eq_i4(ci, splat_i4(255)));
        const F4 cf = to_f4(ci) * k;
        ZARV_UNROLL for (int j = 0; j < 4; ++j) s[j] = sel(full, s[j], s[j] * cf);
      }
      op_pixel<op>(s, d, o);
    } else {
      op_pixel<op>(s, d, o);
      if (c4 != 0xFFFFFFFFu) {
        const M4 full = mask_i4(eq_i4(ci, splat_i4(255)));
        const F4 cf = to_f4(ci) * k;
        ZARV_UNROLL for (int j = 0; j < 4; ++j) o[j] = sel(full, o[j], d[j] + (o[j] - d[j]) * cf);
      }
    }
    const I4 ab = byte_lanes(o[3]);
    I4 out = shl_i4(ab, 24);
    ZARV_UNROLL for (int j = 0; j < 3; ++j) out = or_i4(out, shl_i4(min_i4(ab, byte_lanes(o[j])), 8 * j));
    // Lanes without coverage, and (for most operations) under a transparent source, keep
    // the destination.
    I4 keep = eq_i4(ci, splat_i4(0));
    if (!kClears<op>) keep = or_i4(keep, transparent);
    store_i4(dp, select_i4(keep, di, out));
  }
  if constexpr (kFloatSource) {
    float_source_row_scalar<op>(static_cast<const float*>(source), cov, dst, n, i);
  } else {
    const uint8_t* src = static_cast<const uint8_t*>(source);
    for (; i < n; ++i) float_pixel<op>(src + 4 * i, cov ? cov[i] : 255, dst + 4 * i);
  }
}

template <CompositeOp op>
void float_row(const uint8_t* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  lane_row<op, false>(src, cov, dst, n);
}
template <CompositeOp op>
void float_source_row(const float* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  lane_row<op, true>(src, cov, dst, n);
}
#else
template <CompositeOp op>
void float_row(const uint8_t* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  float_row_scalar<op>(src, cov, dst, n);
}
template <CompositeOp op>
void float_source_row(const float* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  float_source_row_scalar<op>(src, cov, dst, n);
}
#endif

using RowFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t);

template <int... I>
constexpr std::array<RowFn, sizeof...(I)> make_rows(std::integer_sequence<int, I...>) {
  return {&float_row<static_cast<CompositeOp>(I)>...};
}
template <int... I>
constexpr std::array<RowFn, sizeof...(I)> make_scalar_rows(std::integer_sequence<int, I...>) {
  return {&float_row_scalar<static_cast<CompositeOp>(I)>...};
}
using FloatRowFn = void (*)(const float*, const uint8_t*, uint8_t*, int32_t);
template <int... I>
constexpr std::array<FloatRowFn, sizeof...(I)> make_float_rows(std::integer_sequence<int, I...>) {
  return {&float_source_row<static_cast<CompositeOp>(I)>...};
}
constexpr auto kFloatRows = make_float_rows(std::make_integer_sequence<int, kCompositeOpCount>{});
constexpr auto kRows = make_rows(std::make_integer_sequence<int, kCompositeOpCount>{});
constexpr auto kScalarRows = make_scalar_rows(std::make_integer_sequence<int, kCompositeOpCount>{});

// "lighter" from byte sources adds in bytes, as browsers add images and colours: coverage
// scales the source first, (s · c + 255) >> 8, and the sum saturates.
void lighter_row(const uint8_t* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = cov ? cov[i] : 255;
    if (c == 0) continue;
    for (int k = 0; k < 4; ++k) {
      const uint32_t sv = src[4 * i + k];
      const uint32_t scaled = c == 255 ? sv : (sv * c + 255) >> 8;
      dst[4 * i + k] = static_cast<uint8_t>(std::min<uint32_t>(255, scaled + dst[4 * i + k]));
    }
  }
}

}  // namespace

void composite_row(CompositeOp op, const uint8_t* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  if (n <= 0) return;
  if (op == CompositeOp::SourceOver) {
    over_row(src, cov, dst, n);
    return;
  }
  if (op == CompositeOp::Lighter) {
    lighter_row(src, cov, dst, n);
    return;
  }
  kRows[static_cast<size_t>(op)](src, cov, dst, n);
}

void composite_row_float(CompositeOp op, const float* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  if (n <= 0) return;
  kFloatRows[static_cast<size_t>(op)](src, cov, dst, n);
}

namespace detail {
void composite_solid_over(const uint8_t* solid, const uint8_t* cov, uint8_t* dst, int32_t n, bool byte_colour) {
  if (byte_colour) {
    byte_solid_row(solid, cov, dst, n);
    return;
  }
  over_solid_row(solid, cov, dst, n);
}

void composite_row_per_pixel(CompositeOp op, const uint8_t* src, const uint8_t* cov, uint8_t* dst, int32_t n) {
  if (n <= 0) return;
  if (op == CompositeOp::SourceOver) {
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t c = cov ? cov[i] : 255;
      if (c) over_pixel(src + 4 * i, c, dst + 4 * i);
    }
    return;
  }
  if (op == CompositeOp::Lighter) {
    lighter_row(src, cov, dst, n);
    return;
  }
  kScalarRows[static_cast<size_t>(op)](src, cov, dst, n);
}
}  // namespace detail

}  // namespace zarv::canvas
