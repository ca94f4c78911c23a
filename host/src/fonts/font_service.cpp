/*
 * Reads the installed fonts from fontconfig once, groups sfnt faces into families with their
 * weight, slant and width, and answers requests from that cached list. collection() builds it
 * lazily under the mutex and hands out a shared snapshot. choose() finds a family by ASCII
 * case-insensitive name and lets match_face pick a face, which face() describes and face_bytes()
 * reads in full.
 */
#include "fonts/font_service.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <map>

#include "fonts/sfnt.h"

namespace zarv::fonts {
namespace {

using Json = nlohmann::json;

std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Only ASCII letters are folded, so "Noto Sans" matches "noto sans" but accented letters must
// match exactly.
bool same_family_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An empty string stands for both a missing value and a failed lookup.
std::string string_of(FcPattern* p, const char* object, int n = 0) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, object, n, &s) != FcResultMatch || !s) return {};
  return reinterpret_cast<const char*>(s);
}

// The English name when the font has one, else its first.
std::string family_of(FcPattern* p) {
  // The loop stops at the first index with no family name, pairing each name with the language at
  // the same index.
  std::string first = string_of(p, FC_FAMILY, 0);
  for (int n = 0;; ++n) {
    const std::string name = string_of(p, FC_FAMILY, n);
    if (name.empty()) break;
    const std::string lang = string_of(p, FC_FAMILYLANG, n);
    // Accepts "en" and regional tags like "en-GB"; rfind at 0 is a prefix test.
    if (lang == "en" || lang.rfind("en-", 0) == 0) return name;
  }
  return first;
}

// The face's own weight class, for faces fontconfig describes by a range (variable fonts).
double os2_weight(const std::string& file, std::uint32_t index) {
  // Every failure falls back to 400, so a face is never dropped for lacking a readable OS/2 table;
  // the value is the 16-bit field at offset 4, used only within 1..1000.
  const auto font = SfntFile::open(file, index);
  if (!font) return 400;
  const auto os2 = font->table(tag("OS/2"), 6);
  if (!os2 || os2->size() < 6) return 400;
  const double w = be16(*os2, 4);
  return w >= 1 && w <= 1000 ? w : 400;
}

std::vector<SystemFamily> enumerate() {
  std::vector<SystemFamily> families;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) throw FontError("The system fonts could not be read.");
  // An empty pattern matches every installed font; the object set limits each result to the
  // properties read below.
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_FILE, FC_INDEX,
                                          FC_POSTSCRIPT_NAME, FC_FONTFORMAT, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  std::map<std::string, std::size_t> by_name;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    const std::string format = string_of(p, FC_FONTFORMAT);
    if (format != "TrueType" && format != "CFF") continue;
    int index = 0;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    // The upper bits number a variable font's named instances: those are not faces here.
    if (index < 0 || (index >> 16) != 0) continue;
    SystemFace face;
    face.file = string_of(p, FC_FILE);
    face.index = static_cast<std::uint32_t>(index);
    face.postscript_name = string_of(p, FC_POSTSCRIPT_NAME);
    const std::string family = family_of(p);
    if (face.file.empty() || family.empty()) continue;

    FcValue value;
    // A fixed weight is converted from fontconfig's scale to OpenType's 1..1000; a range has
    // neither type, so the face's OS/2 value is read from disk.
    if (FcPatternGet(p, FC_WEIGHT, 0, &value) == FcResultMatch &&
        (value.type == FcTypeDouble || value.type == FcTypeInteger)) {
      face.traits.weight = FcWeightToOpenTypeDouble(value.type == FcTypeDouble ? value.u.d : value.u.i);
    } else {
      face.traits.weight = os2_weight(face.file, face.index);
    }
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    face.traits.slant = slant == FC_SLANT_ITALIC ? Slant::Italic : slant == FC_SLANT_OBLIQUE ? Slant::Oblique : Slant::Normal;
    int width = FC_WIDTH_NORMAL;
    if (FcPatternGetInteger(p, FC_WIDTH, 0, &width) == FcResultMatch) face.traits.stretch = width;

    // by_name maps a family name to its slot in families, so families keep first-seen order and a
    // repeated name adds to the existing entry; this grouping is case-sensitive.
    auto [at, added] = by_name.emplace(family, families.size());
    if (added) families.push_back(SystemFamily{family, {}});
    families[at->second].faces.push_back(std::move(face));
  }
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return families;
}

Json byte_array(const std::vector<std::uint8_t>& bytes) {
  Json out = Json::array();
  for (const auto b : bytes) out.push_back(b);
  return out;
}

void check_query(const FaceQuery& query) {
  if (!std::isfinite(query.weight) || query.weight < 1 || query.weight > 1000) {
    throw FontError("The font weight must be a number from 1 to 1000.");
  }
}

std::int64_t file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

}  // namespace

std::shared_ptr<const std::vector<SystemFamily>> FontService::collection() {
  // The lock also covers the slow first enumeration, so concurrent first callers wait; if
  // enumerate throws, collection_ stays null and the next call tries again.
  std::lock_guard lock(mutex_);
  if (!collection_) collection_ = std::make_shared<const std::vector<SystemFamily>>(enumerate());
  return collection_;
}

Json FontService::family_names() {
  Json out = Json::array();
  for (const auto& f : *collection()) out.push_back(f.name);
  return out;
}

Json FontService::metadata() {
  Json out = Json::array();
  for (const auto& family : *collection()) {
    for (const auto& face : family.faces) {
      // Opens every face's file in turn; faces that fail to open or lack a 20-byte head table are
      // left out instead of failing the call.
      const auto font = SfntFile::open(face.file, face.index);
      if (!font) continue;
      const auto head = font->table(tag("head"), 20);
      if (!head || head->size() < 20) continue;
      const auto os2 = font->table(tag("OS/2"), 100);
      std::vector<std::uint8_t> fvar;
      // The length comes from the table directory, so fvar tables over 64 KiB are sent empty
      // without being read.
      if (const auto length = font->table_length(tag("fvar")); length && *length <= 65536) {
        if (auto t = font->table(tag("fvar"))) fvar = std::move(*t);
      }
      // The 20-byte head read guarantees offset 18 is present.
      out.push_back(Json{{"family", family.name},
                         {"os2", byte_array(os2.value_or(std::vector<std::uint8_t>{}))},
                         {"fvar", byte_array(fvar)},
                         {"upem", be16(*head, 18)}});
    }
  }
  return out;
}

std::optional<SystemFace> FontService::choose(const FaceQuery& query) {
  check_query(query);
  const auto families = collection();
  for (const auto& family : *families) {
    // The first matching family wins; one with no faces is passed over, so match_face never gets
    // an empty list.
    if (!same_family_name(family.name, query.family) || family.faces.empty()) continue;
    std::vector<FaceTraits> traits;
    for (const auto& f : family.faces) traits.push_back(f.traits);
    // traits is built in face order, so match_face's index addresses family.faces directly.
    return family.faces[match_face(traits, query.weight, query.italic)];
  }
  return std::nullopt;
}

Json FontService::face(const FaceQuery& query) {
  const auto face = choose(query);
  if (!face) return nullptr;
  const std::int64_t size = file_size(face->file);
  if (size < 0) throw FontError("The font file of \u201c" + query.family + "\u201d could not be read.");
  return Json{{"postscriptName", face->postscript_name},
              {"index", face->index},
              {"weight", face->traits.weight},
              {"italic", face->traits.slant != Slant::Normal},
              {"byteLength", size}};
}

bridge::Bytes FontService::face_bytes(const FaceQuery& query) {
  const auto face = choose(query);
  if (!face) throw FontError("There is no font family named \u201c" + query.family + "\u201d.");
  const std::string unreadable = "The font file of \u201c" + query.family + "\u201d could not be read.";
  // O_NONBLOCK keeps open from hanging on a FIFO, which the regular-file check then refuses.
  const int fd = ::open(face->file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FontError(unreadable);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw FontError(unreadable);
  }
  if (st.st_size > kMaxFontFileBytes) {
    ::close(fd);
    throw FontError("The font file of \u201c" + query.family + "\u201d is too large to use.");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  // A read of 0 or an error other than EINTR ends the loop early; the length check below turns
  // that into the unreadable error.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Catches a file that ended early while being read, or that does not begin with an sfnt or
  // collection signature.
  if (done != bytes.size() || !sfnt_signature(bytes.data(), bytes.size())) throw FontError(unreadable);
  return bridge::Bytes::take(std::move(bytes));
}

}  // namespace zarv::fonts
