// The fonts installed on this machine, through fontconfig: family names, the tables the font
// menu classifies faces by, and the file of the face that CSS matching picks for a request.
// Only sfnt fonts (TrueType and CFF-flavoured OpenType) are offered; a face of a collection is
// known by its index, and the named instances of a variable font are not faces of their own.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bytes.h"
#include "fonts/matching.h"

namespace zarv::fonts {

inline constexpr std::int64_t kMaxFontFileBytes = std::int64_t{32} << 20;

class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FaceQuery {
  std::string family;
  double weight = 400;
  bool italic = false;
};

struct SystemFace {
  std::string file;
  std::uint32_t index = 0;
  std::string postscript_name;
  FaceTraits traits;
};

struct SystemFamily {
  std::string name;
  std::vector<SystemFace> faces;
};

class FontService {
 public:
  FontService() = default;

  nlohmann::json family_names();
  nlohmann::json metadata();
  // The face description, or null when no family has that name.
  nlohmann::json face(const FaceQuery& query);
  bridge::Bytes face_bytes(const FaceQuery& query);

  // The collection, read from fontconfig once and kept.
  std::shared_ptr<const std::vector<SystemFamily>> collection();

 private:
  std::optional<SystemFace> choose(const FaceQuery& query);

  std::mutex mutex_;
  std::shared_ptr<const std::vector<SystemFamily>> collection_;
};

}  // namespace zarv::fonts
