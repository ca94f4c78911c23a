#include "io/version_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace zarv::io {
namespace {

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// One pass over compact JSON. Every key is seen with the record it belongs to, so rules
// about "a direct member of this record" or "two members of the same effect" are answered
// without building anything.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  int run() {
    value(0);
    return version_;
  }

 private:
  struct Record {
    std::string_view key;  // the key this record is the value of (empty at the top)
    size_t start = 0;
    bool nested = false;   // holds another object or array
    std::string_view type;
    size_t type_at = 0;
    std::string_view kind;
    bool bevel_style = false;     // a bevel whose style or direction needs the newer reader
    size_t bevel_style_at = 0;
    bool non_normal_blend = false;
    size_t blend_at = 0;
  };

  void raise(int v) { version_ = std::max(version_, v); }

  void skip_string() {
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != '"') pos_ += s_[pos_] == '\\' ? 2 : 1;
    ++pos_;
  }

  std::string_view read_string() {
    const size_t start = pos_ + 1;
    skip_string();
    return s_.substr(start, std::min(pos_, s_.size()) - 1 - start);
  }

  // The raw text of a scalar (number, true, false, null) at pos_.
  // Always moves on by at least one character, so text that is not well-formed JSON (the
  // envelope can be handed any text) still ends the scan.
  std::string_view read_scalar() {
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != ',' && s_[pos_] != '}' && s_[pos_] != ']') ++pos_;
    if (pos_ == start) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  void value(int depth) {
    if (pos_ >= s_.size()) return;
    const char c = s_[pos_];
    if (c == '{') {
      object({}, depth);
    } else if (c == '[') {
      array(depth);
    } else if (c == '"') {
      skip_string();
    } else {
      read_scalar();
    }
  }

  void array(int depth) {
    ++pos_;  // [
    if (depth > kMaxDepth) return skip_to_end();
    while (pos_ < s_.size() && s_[pos_] != ']') {
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '{') {
        object({}, depth + 1);
      } else {
        value(depth + 1);
      }
    }
    ++pos_;
  }

  void object(std::string_view key_of_record, int depth) {
    Record r;
    r.key = key_of_record;
    r.start = pos_;
    ++pos_;  // {
    if (depth > kMaxDepth) return skip_to_end();
    bool first = true;
    while (pos_ < s_.size() && s_[pos_] != '}') {
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      const size_t key_at = pos_;
      const std::string_view key = read_string();
      ++pos_;  // :
      member(r, key, key_at, first, depth);
      first = false;
    }
    ++pos_;  // }
    finish(r);
  }

  void member(Record& r, std::string_view key, size_t key_at, bool first, int depth) {
    if (pos_ >= s_.size()) return;
    const char c = s_[pos_];
    // Direct members of the records the table names.
    if ((r.key == "light" || r.key == "sun") && (key == "color" || key == "softness")) raise(10);
    if (r.key == "light" && key == "altitude") raise(10);
    if (r.key == "deep" && first && key == "depth") raise(7);
    constexpr std::string_view kCastShadow = "{\"cast\":true";
    if (r.key == "perspective" && key == "shadow" && s_.substr(pos_, kCastShadow.size()) == kCastShadow) raise(9);

    if (c == '"') {
      const std::string_view v = read_string();
      string_member(r, key, v, key_at);
    } else if (c == '{') {
      r.nested = true;
      if (key == "turn3d" || key == "cornerSmoothing") raise(10);
      if (key == "firstBaseline") raise(10);
      if (key == "solidCombine") raise(9);
      object(key, depth + 1);
    } else if (c == '[') {
      if (key == "cornerSmoothing") raise(10);
      if (key == "frameFills" || key == "frameStrokes") raise(10);
      if (key == "geometryEffects" && pos_ + 1 < s_.size() && s_[pos_ + 1] != ']') raise(8);
      array(depth + 1);
    } else {
      const std::string_view v = read_scalar();
      scalar_member(r, key, v, key_at);
    }
  }

  void string_member(Record& r, std::string_view key, std::string_view v, size_t at) {
    if (key == "type") {
      r.type = v;
      r.type_at = at;
      if (v == "colorLookup" || v == "hueSaturation") raise(12);
      if (one_of(v, {"colorToAlpha", "tiltShiftBlur", "irisBlur", "fieldBlur", "matchColors", "backgroundBlur",
                     "patternOverlay"}))
        raise(10);
    } else if (key == "kind") {
      r.kind = v;
      if (one_of(v, {"primitive", "inflate", "mesh"})) raise(9);
    } else if (key == "strokeMode" && v == "solid") {
      raise(10);
    } else if (key == "highlightBlend" || key == "shadowBlend") {
      raise(10);
    } else if ((key == "style" && one_of(v, {"outer", "emboss", "pillow", "stroke"})) ||
               (key == "direction" && v == "down")) {
      r.bevel_style = true;
      r.bevel_style_at = at;
    } else if (key == "blendMode" && v != "normal") {
      r.non_normal_blend = true;
      r.blend_at = at;
    } else if (key == "cornerSmoothing") {
      raise(10);  // anything but 0, null or a negative number
    }
  }

  void scalar_member(const Record& r, std::string_view key, std::string_view v, size_t key_at) {
    if (v == "true" && one_of(key, {"nonprinting", "overprintFill", "overprintStroke", "blackOverprints", "clipToBelow"}))
      raise(10);
    if (key == "cornerSmoothing") {
      const bool zero_null_or_negative =
          v == "null" || (!v.empty() && (v[0] == '-' || (v[0] >= '0' && v[0] <= '9' && number(v) == 0)));
      if (!zero_null_or_negative) raise(10);
    }
    const double lines = number(v);
    if (key == "dropCapLines" && lines >= 1 && lines <= 9 && std::floor(lines) == lines) raise(10);
    // A mesh paint: "type":"mesh" directly followed by "rows" and a digit.
    constexpr std::string_view kMeshType = "\"type\":\"mesh\",";
    if (key == "rows" && r.type == "mesh" && !v.empty() && v[0] >= '0' && v[0] <= '9' && key_at >= kMeshType.size() &&
        s_.substr(key_at - kMeshType.size(), kMeshType.size()) == kMeshType)
      raise(6);
  }

  static double number(std::string_view v) {
    if (v.empty() || !((v[0] >= '0' && v[0] <= '9') || v[0] == '-')) return NAN;
    return std::strtod(std::string(v).c_str(), nullptr);
  }

  void finish(const Record& r) {
    constexpr size_t kWindow = 2000;
    // The member must follow the effect's type within the window.
    auto near = [](size_t type_at, size_t member_at) { return member_at > type_at && member_at - type_at <= kWindow; };
    if (r.type == "bevelEmboss" && r.bevel_style && near(r.type_at, r.bevel_style_at)) raise(10);
    if (one_of(r.type, {"innerGlow", "innerShadow", "colorOverlay", "satin", "strokeStyle"}) && r.non_normal_blend &&
        near(r.type_at, r.blend_at))
      raise(10);
    if (r.key == "field" && !r.nested && (r.kind == "variable" || r.kind == "bookInfo")) raise(11);
  }

  void skip_to_end() { pos_ = s_.size(); }

  static constexpr int kMaxDepth = 1024;
  std::string_view s_;
  size_t pos_ = 0;
  int version_ = kOldestWrittenVersion;
};

}  // namespace

int written_version(std::string_view document_text) { return Scanner(document_text).run(); }

}  // namespace zarv::io
