// The system font service over real fontconfig, pointed (FONTCONFIG_FILE) at a private folder
// holding a few Debian fonts: a family with regular and bold, one with only a regular face, a
// collection of two faces, and a font file too large to hand over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "fonts/font_service.h"
#include "fonts/matching.h"
#include "fonts/sfnt.h"

namespace zarv::fonts {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The suite copies its fonts from this system folder, so those files must be installed.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

// Binary mode with istreambuf_iterator keeps every byte as stored, with no newline translation and
// no whitespace skipping.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads a big-endian 32-bit value. Each char goes through uint8_t first so bytes of 0x80 and above
// don't sign-extend; for example the bytes 00 00 01 2C give 300.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint8_t(s[at + 3]);
}
// Writes the most significant byte first, the inverse of be32.
void set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A TrueType collection of whole fonts placed one after the other, table offsets moved.
std::string collection_of(const std::vector<std::string>& fonts) {
  // The header is the collection tag and four version bytes, then the font count at offset 8, then
  // one 4-byte offset per font starting at offset 12.
  std::string out = std::string("ttcf") + std::string("\0\1\0\0", 4);
  out.append(4, '\0');
  set32(out, 8, static_cast<std::uint32_t>(fonts.size()));
  out.append(4 * fonts.size(), '\0');
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    while (out.size() % 4) out.push_back('\0');
    const auto base = static_cast<std::uint32_t>(out.size());
    set32(out, 12 + 4 * i, base);
    std::string font = fonts[i];
    // numTables is the big-endian 16-bit value at bytes 4 and 5. Table records are 16 bytes each
    // from offset 12, with the offset field 8 bytes in. Adding base makes offsets count from the
    // collection's start: a font placed at 20 whose table sat at 300 now records 320.
    const std::uint16_t tables = static_cast<std::uint16_t>((std::uint8_t(font[4]) << 8) | std::uint8_t(font[5]));
    for (std::uint16_t t = 0; t < tables; ++t) set32(font, 12 + 16 * t + 8, be32(font, 12 + 16 * t + 8) + base);
    out += font;
  }
  return out;
}

class SystemFonts : public ::testing::Test {
 protected:
  // Runs once before any test. FontService is a per-test member, so each one is built after
  // FONTCONFIG_FILE already points at a config listing only this folder, with its cache inside it.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zarv-fonts-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; on failure the ASSERT returns from this setup early.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::copy_file(kDejaVu / "DejaVuSans.ttf", dir / "DejaVuSans.ttf");
    fs::copy_file(kDejaVu / "DejaVuSerif.ttf", dir / "DejaVuSerif.ttf");
    // The collection holds the mono regular face at index 0 and the bold face at index 1.
    put(dir / "DejaVuSansMono.ttc",
        collection_of({slurp(kDejaVu / "DejaVuSansMono.ttf"), slurp(kDejaVu / "DejaVuSansMono-Bold.ttf")}));
    // Trailing bytes past the tables do not disturb fontconfig; the file grows sparse.
    fs::copy_file(kDejaVu / "DejaVuSans-Bold.ttf", dir / "DejaVuSans-Bold.ttf");
    // One byte past kMaxFontFileBytes, so the bold face is still listed and described, but its
    // bytes are refused.
    fs::resize_file(dir / "DejaVuSans-Bold.ttf", kMaxFontFileBytes + 1);
    put(dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                            "<fontconfig><dir>" + dir.string() + "</dir><cachedir>" + (dir / "cache").string() +
                            "</cachedir></fontconfig>\n");
    setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("FONTCONFIG_FILE");
    fs::remove_all(dir);
  }
  // Static because the suite setup is static; defined just below.
  static fs::path dir;
  FontService fonts;
};
fs::path SystemFonts::dir;

TEST_F(SystemFonts, FamiliesAreTheInstalledOnes) {
  // A multiset, so a family reported twice fails the comparison. The bold and collection files add
  // faces but no new family.
  std::multiset<std::string> names;
  for (const auto& n : fonts.family_names()) names.insert(n.get<std::string>());
  EXPECT_EQ(names, (std::multiset<std::string>{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}));
}

// Family names match regardless of case. Weight 550 gets the 700 face because above 500 the search
// goes up first; 450 finds nothing between 450 and 500 and falls back to 400. Italic requests
// still get upright faces when the family has no italic.
TEST_F(SystemFonts, FacesAreChosenByCssMatchingWithinTheFamily) {
  struct Case {
    std::string family;
    double weight;
    bool italic;
    std::string postscript;
    std::uint32_t index;
    double face_weight;
  } cases[] = {
      {"DejaVu Serif", 900, true, "DejaVuSerif", 0, 400},  // only a regular face: that one
      {"DejaVu Sans", 400, false, "DejaVuSans", 0, 400},
      {"dejavu sans", 300, false, "DejaVuSans", 0, 400},
      {"DejaVu Sans", 450, true, "DejaVuSans", 0, 400},
      {"DejaVu Sans", 550, false, "DejaVuSans-Bold", 0, 700},
      {"DejaVu Sans Mono", 400, false, "DejaVuSansMono", 0, 400},
      {"DejaVu Sans Mono", 800, false, "DejaVuSansMono-Bold", 1, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family + " " + std::to_string(c.weight));
    const Json face = fonts.face({c.family, c.weight, c.italic});
    ASSERT_TRUE(face.is_object()) << face;
    EXPECT_EQ(face.at("postscriptName"), c.postscript);
    EXPECT_EQ(face.at("index"), c.index);
    // index is the face's position in its file, which is 1 only for the bold face inside the
    // collection.
    EXPECT_EQ(face.at("weight").get<double>(), c.face_weight);
    EXPECT_EQ(face.at("italic"), false);
  }
  // An unknown family gives null from face but an exception from face_bytes.
  EXPECT_TRUE(fonts.face({"No Such Family", 400, false}).is_null());
  EXPECT_THROW(fonts.face_bytes({"No Such Family", 400, false}), FontError);
  // Zero, negative, above 1000, NaN and infinite weights are all refused with FontError.
  for (const double bad : {0.0, 1000.5, -5.0, std::nan(""), HUGE_VAL}) {
    EXPECT_THROW(fonts.face({"DejaVu Sans", bad, false}), FontError) << bad;
  }
}

TEST_F(SystemFonts, FaceBytesAreTheWholeFileByteForByte) {
  const auto regular = fonts.face_bytes({"DejaVu Sans", 400, false});
  EXPECT_EQ(regular.view(), slurp(dir / "DejaVuSans.ttf"));

  // For a face inside a collection, both byteLength and the bytes cover the whole collection file,
  // not one face.
  const std::string ttc = slurp(dir / "DejaVuSansMono.ttc");
  EXPECT_EQ(fonts.face({"DejaVu Sans Mono", 700, false}).at("byteLength"), ttc.size());
  EXPECT_EQ(fonts.face_bytes({"DejaVu Sans Mono", 700, false}).view(), ttc);

  // The description still tells the size, so the editor can refuse before fetching.
  EXPECT_EQ(fonts.face({"DejaVu Sans", 700, false}).at("byteLength"), kMaxFontFileBytes + 1);
  // The oversized file is described, but fetching its bytes throws.
  EXPECT_THROW(fonts.face_bytes({"DejaVu Sans", 700, false}), FontError);
}

TEST_F(SystemFonts, MetadataCarriesEachFacesTables) {
  const Json records = fonts.metadata();
  // Five faces in all: sans regular and bold, serif, and the two faces of the collection.
  ASSERT_EQ(records.size(), 5u);
  for (const auto& r : records) {
    SCOPED_TRACE(r.at("family").get<std::string>());
    // These fonts all have 2048 units per em and, having no variation axes, an empty fvar.
    EXPECT_EQ(r.at("upem"), 2048);
    EXPECT_TRUE(r.at("fvar").empty());
    EXPECT_GE(r.at("os2").size(), 78u);
    EXPECT_LE(r.at("os2").size(), 100u);
  }
  // The serif record's os2 must equal the table read straight from the file with the same 100
  // argument.
  const auto serif = SfntFile::open((dir / "DejaVuSerif.ttf").string(), 0);
  ASSERT_TRUE(serif);
  const auto os2 = serif->table(tag("OS/2"), 100);
  ASSERT_TRUE(os2);
  for (const auto& r : records) {
    if (r.at("family") == "DejaVu Serif") {
      EXPECT_EQ(r.at("os2").get<std::vector<std::uint8_t>>(), *os2);
    }
  }
}

// match_face returns the index of the chosen face. Width is settled first, and for 100 a narrower
// face beats a wider one. Among faces that are all wider, the nearest wins. Slant comes next, with
// oblique standing in for italic and the reverse. Weight comes last: from 400 the search goes up
// to 500 then down, above 500 up first, and below 400 down first. So 350 picks 200 over 100, and
// 250, finding nothing lower, takes 300. Equal faces keep the first.
TEST(FaceMatching, FollowsWidthThenStyleThenWeight) {
  using S = Slant;
  struct Case {
    std::vector<FaceTraits> faces;
    double weight;
    bool italic;
    std::size_t chosen;
  } cases[] = {
      {{{400, S::Normal, 100}, {700, S::Italic, 100}, {400, S::Normal, 87.5}}, 400, true, 1},
      {{{400, S::Normal, 75}, {400, S::Normal, 125}}, 400, false, 0},       // narrower before wider
      {{{400, S::Normal, 112.5}, {400, S::Normal, 125}}, 400, false, 0},
      {{{400, S::Normal, 100}, {400, S::Oblique, 100}}, 400, true, 1},      // oblique stands in for italic
      {{{400, S::Italic, 100}, {400, S::Oblique, 100}}, 400, false, 1},
      {{{300, S::Normal, 100}, {600, S::Normal, 100}}, 400, false, 0},      // up to 500, then down
      {{{300, S::Normal, 100}, {500, S::Normal, 100}}, 400, false, 1},
      {{{300, S::Normal, 100}, {600, S::Normal, 100}}, 550, false, 1},      // above 500: up first
      {{{100, S::Normal, 100}, {200, S::Normal, 100}}, 350, false, 1},      // below 400: down first
      {{{300, S::Normal, 100}, {600, S::Normal, 100}}, 250, false, 0},
      {{{700, S::Normal, 100}, {700, S::Normal, 100}}, 700, false, 0},      // the first of equals
  };
  // Indexes the cases so a failure reports the case number.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(match_face(cases[i].faces, cases[i].weight, cases[i].italic), cases[i].chosen) << "case " << i;
  }
}

}  // namespace
}  // namespace zarv::fonts
