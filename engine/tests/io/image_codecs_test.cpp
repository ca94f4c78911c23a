/*
 * Checks the image codec layer and the import helpers built on it. describe_image reads size and
 * orientation from a file's header, and decode_image returns straight RGBA bytes for PNG, JPEG and
 * WebP. Helpers make synthetic pixel buffers and a header-only PNG, which the library's own
 * encoders turn into files that are then decoded and compared: exactly for lossless formats, by
 * mean error for lossy ones. The import tests go further, through parse_project, AssetImages and
 * render_surface, or through an IdGenerator seeded from the project, to check the assets and
 * commands that come out.
 */
#include "io/image_codecs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "base/json.h"
#include "canvas/canvas.h"
#include "document/assets.h"
#include "document/ids.h"
#include "io/asset_images.h"
#include "io/image_import.h"
#include "io/png.h"
#include "io/project.h"
#include "render/painter.h"

namespace zarv::io {
namespace {

// Left half red, right half blue: halves, not single pixels, so JPEG's blocks keep them apart.
std::vector<uint8_t> halves(int32_t w, int32_t h) {
  // Zero-filled, so green always stays 0; the size is computed in size_t so w * h cannot overflow
  // int32_t.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Row-major offset (y * w + x) * 4. With w = 37, w / 2 = 18, so columns 0-17 are red and
      // 18-36 blue, and the blue half is one column wider on odd widths.
      uint8_t* p = px.data() + (static_cast<size_t>(y) * w + x) * 4;
      p[0] = x < w / 2 ? 255 : 0;
      p[2] = x < w / 2 ? 0 : 255;
      p[3] = 255;
    }
  return px;
}

std::vector<uint8_t> pattern(int32_t w, int32_t h, bool alpha) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  // i steps 4 bytes at a time, so it is the offset of each pixel's red byte. At i = 40: red 280
  // truncated to 24, green 8, blue 255 - 40 = 215, alpha 40 when alpha is on.
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<uint8_t>(i * 7);
    px[i + 1] = static_cast<uint8_t>(i / 5);
    px[i + 2] = static_cast<uint8_t>(255 - i % 251);
    // With alpha off every pixel is opaque, which the render test needs so that premultiplied and
    // straight bytes agree.
    px[i + 3] = alpha ? static_cast<uint8_t>(i % 256) : 255;
  }
  return px;
}

// A view over the string's own storage, so the string must outlive the span.
std::span<const uint8_t> bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A PNG that is only its signature and header: enough for anything that judges the size.
std::string png_header_only(uint32_t w, uint32_t h) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // Length 13 (big-endian), type IHDR, 13 data bytes and a 4-byte CRC make 25; the zero bytes left
  // at 18-20 are compression, filter and interlace.
  uint8_t chunk[25] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (int i = 0; i < 4; ++i) {
    // Big-endian: i = 0 takes the top byte. For example, 22360 = 0x5758 becomes 00 00 57 58.
    chunk[8 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    chunk[12 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  // Bit depth 8, colour type 6 (RGBA).
  chunk[16] = 8;
  chunk[17] = 6;
  // The CRC covers the type and the data, the 17 bytes from offset 4, but not the length field.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, chunk + 4, 17));
  for (int i = 0; i < 4; ++i) chunk[21 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  // No IDAT or IEND follows, so only code that stops at the header can accept this file.
  out.append(reinterpret_cast<const char*>(chunk), sizeof chunk);
  return out;
}

TEST(ImageCodecs, DecodeEachFormat) {
  const auto opaque = pattern(37, 19, false), translucent = pattern(37, 19, true);
  const struct {
    const char* name;
    std::string file;
    const std::vector<uint8_t>* pixels;
    int tolerance;
  } cases[] = {
      {"png", encode_png_rgba8(translucent.data(), 37, 19), &translucent, 0},
      {"lossless webp", encode_webp(translucent.data(), 37, 19, 100), &translucent, 0},
      {"lossy webp", encode_webp(halves(37, 19).data(), 37, 19, 90), nullptr, 6},
      {"jpeg", encode_jpeg(halves(37, 19).data(), 37, 19, 95), nullptr, 6},
  };
  // Lossy cases carry a null pixels pointer and are compared against this halves image, since they
  // encoded halves rather than pattern.
  const auto reference = halves(37, 19);
  for (const auto& c : cases) {
    const auto info = describe_image(bytes_of(c.file));
    ASSERT_TRUE(info.ok) << c.name << ": " << info.error;
    EXPECT_EQ(info.value.width, 37) << c.name;
    EXPECT_EQ(info.value.height, 19) << c.name;
    const auto decoded = decode_image(bytes_of(c.file));
    ASSERT_TRUE(decoded.ok) << c.name << ": " << decoded.error;
    const auto& want = c.pixels ? *c.pixels : reference;
    ASSERT_EQ(decoded.value.rgba.size(), want.size()) << c.name;
    // Lossy codecs blur the edge between the halves: judged on the mean, lossless exactly.
    int64_t total = 0;
    // uint8_t operands promote to int, so std::abs sees the signed difference.
    for (size_t i = 0; i < want.size(); ++i) total += std::abs(decoded.value.rgba[i] - want[i]);
    // Bounds the mean error per byte by the tolerance: 37 x 19 x 4 = 2812 bytes at tolerance 6
    // allow a total of 16872; a tolerance of 0 demands equality.
    EXPECT_LE(total, c.tolerance * static_cast<int64_t>(want.size())) << c.name;
  }
}

TEST(ImageCodecs, JpegOrientationIsApplied) {
  // Stored 32 x 16 with red on the left; each orientation says how to turn it upright.
  const std::string stored_jpeg = encode_jpeg(halves(32, 16).data(), 32, 16, 95);
  const struct {
    int orientation;
    int32_t w, h;
    int32_t red_x, red_y;  // a pixel that must come out red
    int32_t blue_x, blue_y;
  } cases[] = {
      {1, 32, 16, 2, 8, 30, 8},  {2, 32, 16, 30, 8, 2, 8},  {3, 32, 16, 30, 8, 2, 8}, {4, 32, 16, 2, 8, 30, 8},
      {5, 16, 32, 8, 2, 8, 30},  {6, 16, 32, 8, 2, 8, 30},  {7, 16, 32, 8, 30, 8, 2}, {8, 16, 32, 8, 30, 8, 2},
  };
  // Orientations 5-8 swap the axes, so the upright size is 16 x 32 and both describe_image and
  // decode_image must report the turned width.
  for (const auto& c : cases) {
    const std::string file = encode_jpeg(halves(32, 16).data(), 32, 16, 95, c.orientation);
    const auto info = describe_image(bytes_of(file));
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.value.orientation, c.orientation);
    EXPECT_EQ(info.value.width, c.w) << c.orientation;
    const auto d = decode_image(bytes_of(file));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.value.info.width, c.w);
    ASSERT_EQ(d.value.info.height, c.h);
    // Indexes with c.w, the upright width, so the points are read in the turned layout.
    auto at = [&](int32_t x, int32_t y) { return d.value.rgba.data() + (static_cast<size_t>(y) * c.w + x) * 4; };
    // In the stored image, (2, 8) is red; orientation 2 mirrors it, so the red probe moves to x =
    // 30 and blue to x = 2.
    EXPECT_GT(at(c.red_x, c.red_y)[0], 200) << "orientation " << c.orientation;
    EXPECT_GT(at(c.blue_x, c.blue_y)[2], 200) << "orientation " << c.orientation;
  }
  EXPECT_GT(stored_jpeg.size(), 0u);
}

TEST(ImageCodecs, DamagedFilesAreRefusedNotCrashed) {
  const std::string png = encode_png_rgba8(pattern(20, 20, true).data(), 20, 20);
  const std::string jpeg = encode_jpeg(halves(20, 20).data(), 20, 20, 90);
  const std::string webp = encode_webp(pattern(20, 20, true).data(), 20, 20, 100);
  for (const std::string* file : {&png, &jpeg, &webp}) {
    // Cuts inside the signature (3 bytes), just past it (12), and halfway through the data.
    for (size_t cut : {size_t{3}, size_t{12}, file->size() / 2}) {
      const std::string part = file->substr(0, cut);
      const auto d = decode_image(bytes_of(part));
      // A truncated JPEG still gives the part that arrived, as browsers show it.
      if (d.ok) {
        EXPECT_EQ(d.value.rgba.size(), 20u * 20 * 4);
      }
    }
  }
  // A GIF signature matches none of the three formats and gets the shared refusal.
  EXPECT_EQ(decode_image(bytes_of("GIF89a")).error, "not a PNG, JPEG or WebP image");
  // Too large for the limits: refused from the header.
  DecodeLimits small;
  // Each file is 20 x 20 = 400 pixels, above the limit of 100, so all three must be refused.
  small.max_pixels = 100;
  EXPECT_FALSE(decode_image(bytes_of(jpeg), small).ok);
  EXPECT_FALSE(decode_image(bytes_of(webp), small).ok);
  EXPECT_FALSE(decode_image(bytes_of(png), small).ok);
}

TEST(ImageImport, RefusesOversizedImagesWithTheStoreMessage) {
  // Only a header is given, so the pixel limit is judged from the declared size: 22360^2 =
  // 499969600 passes and 22361^2 = 500014321 fails.
  const auto ok = image_asset(bytes_of(png_header_only(22360, 22360)), "a1");
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.value["w"].as_number(), 22360);
  EXPECT_EQ(image_asset(bytes_of(png_header_only(22361, 22361)), "a1").error, "Raster asset a1 exceeds the pixel limit");
  EXPECT_EQ(image_asset(bytes_of("not an image"), "a1").error, "Raster asset a1 could not be decoded");
}

// Open an image as a document, render its surface: the image's own pixels.
TEST(ImageImport, AnImportedImageRendersItsPixels) {
  const auto pixels = pattern(45, 30, false);
  const auto project = import_image_project(bytes_of(encode_png_rgba8(pixels.data(), 45, 30)), "photo", 0);
  ASSERT_TRUE(project.ok) << project.error;
  const auto file = parse_project(project.value);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->doc["surfaces"].size(), 1u);
  EXPECT_EQ(file->doc["surfaces"].at(0)["frame"]["w"].as_number(), 45);
  AssetImages images;
  render::PainterSetup setup;
  // Resolves image ids against the parsed document through one AssetImages instance.
  setup.images = [&](const std::string& id) { return images.get(file->doc, id); };
  const auto image = render::render_surface(file->doc, "", 1, false, setup);
  ASSERT_TRUE(image.ok) << image.error;
  ASSERT_EQ(image.value.width, 45);
  ASSERT_EQ(image.value.height, 30);
  EXPECT_EQ(image.value.data, pixels);  // opaque: premultiplied and straight are the same bytes
}

TEST(ImageImport, PlaceFitsTheImageInsideTheSurface) {
  // A 100 x 50 surface receives a 400 x 100 JPEG: fitting the width gives 100 x 25, and 12.5 = (50
  // - 25) / 2 is the gap above it, checked in transform element 5.
  const auto project = import_image_project(bytes_of(encode_png_rgba8(pattern(100, 50, false).data(), 100, 50)), "base", 0);
  const auto file = parse_project(project.value);
  ASSERT_TRUE(file.has_value());
  // Seeded with the file's id counter, so the placed node's id differs from the surface's existing
  // child, as the last check confirms.
  document::IdGenerator ids(file->id_counter);
  const std::string surface = file->doc["surfaces"].at(0)["id"].as_string();
  const auto placed = place_image_command(file->doc, surface, bytes_of(encode_jpeg(halves(400, 100).data(), 400, 100, 80)), "wide", ids);
  ASSERT_TRUE(placed.ok) << placed.error;
  EXPECT_EQ(placed.value["label"].as_string(), "Place Image");
  const Value& node = placed.value["commands"].at(1)["node"];
  EXPECT_EQ(node["size"]["x"].as_number(), 100);
  EXPECT_EQ(node["size"]["y"].as_number(), 25);
  EXPECT_EQ(node["transform"].at(5).as_number(), 12.5);
  EXPECT_EQ(placed.value["commands"].at(0)["asset"]["w"].as_number(), 400);
  EXPECT_NE(node["id"].as_string(), file->doc["surfaces"].at(0)["children"].at(0).as_string());
}

TEST(ImageImport, PaintLayerAssetIsTheFrameRounded) {
  document::IdGenerator ids;
  // A fractional frame: 1000.4 rounds to 1000, and 0.2 comes out as 1 rather than 0.
  const Value doc = parse_json(R"({"surfaces":[{"id":"s1","frame":{"x":0,"y":0,"w":1000.4,"h":0.2},"children":[]}],"nodes":{},"assets":{}})").value;
  const auto made = paint_layer_command(doc, "s1", ids);
  ASSERT_TRUE(made.ok) << made.error;
  EXPECT_EQ(made.value["label"].as_string(), "New Paint Layer");
  const Value& asset = made.value["commands"].at(0)["asset"];
  EXPECT_EQ(asset["w"].as_number(), 1000);
  EXPECT_EQ(asset["h"].as_number(), 1);
  EXPECT_EQ(asset["id"].as_string().substr(0, 1), "a");
  const Value& node = made.value["commands"].at(1)["node"];
  EXPECT_EQ(node["name"].as_string(), "Paint Layer");
  EXPECT_EQ(node["kind"].as_string(), "raster");
  // When the store yields no bytes, decode_image gets an empty vector, refuses it, and the ASSERT
  // below fails.
  const auto png = decode_image(document::AssetStore().decode(asset).bytes ? *document::AssetStore().decode(asset).bytes : std::vector<uint8_t>{});
  ASSERT_TRUE(png.ok);
  // Every fourth byte from index 3 is alpha, so a new paint layer must be fully transparent.
  for (size_t i = 3; i < png.value.rgba.size(); i += 4) ASSERT_EQ(png.value.rgba[i], 0);
}

}  // namespace
}  // namespace zarv::io
