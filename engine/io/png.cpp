/*
 * Reads and writes PNG images as RGBA with 8 or 16 bits per channel. Decoding first checks the
 * signature and IHDR through read_png_header. It then walks the chunks, checking framing, letters,
 * CRC and order, and collects the palette and transparency into a Transparency. Next it joins the
 * IDAT pieces into one zlib stream, undoes each row's filter in place and expands every pixel to
 * RGBA. Encoding writes IHDR and picks a filter for each row by the smallest signed-magnitude sum,
 * then streams the rows through a ZlibDeflater, emitting an IDAT whenever 64 KiB of output has
 * built up, and closes with IEND.
 */
#include "io/png.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "io/zlib_stream.h"

#include <libdeflate.h>

namespace zarv::io {
namespace {

// The eight bytes every PNG starts with: read_png_header compares them and encode_rgba writes them
// first.
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// IHDR's length, type and CRC fields (12 bytes) plus its 13 data bytes, so the chunk walk in
// decode_png starts at byte 8 + 25 = 33.
constexpr int64_t kIhdrChunkBytes = 12 + 13;
// Chunk lengths and image sides above 2^31 - 1 are refused rather than read as larger unsigned
// values.
constexpr uint32_t kMaxChunkLength = 0x7fffffffu;
// Big enough that chunk framing costs nothing, small enough that a reader streaming the
// file sees data early.
constexpr size_t kIdatChunkBytes = size_t{1} << 16;

uint32_t read_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// crc32 takes a uInt length, so longer spans are fed in pieces of at most 2^30 bytes; the running
// value carries across calls, giving the same CRC as one pass.
uint32_t crc_of(const uint8_t* p, int64_t n) {
  uLong crc = crc32(0, nullptr, 0);
  while (n > 0) {
    const int64_t take = std::min<int64_t>(n, int64_t{1} << 30);
    crc = crc32(crc, p, static_cast<uInt>(take));
    p += take;
    n -= take;
  }
  return static_cast<uint32_t>(crc);
}

// The IDAT pieces as one zlib stream of exactly `expected` bytes, or false.
bool inflate_whole(const std::vector<std::span<const uint8_t>>& pieces, int64_t expected, std::vector<uint8_t>& out) {
  // Needs at least one piece (decode_png refuses an empty IDAT list first). A single piece is
  // inflated where it lies in the file; only several pieces are copied into one buffer.
  std::vector<uint8_t> joined;
  std::span<const uint8_t> input = pieces.front();
  if (pieces.size() > 1) {
    size_t total = 0;
    for (const auto& p : pieces) total += p.size();
    joined.reserve(total);
    for (const auto& p : pieces) joined.insert(joined.end(), p.begin(), p.end());
    input = joined;
  }
  // Deflate expands at most 1032:1: a header claiming more than its data can hold gets no
  // allocation of that size here (zlib's capped path then reports the shortfall).
  if (expected > static_cast<int64_t>(input.size()) * 1032 + 1024) return false;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return false;
  // The output is exactly the expected size, so a longer stream fails in libdeflate for lack of
  // room instead of growing the buffer.
  out.resize(static_cast<size_t>(expected));
  size_t in_used = 0, produced = 0;
  const libdeflate_result r =
      libdeflate_zlib_decompress_ex(d, input.data(), input.size(), out.data(), out.size(), &in_used, &produced);
  libdeflate_free_decompressor(d);
  // Bytes after the stream are refused here so that zlib names them.
  return r == LIBDEFLATE_SUCCESS && produced == static_cast<size_t>(expected) && in_used == input.size();
}

std::string type_name(const uint8_t* type) { return std::string(reinterpret_cast<const char*>(type), 4); }

bool is_type(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Writes length, type, data and CRC; n must fit the 32-bit length field.
void write_chunk(std::string& out, const char* type, const uint8_t* data, int64_t n) {
  uint8_t head[8];
  put_be32(head, static_cast<uint32_t>(n));
  std::memcpy(head + 4, type, 4);
  out.append(reinterpret_cast<const char*>(head), 8);
  if (n > 0) out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  // The CRC covers the type and the data, which now sit together at the end of out.
  const auto* typed = reinterpret_cast<const uint8_t*>(out.data() + out.size() - n - 4);
  uint8_t crc[4];
  put_be32(crc, crc_of(typed, n + 4));
  out.append(reinterpret_cast<const char*>(crc), 4);
}

// Returns whichever of left a, up b and up-left c is closest to a + b - c, with ties going to a,
// then b. Example: a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so c.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

bool fits_limits(int64_t w, int64_t h, const PngLimits& limits) {
  // Products are taken in 64 bits, so sides up to 2^31 - 1 cannot overflow here.
  return w <= limits.max_side && h <= limits.max_side && w * h <= limits.max_pixels;
}

template <typename Sample>
std::string encode_rgba(const Sample* rgba, int32_t w, int32_t h) {
  constexpr int64_t kBytes = sizeof(Sample);
  // The encoder uses the default PngLimits, so a picture over them yields an empty string, as does
  // a null pointer or a non-positive side.
  if (!rgba || w <= 0 || h <= 0 || !fits_limits(w, h, PngLimits{})) return {};
  const int64_t bpp = 4 * kBytes;
  const int64_t row_bytes = int64_t{w} * bpp;

  std::string out(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
  uint8_t ihdr[13] = {};
  put_be32(ihdr, static_cast<uint32_t>(w));
  put_be32(ihdr + 4, static_cast<uint32_t>(h));
  // Bit depth 8 or 16 with colour type 6 (RGBA); the last three IHDR bytes stay zero for default
  // compression, filter and no interlace.
  ihdr[8] = static_cast<uint8_t>(8 * kBytes);
  ihdr[9] = 6;
  write_chunk(out, "IHDR", ihdr, 13);

  const auto row_size = static_cast<size_t>(row_bytes);
  std::vector<uint8_t> prev(row_size, 0), cur(row_size);
  // One slot per filter type, each holding the filter byte and the filtered row, so the winner is
  // written without recomputing it.
  std::vector<uint8_t> filtered(5 * (row_size + 1));
  ZlibDeflater deflater(1);
  for (int64_t y = 0; y < h; ++y) {
    const Sample* src = rgba + y * int64_t{w} * 4;
    for (int64_t i = 0; i < int64_t{w} * 4; ++i) {
      if constexpr (kBytes == 2) {
        // 16-bit samples go high byte first, as PNG stores them.
        cur[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(src[i] >> 8);
        cur[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(src[i] & 0xff);
      } else {
        cur[static_cast<size_t>(i)] = src[i];
      }
    }
    // Each filter turns the row into differences; the one with the smallest sum of
    // magnitudes (bytes read as signed) tends to compress best and costs one pass.
    // One tight loop per filter: the first pixel has no left neighbour, the rest all do.
    int64_t best = 0, best_sum = INT64_MAX;
    const uint8_t* x = cur.data();
    const uint8_t* up = prev.data();
    auto run = [&](int64_t f, auto predict_first, auto predict) {
      uint8_t* dst = filtered.data() + f * (row_bytes + 1);
      dst[0] = static_cast<uint8_t>(f);
      int64_t sum = 0;
      for (int64_t i = 0; i < bpp; ++i) {
        const auto d = static_cast<uint8_t>(x[i] - predict_first(i));
        dst[i + 1] = d;
        // The byte is read as signed: 250 counts as 6, so small negative differences score as
        // small.
        sum += d < 128 ? d : 256 - d;
      }
      // A filter already worse than the best so far cannot win: stop it early (as libpng
      // does), checking between runs of 256 bytes so the inner loop stays branch-free.
      for (int64_t at = bpp; at < row_bytes && sum < best_sum; at += 256) {
        const int64_t end = std::min(row_bytes, at + 256);
        for (int64_t i = at; i < end; ++i) {
          const auto d = static_cast<uint8_t>(x[i] - predict(i));
          dst[i + 1] = d;
          sum += d < 128 ? d : 256 - d;
        }
      }
      if (sum < best_sum) {
        best_sum = sum;
        best = f;
      }
    };
    // For the first pixel, left and up-left are zero: Sub predicts 0, Average predicts up / 2, and
    // Paeth reduces to up.
    run(0, [](int64_t) { return 0; }, [](int64_t) { return 0; });
    run(1, [](int64_t) { return 0; }, [&](int64_t i) { return static_cast<int>(x[i - bpp]); });
    run(2, [&](int64_t i) { return static_cast<int>(up[i]); }, [&](int64_t i) { return static_cast<int>(up[i]); });
    run(3, [&](int64_t i) { return up[i] / 2; }, [&](int64_t i) { return (x[i - bpp] + up[i]) / 2; });
    run(4, [&](int64_t i) { return static_cast<int>(up[i]); }, [&](int64_t i) { return paeth(x[i - bpp], up[i], up[i - bpp]); });
    // The chosen slot goes to the deflater with its filter byte in front, as each row of the
    // stream needs.
    deflater.write({filtered.data() + best * (row_bytes + 1), row_size + 1});
    // Compressed output is emitted as an IDAT once it reaches 64 KiB and then cleared, so the
    // pending data never grows much past that.
    if (deflater.output().size() >= kIdatChunkBytes) {
      write_chunk(out, "IDAT", deflater.output().data(), static_cast<int64_t>(deflater.output().size()));
      deflater.output().clear();
    }
    // prev must hold this row's unfiltered bytes for the next row's Up, Average and Paeth
    // predictions; cur is refilled next time round.
    std::swap(prev, cur);
  }
  deflater.finish();
  if (!deflater.ok()) return {};
  // The final IDAT carries whatever finish flushed, followed by IEND.
  write_chunk(out, "IDAT", deflater.output().data(), static_cast<int64_t>(deflater.output().size()));
  write_chunk(out, "IEND", nullptr, 0);
  return out;
}

// Samples per pixel; type 3 has one palette index. The default covers type 6, the only other type
// valid_depth accepts.
int channels_of(int colour_type) {
  switch (colour_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    default: return 4;
  }
}

bool valid_depth(int colour_type, int depth) {
  switch (colour_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// Alpha sources gathered from PLTE and tRNS: palette entries start opaque, and tRNS may then lower
// their alpha.
struct Transparency {
  int palette_size = 0;
  std::array<uint8_t, 256 * 4> palette{};  // RGBA per entry
  bool has_key = false;
  // Compared with raw samples at the image's depth, so a 16-bit key matches 16-bit samples
  // exactly.
  uint16_t key[3] = {};  // grey, or red green blue: the one colour that is transparent
};

template <int kBytes>
uint32_t sample_at(const uint8_t* p) {
  if constexpr (kBytes == 2) return (uint32_t{p[0]} << 8) | p[1];
  else return p[0];
}

// Expands unfiltered rows to RGBA; false when a palette index has no entry.
template <typename Out, int kBytes>
bool expand(const uint8_t* rows, int64_t row_bytes, int32_t w, int32_t h, int colour_type, const Transparency& t,
            Out* out) {
  constexpr uint32_t kOpaque = kBytes == 2 ? 0xffff : 0xff;
  const int64_t step = channels_of(colour_type) * kBytes;
  for (int64_t y = 0; y < h; ++y) {
    // The + 1 skips each row's filter byte; rows sit row_bytes + 1 apart in the inflated buffer.
    const uint8_t* p = rows + y * (row_bytes + 1) + 1;
    Out* o = out + y * int64_t{w} * 4;
    for (int64_t x = 0; x < w; ++x, p += step, o += 4) {
      uint32_t r = 0, g = 0, b = 0, a = kOpaque;
      switch (colour_type) {
        case 0:
          r = g = b = sample_at<kBytes>(p);
          // Only a sample equal to the key becomes fully transparent; every other grey stays
          // opaque.
          if (t.has_key && r == t.key[0]) a = 0;
          break;
        case 2:
          r = sample_at<kBytes>(p);
          g = sample_at<kBytes>(p + kBytes);
          b = sample_at<kBytes>(p + 2 * kBytes);
          if (t.has_key && r == t.key[0] && g == t.key[1] && b == t.key[2]) a = 0;
          break;
        case 3: {
          // An index at or beyond the palette size fails the whole decode.
          if (*p >= t.palette_size) return false;
          const uint8_t* e = t.palette.data() + *p * 4;
          r = e[0], g = e[1], b = e[2], a = e[3];
          break;
        }
        case 4:
          r = g = b = sample_at<kBytes>(p);
          a = sample_at<kBytes>(p + kBytes);
          break;
        default:
          r = sample_at<kBytes>(p);
          g = sample_at<kBytes>(p + kBytes);
          b = sample_at<kBytes>(p + 2 * kBytes);
          a = sample_at<kBytes>(p + 3 * kBytes);
          break;
      }
      o[0] = static_cast<Out>(r);
      o[1] = static_cast<Out>(g);
      o[2] = static_cast<Out>(b);
      o[3] = static_cast<Out>(a);
    }
  }
  return true;
}

}  // namespace

Result<PngHeader> read_png_header(std::span<const uint8_t> bytes) {
  auto fail = [](std::string message) { return Result<PngHeader>::failure(std::move(message)); };
  if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0)
    return fail("not a PNG file");
  if (static_cast<int64_t>(bytes.size()) < int64_t{sizeof kSignature} + kIhdrChunkBytes)
    return fail("file ends inside the header");
  const uint8_t* c = bytes.data() + sizeof kSignature;
  if (read_be32(c) != 13 || !is_type(c + 4, "IHDR")) return fail("the first chunk is not a 13-byte IHDR");
  // The CRC covers type and data, 4 + 13 = 17 bytes from c + 4; the stored CRC follows at c + 21.
  if (crc_of(c + 4, 17) != read_be32(c + 21)) return fail("chunk IHDR has a bad CRC");
  const uint32_t w = read_be32(c + 8), ht = read_be32(c + 12);
  const int depth = c[16], colour_type = c[17];
  if (w == 0 || ht == 0 || w > kMaxChunkLength || ht > kMaxChunkLength)
    return fail("invalid image size " + std::to_string(w) + "x" + std::to_string(ht));
  if (!valid_depth(colour_type, depth))
    return fail("invalid bit depth " + std::to_string(depth) + " for colour type " + std::to_string(colour_type));
  // Only compression and filter method 0 exist, and interlace may be 0 or 1.
  if (c[18] != 0 || c[19] != 0 || c[20] > 1) return fail("unknown compression, filter or interlace method");
  PngHeader h;
  h.width = static_cast<int32_t>(w);
  h.height = static_cast<int32_t>(ht);
  h.bit_depth = depth;
  h.colour_type = colour_type;
  h.interlaced = c[20] == 1;
  return Result<PngHeader>::success(h);
}

Result<PngImage> decode_png(std::span<const uint8_t> bytes, const PngLimits& limits) {
  auto fail = [](std::string message) { return Result<PngImage>::failure(std::move(message)); };
  const Result<PngHeader> parsed = read_png_header(bytes);
  if (!parsed.ok) return fail(parsed.error);
  const PngHeader& header = parsed.value;
  if (header.interlaced) return fail("interlaced PNGs are not supported");
  if (header.bit_depth < 8)
    return fail("bit depth " + std::to_string(header.bit_depth) + " is not supported, only 8 and 16");
  const int64_t w = header.width, h = header.height;
  if (!fits_limits(w, h, limits))
    return fail("image is " + std::to_string(w) + "x" + std::to_string(h) + ", larger than the limit of " +
                std::to_string(limits.max_side) + " per side and " + std::to_string(limits.max_pixels) + " pixels");
  // Only 8 or 16 reach here, so this is 1 or 2 bytes per sample.
  const int kBytes = header.bit_depth / 8;
  const int64_t bpp = channels_of(header.colour_type) * kBytes;
  const int64_t row_bytes = w * bpp;
  // Each row carries one extra filter byte. Example: 100x50 8-bit RGB has bpp 3, row_bytes 300 and
  // expected 50 * 301 = 15050.
  const int64_t expected = h * (row_bytes + 1);
  // Custom limits may allow more than a 32-bit address space holds.
  if (expected > static_cast<int64_t>(SIZE_MAX / 2) || w * h * 4 * kBytes > static_cast<int64_t>(SIZE_MAX / 2))
    return fail("image is too large for memory");

  Transparency t;
  std::vector<std::span<const uint8_t>> idat;
  // IDAT chunks must form one unbroken run: a second run after any other chunk is refused.
  enum { kBefore, kInside, kAfter } idat_state = kBefore;
  bool ended = false;
  const uint8_t* base = bytes.data();
  const auto size = static_cast<int64_t>(bytes.size());
  int64_t pos = int64_t{sizeof kSignature} + kIhdrChunkBytes;
  while (!ended) {
    // Length, type and CRC take 12 bytes, so less than that left means no whole chunk remains.
    if (size - pos < 12) return fail(pos == size ? "missing IEND chunk" : "file ends inside a chunk");
    const uint32_t length = read_be32(base + pos);
    const uint8_t* type = base + pos + 4;
    if (length > kMaxChunkLength) return fail("chunk length " + std::to_string(length) + " is too large");
    // Type bytes must be ASCII letters, as the format requires.
    for (int i = 0; i < 4; ++i)
      if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
        return fail("invalid chunk type");
    const std::string name = type_name(type);
    // Compared in 64 bits after framing, so a huge length cannot wrap past the end of the file.
    if (size - pos - 12 < int64_t{length}) return fail("chunk " + name + " is truncated");
    if (crc_of(type, int64_t{length} + 4) != read_be32(type + 4 + length)) return fail("chunk " + name + " has a bad CRC");
    const std::span<const uint8_t> data(type + 4, length);
    // pos moves past the chunk before it is handled, so each continue goes on to the next chunk.
    pos += 12 + int64_t{length};

    if (is_type(type, "IDAT")) {
      if (idat_state == kAfter) return fail("IDAT chunks are not consecutive");
      // A palette image needs its PLTE before the first IDAT.
      if (header.colour_type == 3 && t.palette_size == 0) return fail("missing PLTE chunk before the image data");
      idat.push_back(data);
      idat_state = kInside;
      continue;
    }
    if (idat_state == kInside) idat_state = kAfter;
    // IEND stops the walk; any bytes after it are never read.
    if (is_type(type, "IEND")) {
      ended = true;
    } else if (is_type(type, "IHDR")) {
      return fail("duplicate IHDR chunk");
    } else if (is_type(type, "PLTE")) {
      if (idat_state != kBefore) return fail("PLTE chunk after the image data");
      // A palette holds 1 to 256 entries of three bytes each.
      if (length == 0 || length % 3 != 0 || length > 256 * 3)
        return fail("PLTE chunk has an invalid length " + std::to_string(length));
      if (t.palette_size != 0) return fail("duplicate PLTE chunk");
      // Grey images may not carry a palette, and RGB ones only suggest one: neither is used.
      if (header.colour_type == 3) {
        t.palette_size = static_cast<int>(length / 3);
        for (int i = 0; i < t.palette_size; ++i) {
          for (int k = 0; k < 3; ++k) t.palette[static_cast<size_t>(i * 4 + k)] = data[static_cast<size_t>(i * 3 + k)];
          t.palette[static_cast<size_t>(i * 4 + 3)] = 255;
        }
      }
    } else if (is_type(type, "tRNS")) {
      // An out-of-place or malformed tRNS is ancillary: ignored, as viewers do.
      if (idat_state != kBefore) continue;
      // A palette tRNS gives alpha to its first length entries; later entries stay opaque, and one
      // longer than the palette is ignored.
      if (header.colour_type == 3 && t.palette_size > 0 && static_cast<int>(length) <= t.palette_size) {
        for (uint32_t i = 0; i < length; ++i) t.palette[i * 4 + 3] = data[i];
      } else if ((header.colour_type == 0 && length == 2) || (header.colour_type == 2 && length == 6)) {
        t.has_key = true;
        for (uint32_t i = 0; i < length / 2; ++i)
          t.key[i] = static_cast<uint16_t>((data[2 * i] << 8) | data[2 * i + 1]);
      }
    } else if (!(type[0] & 0x20)) {
      return fail("unknown critical chunk " + name);
    }
  }
  if (idat.empty()) return fail("missing IDAT chunk");

  // libdeflate inflates a whole stream of known size about twice as fast as zlib; zlib reads
  // only what libdeflate refused, to say precisely what is wrong with it.
  InflateResult inflated;
  if (!inflate_whole(idat, expected, inflated.bytes)) {
    inflated = inflate_capped(idat, expected);
    // The checks go from the most specific to the most general, so the message names the first
    // thing that differs.
    if (inflated.produced > expected) return fail("image data is longer than the image");
    if (!inflated.error.empty()) return fail("invalid image data (" + inflated.error + ")");
    if (inflated.produced < expected) return fail("image data is shorter than the image");
    if (!inflated.complete) return fail("image data stream is truncated");
  }

  // Filters are undone in place, so each finished row serves as the row above for the next one.
  uint8_t* rows = inflated.bytes.data();
  // The row above the first is zeros, as the format defines it.
  const std::vector<uint8_t> zeros(static_cast<size_t>(row_bytes), 0);
  const uint8_t* prev = zeros.data();
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* up = prev;
    uint8_t* row = rows + y * (row_bytes + 1);
    uint8_t* cur = row + 1;
    switch (row[0]) {
      case 0: break;
      case 1:
        // The first bpp bytes have no left neighbour and keep their value.
        for (int64_t i = bpp; i < row_bytes; ++i) cur[i] = static_cast<uint8_t>(cur[i] + cur[i - bpp]);
        break;
      case 2:
        for (int64_t i = 0; i < row_bytes; ++i) cur[i] = static_cast<uint8_t>(cur[i] + up[i]);
        break;
      case 3:
        for (int64_t i = 0; i < bpp; ++i) cur[i] = static_cast<uint8_t>(cur[i] + up[i] / 2);
        for (int64_t i = bpp; i < row_bytes; ++i) cur[i] = static_cast<uint8_t>(cur[i] + (cur[i - bpp] + up[i]) / 2);
        break;
      case 4:
        for (int64_t i = 0; i < bpp; ++i) cur[i] = static_cast<uint8_t>(cur[i] + up[i]);  // paeth(0, b, 0) is b
        for (int64_t i = bpp; i < row_bytes; ++i) cur[i] = static_cast<uint8_t>(cur[i] + paeth(cur[i - bpp], up[i], up[i - bpp]));
        break;
      default:
        return fail("invalid filter type " + std::to_string(row[0]) + " in row " + std::to_string(y));
    }
    prev = cur;
  }

  const auto count = static_cast<size_t>(w * h * 4);
  PngImage image;
  bool indices_ok = true;
  // Exactly one of rgba16 and rgba8 is filled, chosen by the bit depth.
  if (kBytes == 2) {
    image.rgba16.resize(count);
    indices_ok = expand<uint16_t, 2>(rows, row_bytes, header.width, header.height, header.colour_type, t, image.rgba16.data());
  } else {
    image.rgba8.resize(count);
    indices_ok = expand<uint8_t, 1>(rows, row_bytes, header.width, header.height, header.colour_type, t, image.rgba8.data());
  }
  if (!indices_ok) return fail("palette index out of range");
  image.width = header.width;
  image.height = header.height;
  image.bit_depth = header.bit_depth;
  return Result<PngImage>::success(std::move(image));
}

// Both entry points share encode_rgba; the sample type picks 8 or 16 bits per channel.
std::string encode_png_rgba8(const uint8_t* rgba, int32_t w, int32_t h) { return encode_rgba(rgba, w, h); }

std::string encode_png_rgba16(const uint16_t* rgba, int32_t w, int32_t h) { return encode_rgba(rgba, w, h); }

}  // namespace zarv::io
