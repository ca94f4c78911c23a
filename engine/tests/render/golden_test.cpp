// Small documents rendered as zarv-cli render does, compared pixel for pixel with the images
// committed beside them. ZARV_UPDATE_GOLDENS=1 rewrites the images after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "io/asset_images.h"
#include "io/png.h"
#include "io/project.h"
#include "render/painter.h"

namespace zarv::render {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One case: the golden document `name`.zarv drawn at `scale`, with or without its background,
// against the image file `image` in the same folder.
struct Golden {
  const char* name;
  double scale;
  bool transparent;
  const char* image;
};

TEST(RenderGoldens, MatchTheCommittedImages) {
  const Golden goldens[] = {
      {"shapes", 1, false, "shapes.png"},
      {"shapes", 2.5, false, "shapes@2.5x.png"},
      {"compositing", 1, false, "compositing.png"},
      {"compositing", 2, false, "compositing@2x.png"},
      {"raster", 1, false, "raster.png"},
      {"raster", 1.5, true, "raster-transparent@1.5x.png"},
      {"blend-modes", 1, false, "blend-modes.png"},
      {"live-shapes", 1, false, "live-shapes.png"},
      {"live-shapes", 3, false, "live-shapes@3x.png"},
  };
  const std::string dir = ZARV_RENDER_GOLDENS;
  // Only presence is checked, so any value, even an empty one or "0", turns on rewriting.
  const bool update = std::getenv("ZARV_UPDATE_GOLDENS") != nullptr;
  for (const auto& g : goldens) {
    SCOPED_TRACE(g.image);
    const auto file = io::parse_project(slurp(dir + "/" + g.name + ".zarv"));
    ASSERT_TRUE(file);
    io::AssetImages images;
    PainterSetup setup;
    const Value doc = file->doc;
    setup.images = [&](const std::string& id) { return images.get(doc, id); };
    const auto r = render_surface(doc, "", g.scale, g.transparent, setup);
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<uint8_t> rgba(r.value.data.size());
    // The frame holds premultiplied colour and PNG stores straight RGBA, so both the written and
    // the compared bytes are unpremultiplied first.
    canvas::unpremultiply(r.value.data.data(), rgba.data(), int64_t{r.value.width} * r.value.height);
    const std::string path = dir + "/" + g.image;
    if (update) {
      std::ofstream(path, std::ios::binary) << io::encode_png_rgba8(rgba.data(), r.value.width, r.value.height);
      // In update mode nothing is compared, so every case passes once its image is written.
      continue;
    }
    const std::string bytes = slurp(path);
    const auto expected = io::decode_png({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(expected.ok) << path << ": " << expected.error;
    ASSERT_EQ(expected.value.width, r.value.width);
    ASSERT_EQ(expected.value.height, r.value.height);
    int64_t differing = 0;
    // Counts differing channels, not pixels; the size checks above keep the index inside the
    // decoded image.
    for (size_t i = 0; i < rgba.size(); ++i) differing += rgba[i] != expected.value.rgba8[i];
    EXPECT_EQ(differing, 0) << "channels differ from " << path;
  }
}

}  // namespace
}  // namespace zarv::render
