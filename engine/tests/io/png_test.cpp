/*
 * Tests the PNG reader and writer against files put together byte by byte with zlib, so a fault in
 * the encoder cannot hide a fault in the decoder. Small helpers build the big-endian length, CRC
 * and IHDR fields and wrap one zlib stream in a single IDAT chunk. The decode test walks every
 * colour type and all five row filters. The refusal test damages good files at chosen bytes and
 * expects exact error strings. The round-trip test encodes generated patterns, decodes them again,
 * and reads the raw filter bytes back through zlib.
 */
#include "io/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Views the string's storage without copying it, so the string must outlive the span handed to the
// decoder.
std::span<const uint8_t> as_bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Writes v most significant byte first, as PNG stores every length and dimension; 0x80000000
// becomes 0x80 followed by three zero bytes.
std::string be32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  return std::string(b, 4);
}

// Files are put together here with zlib directly, not with the encoder under test.
std::string chunk(const std::string& type, const std::string& data) {
  const std::string typed = type + data;
  // The CRC covers the type and the data but not the length field, which is why it runs over
  // typed.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  // The layout is length, type, data, CRC, so a chunk is always data.size() + 12 bytes long, and
  // an empty IEND is exactly 12.
  return be32(static_cast<uint32_t>(data.size())) + typed + be32(static_cast<uint32_t>(crc));
}

std::string zlib(const Bytes& raw) {
  // compressBound gives the worst-case output size for this input. compress2 then overwrites n
  // with the bytes actually written, and the resize trims the rest.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string out(n, '\0');
  // Level 9 gives a different zlib header from the encoder's level-1 output checked in the
  // round-trip test, so the decoder is fed both.
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(n);
  return out;
}

std::string ihdr(uint32_t w, uint32_t h, int depth, int colour_type, int interlace = 0) {
  // The 13 IHDR data bytes are width, height and these five: bit depth, colour type, compression
  // and filter method (both 0, the only values PNG defines) and interlace method.
  const char tail[5] = {static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, static_cast<char>(interlace)};
  // The whole IHDR chunk is 25 bytes, so in any file from png_file the IDAT length field starts at
  // offset 8 + 25 = 33.
  return chunk("IHDR", be32(w) + be32(h) + std::string(tail, 5));
}

// The PNG signature every file must start with; all chunk offsets in these tests count on from its
// end at byte 8.
const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// rows: each row's filter byte followed by its filtered samples.
std::string png_file(uint32_t w, uint32_t h, int depth, int colour_type, const Bytes& rows, const std::string& extra = "") {
  // Extra chunks go between IHDR and IDAT, where PLTE and tRNS must sit. The image data is one
  // IDAT holding the whole zlib stream.
  return kSignature + ihdr(w, h, depth, colour_type) + extra + chunk("IDAT", zlib(rows)) + chunk("IEND", "");
}

std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  // Each int keeps only its low eight bits, so values 0 to 255 map straight to bytes, and zero
  // bytes stay inside the string.
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// Worked examples. In the grey case, row 2 uses Sub, so its third byte is 250 + 30 = 280, which
// wraps to 24. Row 4 uses Average, so its first byte is 10 + floor((0 + 15) / 2) = 17. In the
// 16-bit case, row 0 uses Paeth with no row above, which reduces to Sub over 8-byte pixels: the
// second pixel's red is 0x12 + 1 and 0x34 + 2, giving 0x1336 = 4918.
TEST(Png, DecodesEveryColourTypeAndFilter) {
  // Three palette entries: index 0 is red, index 1 green and index 2 blue.
  const std::string palette = chunk("PLTE", bytes_of({255, 0, 0, 0, 255, 0, 0, 0, 255}));
  const struct Case {
    const char* name;
    uint32_t w, h;
    int depth, colour_type;
    // Filtered bytes with a filter byte leading each row; for 3-wide grey 8, each row is 1 + 3
    // bytes.
    Bytes rows;
    // Chunks placed before IDAT. A tRNS key is one 16-bit sample per channel, so {0, 200} makes
    // grey 200 transparent. A palette tRNS shorter than PLTE leaves the later entries opaque, so
    // only index 0 gets alpha 128.
    std::string extra;
    // 8 or 16; this picks whether rgba8 or rgba16 is compared.
    int out_depth;
    // Four channels per pixel in row order, whatever the input colour type; grey is copied into
    // all three colour channels.
    std::vector<int> rgba;
  } cases[] = {
      // Expected values worked out with an independent unfiltering; row 1 steers Paeth
      // through each of its three choices (up, left, upper-left).
      {"grey, all five filters", 3, 5, 8, 0,
       {0, 20, 20, 10, 4, 0, 10, 7, 1, 10, 20, 250, 2, 5, 6, 7, 3, 10, 20, 250}, "", 8,
       {20, 20, 20, 255, 20, 20, 20, 255, 10, 10, 10, 255,  //
        20, 20, 20, 255, 30, 30, 30, 255, 27, 27, 27, 255,  //
        10, 10, 10, 255, 30, 30, 30, 255, 24, 24, 24, 255,  //
        15, 15, 15, 255, 36, 36, 36, 255, 31, 31, 31, 255,  //
        17, 17, 17, 255, 46, 46, 46, 255, 32, 32, 32, 255}},
      {"RGBA 16, filters over 8-byte pixels", 2, 5, 16, 6,
       {4, 0x12, 0x34, 0, 0, 0xff, 0xff, 0x80, 0, 1, 2, 3, 4, 5, 6, 7, 8,  //
        4, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9,                 //
        3, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        1, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8,  //
        2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
       "", 16,
       {4660, 0, 65535, 32768, 4918, 772, 1029, 34568,          //
        4917, 257, 0, 33025, 7231, 3085, 2313, 36881,           //
        63754, 61680, 61680, 12528, 39476, 36494, 35980, 28816,  //
        258, 772, 1286, 1800, 516, 1544, 2572, 3600,            //
        33154, 33668, 34182, 34696, 33412, 34440, 35468, 36496}},
      {"grey with a transparent key", 2, 1, 8, 0, {0, 7, 200}, chunk("tRNS", bytes_of({0, 200})), 8,
       {7, 7, 7, 255, 200, 200, 200, 0}},
      {"grey 16", 1, 1, 16, 0, {0, 0xab, 0xcd}, "", 16, {0xabcd, 0xabcd, 0xabcd, 0xffff}},
      {"grey + alpha", 1, 1, 8, 4, {0, 9, 99}, "", 8, {9, 9, 9, 99}},
      {"RGB with a transparent key", 2, 1, 8, 2, {0, 1, 2, 3, 4, 5, 6}, chunk("tRNS", bytes_of({0, 4, 0, 5, 0, 6})), 8,
       {1, 2, 3, 255, 4, 5, 6, 0}},
      {"RGB 16", 1, 1, 16, 2, {0, 1, 2, 3, 4, 5, 6}, "", 16, {0x0102, 0x0304, 0x0506, 0xffff}},
      {"palette, tRNS shorter than the palette", 3, 1, 8, 3, {0, 2, 0, 1},
       palette + chunk("tRNS", bytes_of({128})), 8, {0, 0, 255, 255, 255, 0, 0, 128, 0, 255, 0, 255}},
      {"ancillary chunks are skipped", 1, 1, 8, 6, {0, 1, 2, 3, 4}, chunk("tEXt", "a\0b") + chunk("gAMA", be32(45455)), 8,
       {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = png_file(c.w, c.h, c.depth, c.colour_type, c.rows, c.extra);
    const auto decoded = zarv::io::decode_png(as_bytes(file));
    // A failed decode ends the whole test, not just this case, because ASSERT returns from the
    // test body.
    ASSERT_TRUE(decoded.ok) << decoded.error;
    const zarv::io::PngImage& image = decoded.value;
    EXPECT_EQ(image.width, static_cast<int32_t>(c.w));
    EXPECT_EQ(image.height, static_cast<int32_t>(c.h));
    EXPECT_EQ(image.bit_depth, c.out_depth);
    std::vector<int> got;
    // Copying into a vector of int lets one comparison serve both sample widths.
    if (c.out_depth == 16) got.assign(image.rgba16.begin(), image.rgba16.end());
    else got.assign(image.rgba8.begin(), image.rgba8.end());
    EXPECT_EQ(got, c.rgba);
  }
}

TEST(Png, RefusesDamagedAndUnsupportedFiles) {
  const Bytes one_rgb_row = {0, 1, 2, 3};
  const std::string good = png_file(1, 1, 8, 2, one_rgb_row);
  const std::string head = kSignature + ihdr(1, 1, 8, 2);
  const std::string stream = zlib(one_rgb_row);
  std::string bad_ihdr_crc = good;
  // 8 bytes of signature, 8 of IHDR length and type and 13 of IHDR data lead to the first byte of
  // IHDR's CRC. Flipping its low bit breaks only the checksum.
  bad_ihdr_crc[8 + 8 + 13] ^= 1;
  std::string bad_idat_crc = good;
  // good.size() - 12 is where IEND starts, so the byte before it is the last byte of IDAT's CRC.
  bad_idat_crc[good.size() - 12 - 1] ^= 1;
  std::string huge_length = head + chunk("IDAT", zlib(one_rgb_row)) + chunk("IEND", "");
  // Offset 33 is the IDAT length field; 0x80000000 is 2^31 = 2147483648, the value the message
  // quotes.
  huge_length.replace(33, 4, be32(0x80000000u));
  // Cutting to 20 bytes stops inside IHDR. Dropping 14 bytes removes IEND and the last two bytes
  // of IDAT's CRC, so IDAT's stated length runs past the end. Dropping 12 removes IEND alone. A
  // 1x2 RGB image needs 2 * (1 + 3) = 8 bytes but gets 4. The 5x5 image fails {4, 100} on side
  // length and {8, 24} because 25 > 24 pixels.
  const struct {
    const char* name;
    // zlib's own message appears in parentheses for a stream zlib rejects. Cutting 4 bytes off a
    // stream removes its Adler-32 trailer. ZZZZ starts with a capital letter, which marks a PNG
    // chunk as critical, so it cannot be skipped.
    std::string file;
    const char* error;
    // The per-side limit comes first, then total pixels, as the two limit cases' messages show; {}
    // keeps the decoder's own limits.
    zarv::io::PngLimits limits;
  } cases[] = {
      {"not a PNG", "GIF89a....", "not a PNG file", {}},
      {"ends inside the header", good.substr(0, 20), "file ends inside the header", {}},
      {"IHDR CRC", bad_ihdr_crc, "chunk IHDR has a bad CRC", {}},
      {"IDAT CRC", bad_idat_crc, "chunk IDAT has a bad CRC", {}},
      {"chunk longer than the file", good.substr(0, good.size() - 14), "chunk IDAT is truncated", {}},
      {"no IEND", good.substr(0, good.size() - 12), "missing IEND chunk", {}},
      {"length beyond 2^31", huge_length, "chunk length 2147483648 is too large", {}},
      {"interlaced", kSignature + ihdr(1, 1, 8, 2, 1) + chunk("IDAT", zlib(one_rgb_row)) + chunk("IEND", ""),
       "interlaced PNGs are not supported", {}},
      {"low bit depth", png_file(8, 1, 1, 0, {0, 0xff}), "bit depth 1 is not supported, only 8 and 16", {}},
      {"depth not allowed for the type", png_file(1, 1, 4, 2, {0, 0}), "invalid bit depth 4 for colour type 2", {}},
      {"zero width", png_file(0, 1, 8, 2, {0}), "invalid image size 0x1", {}},
      {"over the limits", png_file(5, 5, 8, 0, Bytes(30, 0)),
       "image is 5x5, larger than the limit of 4 per side and 100 pixels", {4, 100}},
      {"too many pixels", png_file(5, 5, 8, 0, Bytes(30, 0)),
       "image is 5x5, larger than the limit of 8 per side and 24 pixels", {8, 24}},
      {"palette missing", png_file(1, 1, 8, 3, {0, 0}), "missing PLTE chunk before the image data", {}},
      {"palette index", png_file(1, 1, 8, 3, {0, 1}, chunk("PLTE", bytes_of({1, 2, 3}))), "palette index out of range", {}},
      {"more data than rows", png_file(1, 1, 8, 2, {0, 1, 2, 3, 4}), "image data is longer than the image", {}},
      {"fewer data than rows", png_file(1, 2, 8, 2, one_rgb_row), "image data is shorter than the image", {}},
      {"filter type", png_file(1, 1, 8, 2, {5, 1, 2, 3}), "invalid filter type 5 in row 0", {}},
      {"not zlib", head + chunk("IDAT", "junk") + chunk("IEND", ""), "invalid image data (incorrect header check)", {}},
      {"stream without its end", head + chunk("IDAT", stream.substr(0, stream.size() - 4)) + chunk("IEND", ""),
       "image data stream is truncated", {}},
      {"split IDAT", head + chunk("IDAT", zlib(one_rgb_row)) + chunk("tEXt", "a") + chunk("IDAT", "") + chunk("IEND", ""),
       "IDAT chunks are not consecutive", {}},
      {"no IDAT", head + chunk("IEND", ""), "missing IDAT chunk", {}},
      {"unknown critical chunk", head + chunk("ZZZZ", "") + chunk("IDAT", zlib(one_rgb_row)) + chunk("IEND", ""),
       "unknown critical chunk ZZZZ", {}},
  };
  for (const auto& c : cases) {
    const auto image = zarv::io::decode_png(as_bytes(c.file), c.limits);
    EXPECT_FALSE(image.ok) << c.name;
    EXPECT_EQ(image.error, c.error) << c.name;
    // A refusal must also leave both pixel buffers empty, not a half-filled image.
    EXPECT_TRUE(image.value.rgba8.empty() && image.value.rgba16.empty()) << c.name;
  }
}

// A pattern that makes the filter heuristic reach for each filter somewhere: flat rows,
// horizontal and vertical ramps, diagonal gradients, noise and sparse specks (which only
// "none" leaves as sparse as they are).
template <typename T>
std::vector<T> pattern(int32_t w, int32_t h, int shift) {
  // Four samples per pixel in row-major order; the size_t product keeps w * h * 4 out of int
  // overflow.
  std::vector<T> px(static_cast<size_t>(w) * h * 4);
  // A fixed seed gives every run, and both sample widths, the same noise.
  uint32_t noise = 12345;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      T* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      // A linear congruential step taken for every pixel, not only in the noise band, so the
      // specks differ from row to row.
      noise = noise * 1664525u + 1013904223u;
      const auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
      // The top byte is below 16 for about one value in 16, so roughly one pixel in 16 of the
      // speck band is 1 and the rest are 0.
      const uint32_t speck = (noise >> 24) < 16 ? 1 : 0;
      // Bands of four rows cycle through six kinds: flat, horizontal ramp, vertical ramp,
      // diagonal, noise, specks. A pattern needs 24 rows to show all six.
      switch (y / 4 % 6) {
        case 0: p[0] = 7, p[1] = 9, p[2] = 11, p[3] = 255; break;
        case 1: p[0] = static_cast<T>(ux * 37), p[1] = static_cast<T>(ux), p[2] = 3, p[3] = 255; break;
        case 2: p[0] = static_cast<T>(uy * 53), p[1] = 1, p[2] = static_cast<T>(uy), p[3] = 255; break;
        case 3: p[0] = static_cast<T>((ux + uy) * 29), p[1] = static_cast<T>(ux ^ uy), p[2] = 0, p[3] = 200; break;
        case 4: p[0] = static_cast<T>(noise >> 8), p[1] = static_cast<T>(noise >> 16), p[2] = static_cast<T>(noise), p[3] = 255; break;
        default: p[0] = p[1] = p[2] = p[3] = static_cast<T>(speck); break;
      }
      // Spread over the whole sample range in 16 bits, except for the specks.
      if (y / 4 % 6 != 5)
        for (int k = 0; k < 4; ++k) p[k] = static_cast<T>(p[k] << shift | (p[k] & 0xff));
    }
  return px;
}

// The filter byte of every row, read back through zlib rather than our decoder.
std::set<int> filters_used(const std::string& png, int64_t row_bytes) {
  std::string stream;
  // The walk starts after the signature. Each chunk takes 12 bytes plus its data length, and the
  // loop stops once fewer than 12 bytes remain.
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(png.data() + pos);
    const uint32_t n = (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    // IDAT data is joined in file order, since one zlib stream may be split across several chunks.
    if (png.compare(pos + 4, 4, "IDAT") == 0) stream += png.substr(pos + 8, n);
    pos += 12 + n;
  }
  // 4 MiB of output room; a 300x300 16-bit RGBA image inflates to 300 * (1 + 2400) = 720300 bytes.
  std::vector<uint8_t> raw(1 << 22);
  uLongf n = static_cast<uLongf>(raw.size());
  // uncompress sets n to the inflated size, which bounds the row walk below.
  EXPECT_EQ(uncompress(raw.data(), &n, reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size())),
            Z_OK);
  std::set<int> used;
  // Each raw row is one filter byte plus row_bytes samples, so the filter bytes sit every
  // row_bytes + 1 bytes, starting at 0.
  for (uLongf i = 0; i < n; i += static_cast<uLongf>(row_bytes + 1)) used.insert(raw[i]);
  return used;
}

TEST(Png, EncodesWhatItDecodes) {
  const struct {
    int32_t w, h;
  } sizes[] = {{1, 1}, {5, 3}, {64, 40}, {300, 300}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const auto px8 = pattern<uint8_t>(s.w, s.h, 0);
    // Shift 8 makes the high and low bytes both carry data, so a writer that dropped or swapped
    // either byte would fail the comparison.
    const auto px16 = pattern<uint16_t>(s.w, s.h, 8);
    const std::string file8 = zarv::io::encode_png_rgba8(px8.data(), s.w, s.h);
    const std::string file16 = zarv::io::encode_png_rgba16(px16.data(), s.w, s.h);
    const auto image8 = zarv::io::decode_png(as_bytes(file8));
    const auto image16 = zarv::io::decode_png(as_bytes(file16));
    ASSERT_TRUE(image8.ok && image16.ok) << image8.error << image16.error;
    EXPECT_EQ(image8.value.bit_depth, 8);
    EXPECT_EQ(image8.value.rgba8, px8);
    EXPECT_EQ(image16.value.bit_depth, 16);
    EXPECT_EQ(image16.value.rgba16, px16);
    // read_png_header reads just the header; colour type 6 is RGBA.
    const auto header = zarv::io::read_png_header(as_bytes(file16));
    EXPECT_TRUE(header.ok && header.value.bit_depth == 16 && header.value.colour_type == 6 && !header.value.interlaced);
    // The fixed IEND chunk, CRC included, and a level-1 zlib header (78 01) on IDAT.
    EXPECT_EQ(file8.substr(file8.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
    // 8 bytes of signature, 25 of IHDR and 8 of IDAT length and type lead to the first two bytes
    // of the first IDAT's data.
    EXPECT_EQ(file16.substr(8 + 25 + 8, 2), "\x78\x01");
  }
  // The noise band alone outgrows one IDAT chunk, and every filter earns a row.
  const auto big = pattern<uint16_t>(300, 300, 8);
  const std::string file = zarv::io::encode_png_rgba16(big.data(), 300, 300);
  // row_bytes is 300 pixels * 4 channels * 2 bytes = 2400.
  EXPECT_EQ(filters_used(file, 300 * 8), (std::set<int>{0, 1, 2, 3, 4}));
  size_t idats = 0;
  // Counts every place the four letters of the type name appear in the file.
  for (size_t at = file.find("IDAT"); at != std::string::npos; at = file.find("IDAT", at + 4)) ++idats;
  EXPECT_GT(idats, 1u);

  const uint8_t pixel[4] = {};
  // Zero width, negative height and a width of 16385 are refused with an empty string instead of a
  // file.
  EXPECT_EQ(zarv::io::encode_png_rgba8(pixel, 0, 1), "");
  EXPECT_EQ(zarv::io::encode_png_rgba8(pixel, 1, -1), "");
  EXPECT_EQ(zarv::io::encode_png_rgba8(pixel, 16385, 1), "");
}

}  // namespace
