// Image assets come from any file. PNGs in `src`, deep records and their payloads must
// never crash or allocate beyond what they hold, and whatever is accepted must survive
// being written back: decode -> encode -> decode gives the same pixels.
//
// Input: a mode byte, two size bytes, then the payload. Checksums stop almost every
// mutation at the door, so some modes let the harness write them: mode byte >= 0x80 repairs
// every chunk CRC of a PNG payload, and modes 4 and 5 compress raw bytes themselves.
//   0: the payload is a PNG file
//   1: the payload is the zlib stream of a 32-bit deep record
//   2: the payload is the PNG of a 16-bit deep record (size byte 1 >= 0x80: the PNG's own size)
//   3: the payload is the PNG of a `src` that changed under 32-bit deep pixels
//   4: the payload is the floats of a 32-bit deep record
//   5: a colour-type byte, a tRNS length byte, then the scanlines of a PNG
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/base64.h"
#include "base/value.h"
#include "io/deep_pixels.h"
#include "io/png.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_png(std::span<const uint8_t> bytes) {
  const auto decoded = zarv::io::decode_png(bytes);
  if (!decoded.ok) {
    check(!decoded.error.empty());
    return;
  }
  const zarv::io::PngImage& image = decoded.value;
  const auto count = static_cast<size_t>(int64_t{image.width} * image.height * 4);
  std::string again;
  if (image.bit_depth == 16) {
    check(image.rgba16.size() == count && image.rgba8.empty());
    again = zarv::io::encode_png_rgba16(image.rgba16.data(), image.width, image.height);
  } else {
    check(image.bit_depth == 8 && image.rgba8.size() == count && image.rgba16.empty());
    again = zarv::io::encode_png_rgba8(image.rgba8.data(), image.width, image.height);
  }
  const auto reread = zarv::io::decode_png({reinterpret_cast<const uint8_t*>(again.data()), again.size()});
  const zarv::io::PngImage& back = reread.value;
  check(reread.ok && back.width == image.width && back.height == image.height && back.bit_depth == image.bit_depth &&
        back.rgba8 == image.rgba8 && back.rgba16 == image.rgba16);
}

void check_stored(const zarv::Result<zarv::io::DeepPixels>& r, int depth, int32_t w, int32_t h) {
  check(r.value.depth == depth && r.value.w == w && r.value.h == h &&
        r.value.rgba.size() == static_cast<size_t>(int64_t{w} * h * 4));
  for (size_t i = 0; i < r.value.rgba.size(); ++i) {
    const float v = r.value.rgba[i];
    check(!std::isnan(v));
    if (i % 4 == 3 || depth == 16) check(v >= 0 && v <= 1);
  }
}

void check_deep(const zarv::Value& deep, int depth, int32_t w, int32_t h) {
  const auto r = zarv::io::decode_deep(deep);
  if (!r.ok) {
    check(r.error.rfind("decodeDeep: ", 0) == 0);
    return;
  }
  check_stored(r, depth, w, h);
  const zarv::Value written = zarv::io::encode_deep(r.value, "src");
  const auto back = zarv::io::decode_deep(written);
  check(back.ok && back.value.rgba == r.value.rgba);
}

std::vector<uint8_t> with_crcs_repaired(std::span<const uint8_t> png) {
  std::vector<uint8_t> out(png.begin(), png.end());
  for (size_t pos = 8; pos + 12 <= out.size();) {
    const uint8_t* p = out.data() + pos;
    const size_t n = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    if (n > out.size() - pos - 12) break;
    const auto crc = static_cast<uint32_t>(crc32(0, p + 4, static_cast<uInt>(n + 4)));
    uint8_t* c = out.data() + pos + 8 + n;
    c[0] = static_cast<uint8_t>(crc >> 24), c[1] = static_cast<uint8_t>(crc >> 16);
    c[2] = static_cast<uint8_t>(crc >> 8), c[3] = static_cast<uint8_t>(crc);
    pos += 12 + n;
  }
  return out;
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

void add_chunk(std::string& png, const char* type, const std::string& body) {
  const std::string typed = type + body;
  png += be32(static_cast<uint32_t>(body.size())) + typed +
         be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

std::string compressed(std::span<const uint8_t> bytes) {
  uLongf n = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, bytes.data(), static_cast<uLong>(bytes.size()), 1);
  out.resize(n);
  return out;
}

// A well-formed PNG around arbitrary scanlines: filter bytes, samples, palette indices and
// transparency keys come from the input, lengths may be off.
std::string synthesised_png(int32_t w, int32_t h, std::span<const uint8_t> in) {
  if (in.size() < 2) return {};
  static constexpr int kTypes[] = {0, 2, 3, 4, 6};
  const int colour_type = kTypes[in[0] % 5];
  const int depth = colour_type != 3 && (in[0] & 8) ? 16 : 8;
  const size_t trns = std::min<size_t>(in[1] % 8, in.size() - 2);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  add_chunk(png, "IHDR", be32(static_cast<uint32_t>(w)) + be32(static_cast<uint32_t>(h)) +
                             std::string{static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, 0});
  if (colour_type == 3) add_chunk(png, "PLTE", std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9));
  if (trns) add_chunk(png, "tRNS", std::string(reinterpret_cast<const char*>(in.data() + 2), trns));
  add_chunk(png, "IDAT", compressed(in.subspan(2 + trns)));
  add_chunk(png, "IEND", "");
  return png;
}

zarv::Value record(int depth, int32_t w, int32_t h, std::string data) {
  return zarv::Value::object({{"depth", depth}, {"w", w}, {"h", h}, {"data", std::move(data)}, {"base", "fp:0:0:0"}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::span<const uint8_t> payload(data + 3, size - 3);
  std::vector<uint8_t> repaired;
  if (data[0] & 0x80) {
    repaired = with_crcs_repaired(payload);
    payload = repaired;
  }
  int32_t w = data[1] % 8 + 1, h = data[2] % 8 + 1;
  const std::string base64 = zarv::base64_encode(payload);
  switch ((data[0] & 0x7f) % 6) {
    case 0:
      check_png(payload);
      break;
    case 1:
      check_deep(record(32, w, h, std::string(zarv::io::kF32DataUrlPrefix) + base64), 32, w, h);
      break;
    case 2: {
      const auto header = zarv::io::read_png_header(payload);
      if ((data[1] & 0x80) && header.ok) w = header.value.width, h = header.value.height;
      check_deep(record(16, w, h, std::string(zarv::io::kPngDataUrlPrefix) + base64), 16, w, h);
      break;
    }
    case 3: {
      std::vector<float> rgba(static_cast<size_t>(w * h * 4));
      for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<float>(i % 7) * 0.2f;
      const zarv::io::DeepPixels deep{32, w, h, rgba};
      const zarv::Value asset = zarv::Value::object(
          {{"src", std::string(zarv::io::kPngDataUrlPrefix) + base64}, {"deep", zarv::io::encode_deep(deep, "before")}});
      const auto r = zarv::io::resolve_deep(asset);
      if (!r.ok) {
        check(r.error.rfind("resolveDeep: ", 0) == 0);
        break;
      }
      check_stored(r, 32, r.value.w, r.value.h);
      // Same size: every pixel is either the deep one (alpha clamped on the way) or 8-bit.
      if (r.value.w == w && r.value.h == h) {
        for (size_t i = 0; i < rgba.size(); i += 4) {
          bool deep_kept = true, eight_bit = true;
          for (size_t k = 0; k < 4; ++k) {
            const float v = r.value.rgba[i + k];
            deep_kept &= v == (k == 3 ? std::min(rgba[i + k], 1.0f) : rgba[i + k]);
            eight_bit &= std::fabs(std::round(v * 255) - v * 255) < 1e-3f;
          }
          check(deep_kept || eight_bit);
        }
      }
      break;
    }
    case 4: {
      const std::string stream = compressed(payload);
      const std::string url = std::string(zarv::io::kF32DataUrlPrefix) +
                              zarv::base64_encode({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()});
      check_deep(record(32, w, h, url), 32, w, h);
      break;
    }
    default: {
      const std::string png = synthesised_png(w, h, payload);
      check_png({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
      break;
    }
  }
  return 0;
}
