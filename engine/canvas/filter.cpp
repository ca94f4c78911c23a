// Filters: Gaussian blur as three box passes (the approximation the filter-effects model
// defines: window d = ⌊σ·3·√(2π)/4 + ½⌋), and colour-matrix filters on unpremultiplied
// colour.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "canvas/internal.h"

namespace zarv::canvas {

namespace {

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool parse_value(std::string arg, double& v, const char* unit, double& scale_out) {
  scale_out = 1;
  auto ends = [&](const char* u) {
    const size_t n = std::strlen(u);
    if (arg.size() > n && arg.compare(arg.size() - n, n, u) == 0) {
      arg.resize(arg.size() - n);
      return true;
    }
    return false;
  };
  if (unit && std::strcmp(unit, "angle") == 0) {
    if (ends("deg")) scale_out = 1;
    else if (ends("grad")) scale_out = 0.9;
    else if (ends("rad")) scale_out = 180 / std::numbers::pi;
    else if (ends("turn")) scale_out = 360;
    else if (arg != "0") return false;
  } else if (unit && std::strcmp(unit, "px") == 0) {
    if (!ends("px") && arg != "0") return false;
  } else if (ends("%")) {
    scale_out = 0.01;
  }
  if (arg.empty()) return false;
  char* end = nullptr;
  v = std::strtod(arg.c_str(), &end);
  return end == arg.c_str() + arg.size() && std::isfinite(v);
}

}  // namespace

std::optional<std::vector<Filter>> parse_filter(std::string_view text) {
  const std::string s = lower(text);
  std::vector<Filter> out;
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  };
  skip();
  if (s.compare(i, std::string::npos, "none") == 0) return out;
  while (true) {
    skip();
    if (i >= s.size()) break;
    const size_t open = s.find('(', i);
    if (open == std::string::npos) return std::nullopt;
    const size_t close = s.find(')', open);
    if (close == std::string::npos) return std::nullopt;
    std::string name = s.substr(i, open - i);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    std::string arg = s.substr(open + 1, close - open - 1);
    arg.erase(std::remove_if(arg.begin(), arg.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
              arg.end());
    i = close + 1;
    Filter f;
    double v = 0, scale = 1;
    if (name == "blur") {
      f.kind = Filter::Kind::Blur;
      if (!arg.empty() && !parse_value(arg, v, "px", scale)) return std::nullopt;
      if (arg.empty()) v = 0;
      if (v < 0) return std::nullopt;
      f.amount = v;
    } else if (name == "hue-rotate") {
      f.kind = Filter::Kind::HueRotate;
      if (!arg.empty() && !parse_value(arg, v, "angle", scale)) return std::nullopt;
      f.amount = arg.empty() ? 0 : v * scale;
    } else {
      if (name == "brightness") f.kind = Filter::Kind::Brightness;
      else if (name == "contrast") f.kind = Filter::Kind::Contrast;
      else if (name == "saturate") f.kind = Filter::Kind::Saturate;
      else if (name == "grayscale") f.kind = Filter::Kind::Grayscale;
      else return std::nullopt;
      if (arg.empty()) {
        v = 1;
      } else if (!parse_value(arg, v, nullptr, scale)) {
        return std::nullopt;
      }
      v *= scale;
      if (v < 0) return std::nullopt;
      if (f.kind == Filter::Kind::Grayscale) v = std::min(v, 1.0);
      f.amount = v;
    }
    out.push_back(f);
  }
  return out;
}

namespace detail {

namespace {

// One box pass over n sums: out[x] is the sum of in[x − lo .. x + hi], samples outside
// being 0. No division: the three passes are divided once, at the end.
void box_sum(const uint64_t* in, uint64_t* out, int32_t n, int32_t lo, int32_t hi) {
  uint64_t sum = 0;
  for (int32_t k = 0; k <= std::min(hi, n - 1); ++k) sum += in[k];
  for (int32_t x = 0; x < n; ++x) {
    out[x] = sum;
    const int64_t add = int64_t{x} + hi + 1, sub = int64_t{x} - lo;
    if (add < n) sum += in[add];
    if (sub >= 0) sum -= in[sub];
  }
}

// Three box passes over each row, as browsers run them: the sums of all three are kept
// whole and divided once, rounding to nearest, by the product of the windows (d³, or d²(d + 1)
// when d is even: two windows of d leaning opposite ways, then one of d + 1).
void blur_rows(uint8_t* data, int32_t w, int32_t h, int32_t channels, int32_t d) {
  std::vector<uint64_t> a(static_cast<size_t>(w)), b(a.size());
  const uint64_t divisor = d % 2 == 1 ? uint64_t(d) * d * d : uint64_t(d) * d * (d + 1);
  const uint64_t factor = static_cast<uint64_t>(std::llround((1.0 / static_cast<double>(divisor)) * 4294967296.0));
  const uint64_t half = (divisor + 1) >> 1;
  const bool odd = d % 2 == 1;
  const int32_t lo1 = odd ? (d - 1) / 2 : d / 2, hi1 = odd ? (d - 1) / 2 : d / 2 - 1;
  const int32_t lo2 = odd ? (d - 1) / 2 : d / 2 - 1, hi2 = odd ? (d - 1) / 2 : d / 2;
  const int32_t lo3 = odd ? (d - 1) / 2 : d / 2, hi3 = lo3;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = data + int64_t{y} * w * channels;
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t x = 0; x < w; ++x) a[x] = row[int64_t{x} * channels + c];
      box_sum(a.data(), b.data(), w, lo1, hi1);
      box_sum(b.data(), a.data(), w, lo2, hi2);
      box_sum(a.data(), b.data(), w, lo3, hi3);
      for (int32_t x = 0; x < w; ++x)
        row[int64_t{x} * channels + c] = static_cast<uint8_t>(std::min<uint64_t>(255, ((b[x] + half) * factor) >> 32));
    }
  }
}

void transpose(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, int32_t channels) {
  constexpr int32_t kBlock = 32;
  for (int32_t by = 0; by < h; by += kBlock)
    for (int32_t bx = 0; bx < w; bx += kBlock)
      for (int32_t y = by; y < std::min(h, by + kBlock); ++y)
        for (int32_t x = bx; x < std::min(w, bx + kBlock); ++x) {
          if (channels == 4) {
            std::memcpy(out + (int64_t{x} * h + y) * 4, in + (int64_t{y} * w + x) * 4, 4);
          } else {
            out[int64_t{x} * h + y] = in[int64_t{y} * w + x];
          }
        }
}

}  // namespace

void blur_plane(uint8_t* data, int32_t w, int32_t h, int32_t channels, double sigma) {
  if (!(sigma > 0) || w <= 0 || h <= 0) return;
  const double dd = std::floor(sigma * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5);
  if (dd < 2) return;
  const int32_t d = static_cast<int32_t>(std::min(dd, 100000.0));
  // Across first, then down, each rounded to bytes in between as browsers do.
  blur_rows(data, w, h, channels, d);
  std::vector<uint8_t> t(static_cast<size_t>(int64_t{w} * h * channels));
  transpose(data, t.data(), w, h, channels);
  blur_rows(t.data(), h, w, channels, d);
  transpose(t.data(), data, h, w, channels);
}

namespace {

// The discrete Gaussian for σ < 2 (Lindeberg's kernel e^(−σ²)·Iₙ(σ²), with modified Bessel
// functions Iₙ), cut where a tap falls to 1 %, normalised, in 16-bit fractions: the kernel
// Chromium's canvas blurs small shadows with.
std::vector<uint16_t> small_gauss(double sigma) {
  const double var = sigma * sigma, q = var * var / 4;
  auto bessel0 = [&] {
    double sum = 1, term = 1;
    for (int k = 1; term > 1e-6; ++k) {
      term *= q / (k * k);
      sum += term;
    }
    return sum;
  };
  auto bessel1 = [&] {
    double sum = var / 2, term = sum;
    for (int k = 1; term > 1e-6; ++k) {
      term *= q / (k * (k + 1));
      sum += term;
    }
    return sum;
  };
  const double e = std::exp(var);
  double b[8] = {bessel0(), bessel1()};
  double g[8] = {b[0] / e, b[1] / e};
  int n = 1;
  while (n < 6 && g[n] > 0.01) {
    b[n + 1] = -(2 * n / var) * b[n] + b[n - 1];
    g[n + 1] = b[n + 1] / e;
    ++n;
  }
  double sum = 0;
  for (int i = n - 1; i >= 1; --i) sum += 2 * g[i];
  sum += g[0];
  for (int i = 0; i < n; ++i) g[i] /= sum;
  sum = 0;
  for (int i = n - 1; i >= 1; --i) sum += 2 * g[i];
  g[0] = 1 - sum;
  std::vector<uint16_t> f(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) f[static_cast<size_t>(i)] = static_cast<uint16_t>(std::lround(std::min(g[i], 65535.0 / 65536) * 65536));
  return f;
}

// One line of the small Gaussian: samples in 8.8 fixed point, each product truncated to 16
// bits, half a level added once, all in 16-bit arithmetic.
void gauss_line(const uint8_t* in, int64_t stride, int32_t n, const std::vector<uint16_t>& f, uint8_t* out) {
  const int32_t r = static_cast<int32_t>(f.size()) - 1;
  for (int32_t i = 0; i < n; ++i) {
    uint16_t acc = 0x80;
    for (int32_t k = -r; k <= r; ++k) {
      const int32_t j = i + k;
      if (j < 0 || j >= n) continue;
      const uint32_t v = uint32_t{in[j * stride]} << 8;
      acc = static_cast<uint16_t>(acc + ((v * f[static_cast<size_t>(std::abs(k))]) >> 16));
    }
    out[i] = static_cast<uint8_t>(acc >> 8);
  }
}

// One line of three cascaded boxes (widths d, d, d, or d, d, d + 1 for even d) summed in
// integers and scaled once at the end, centred on each sample.
void box3_line(const uint8_t* in, int64_t stride, int32_t n, int32_t d, std::vector<uint64_t>& a,
               std::vector<uint64_t>& b, uint8_t* out) {
  const int32_t d3 = d % 2 == 1 ? d : d + 1;
  const int32_t border = d % 2 == 1 ? 3 * ((d - 1) / 2) : 3 * (d / 2) - 1;
  const uint64_t divisor = d % 2 == 1 ? uint64_t(d) * d * d : uint64_t(d) * d * d + uint64_t(d) * d;
  const uint64_t weight = static_cast<uint64_t>(std::llround(std::ldexp(1.0, 32) / static_cast<double>(divisor)));
  // Causal running boxes over the line extended by the kernel's span.
  const int32_t len = n + 2 * border;
  a.assign(static_cast<size_t>(len), 0);
  b.assign(static_cast<size_t>(len), 0);
  uint64_t run = 0;
  for (int32_t i = 0; i < len; ++i) {
    if (i < n) run += in[int64_t{i} * stride];
    if (i - d >= 0 && i - d < n) run -= in[int64_t{i - d} * stride];
    a[static_cast<size_t>(i)] = run;
  }
  run = 0;
  for (int32_t i = 0; i < len; ++i) {
    run += a[static_cast<size_t>(i)];
    if (i - d >= 0) run -= a[static_cast<size_t>(i - d)];
    b[static_cast<size_t>(i)] = run;
  }
  run = 0;
  for (int32_t i = 0; i < len; ++i) {
    run += b[static_cast<size_t>(i)];
    if (i - d3 >= 0) run -= b[static_cast<size_t>(i - d3)];
    // Output i of the causal cascade is centred on sample i − border.
    const int32_t o = i - border;
    if (o >= 0 && o < n) out[o] = static_cast<uint8_t>(std::min<uint64_t>(255, (weight * run + (uint64_t{1} << 31)) >> 32));
  }
}

}  // namespace

void shadow_blur_plane(uint8_t* data, int32_t w, int32_t h, double sigma) {
  if (!(sigma > 0) || w <= 0 || h <= 0) return;
  sigma = std::min(sigma, 135.0);
  if (3 * sigma <= 1) return;
  std::vector<uint8_t> line(static_cast<size_t>(std::max(w, h))), col(static_cast<size_t>(h));
  if (sigma < 2) {
    const std::vector<uint16_t> f = small_gauss(sigma);
    if (f.size() < 2) return;
    // Columns first, then rows, as Chromium orders them.
    for (int32_t x = 0; x < w; ++x) {
      gauss_line(data + x, w, h, f, col.data());
      for (int32_t y = 0; y < h; ++y) data[int64_t{y} * w + x] = col[static_cast<size_t>(y)];
    }
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = data + int64_t{y} * w;
      gauss_line(row, 1, w, f, line.data());
      std::memcpy(row, line.data(), static_cast<size_t>(w));
    }
    return;
  }
  const int32_t d = std::max(1, static_cast<int32_t>(std::floor(sigma * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5)));
  std::vector<uint64_t> a, b;
  // Rows first, then columns.
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = data + int64_t{y} * w;
    box3_line(row, 1, w, d, a, b, line.data());
    std::memcpy(row, line.data(), static_cast<size_t>(w));
  }
  for (int32_t x = 0; x < w; ++x) {
    box3_line(data + x, w, h, d, a, b, col.data());
    for (int32_t y = 0; y < h; ++y) data[int64_t{y} * w + x] = col[static_cast<size_t>(y)];
  }
}

}  // namespace detail

void blur_image(Image& image, double sigma) {
  detail::blur_plane(image.data.data(), image.width, image.height, 4, sigma);
  // Box passes round each channel alone; keep colour within alpha.
  for (size_t i = 0; i < image.data.size(); i += 4)
    for (int c = 0; c < 3; ++c) image.data[i + c] = std::min(image.data[i + c], image.data[i + 3]);
}

void apply_colour_filter(Image& image, const Filter& f) {
  if (f.kind == Filter::Kind::Blur) {
    blur_image(image, std::min(f.amount, 256.0));  // as wide as the layer's margin allows
    return;
  }
  if (f.kind == Filter::Kind::Brightness || f.kind == Filter::Kind::Contrast) {
    // Brightness and contrast are linear transfer functions, applied as browsers apply them:
    // a table of 256 levels (each truncated) looked up with the unpremultiplied colour.
    const double slope = f.amount, intercept = f.kind == Filter::Kind::Contrast ? 0.5 - 0.5 * f.amount : 0;
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
      table[i] = static_cast<uint8_t>(std::clamp(slope * i + 255 * intercept, 0.0, 255.0));
    for (size_t i = 0; i < image.data.size(); i += 4) {
      uint8_t* p = &image.data[i];
      if (p[3] == 0) continue;
      const float a = static_cast<float>(p[3]) * (1 / 255.f), inv = 1 / a;
      for (int k = 0; k < 3; ++k) {
        const float u = std::clamp(static_cast<float>(p[k]) * (1 / 255.f) * inv, 0.f, 1.f);
        const float v = static_cast<float>(table[static_cast<int>(std::nearbyint(u * 255.f))]) * (1 / 255.f);
        p[k] = static_cast<uint8_t>(std::nearbyint(v * a * 255.f));
      }
    }
    return;
  }
  float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float offset = 0, gain = 1;
  const float v = static_cast<float>(f.amount);
  switch (f.kind) {
    case Filter::Kind::Brightness: gain = v; break;
    case Filter::Kind::Contrast: gain = v; offset = 0.5f - 0.5f * v; break;
    case Filter::Kind::Saturate: {
      const float s = v;
      const float r[3][3] = {{0.213f + 0.787f * s, 0.715f - 0.715f * s, 0.072f - 0.072f * s},
                             {0.213f - 0.213f * s, 0.715f + 0.285f * s, 0.072f - 0.072f * s},
                             {0.213f - 0.213f * s, 0.715f - 0.715f * s, 0.072f + 0.928f * s}};
      std::memcpy(m, r, sizeof m);
      break;
    }
    case Filter::Kind::HueRotate: {
      const double rad = f.amount * std::numbers::pi / 180;
      const float c = static_cast<float>(std::cos(rad)), s = static_cast<float>(std::sin(rad));
      const float r[3][3] = {{0.213f + c * 0.787f - s * 0.213f, 0.715f - c * 0.715f - s * 0.715f, 0.072f - c * 0.072f + s * 0.928f},
                             {0.213f - c * 0.213f + s * 0.143f, 0.715f + c * 0.285f + s * 0.140f, 0.072f - c * 0.072f - s * 0.283f},
                             {0.213f - c * 0.213f - s * 0.787f, 0.715f - c * 0.715f + s * 0.715f, 0.072f + c * 0.928f + s * 0.072f}};
      std::memcpy(m, r, sizeof m);
      break;
    }
    case Filter::Kind::Grayscale: {
      const float g = 1 - std::min(1.f, v);
      const float r[3][3] = {{0.2126f + 0.7874f * g, 0.7152f - 0.7152f * g, 0.0722f - 0.0722f * g},
                             {0.2126f - 0.2126f * g, 0.7152f + 0.2848f * g, 0.0722f - 0.0722f * g},
                             {0.2126f - 0.2126f * g, 0.7152f - 0.7152f * g, 0.0722f + 0.9278f * g}};
      std::memcpy(m, r, sizeof m);
      break;
    }
    case Filter::Kind::Blur: break;
  }
  for (size_t i = 0; i < image.data.size(); i += 4) {
    uint8_t* p = &image.data[i];
    const uint32_t a = p[3];
    if (a == 0) continue;
    float c[3];
    for (int k = 0; k < 3; ++k) c[k] = static_cast<float>(p[k]) / static_cast<float>(a);
    for (int k = 0; k < 3; ++k) {
      const float v2 = (m[k][0] * c[0] + m[k][1] * c[1] + m[k][2] * c[2]) * gain + offset;
      const float u = std::clamp(v2, 0.f, 1.f);
      p[k] = static_cast<uint8_t>(u * static_cast<float>(a) + 0.5f);
    }
  }
}

}  // namespace zarv::canvas
