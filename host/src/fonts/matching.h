// Choosing one face of a family for a requested weight and style, by the font-matching rules
// of CSS: width first (normal wanted), then style, then the nearest weight in the direction
// the rules give. A family with at least one face always answers one.
#pragma once
#include <cstddef>
#include <vector>

namespace zarv::fonts {

enum class Slant { Normal, Italic, Oblique };

struct FaceTraits {
  double weight = 400;   // 1-1000
  Slant slant = Slant::Normal;
  double stretch = 100;  // per cent of normal width
};

// The index of the chosen face; `faces` must not be empty. Among equals, the first wins.
std::size_t match_face(const std::vector<FaceTraits>& faces, double weight, bool italic);

}  // namespace zarv::fonts
