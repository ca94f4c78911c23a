#include "fonts/matching.h"

#include <cmath>
#include <limits>

namespace zarv::fonts {
namespace {

// Keeps the faces whose value is `best`.
template <class Get>
std::vector<std::size_t> keep(const std::vector<FaceTraits>& faces, const std::vector<std::size_t>& from, Get get,
                              double best) {
  std::vector<std::size_t> out;
  for (const auto i : from) {
    if (get(faces[i]) == best) out.push_back(i);
  }
  return out;
}

// The value nearest `wanted` in one direction (below: the largest value < wanted; above: the
// smallest value > wanted), optionally capped; NaN when there is none.
template <class Get>
double nearest(const std::vector<FaceTraits>& faces, const std::vector<std::size_t>& from, Get get, double wanted,
               bool above, double cap = std::numeric_limits<double>::infinity()) {
  double best = std::numeric_limits<double>::quiet_NaN();
  for (const auto i : from) {
    const double v = get(faces[i]);
    if (above ? !(v > wanted && v <= cap) : !(v < wanted)) continue;
    if (std::isnan(best) || (above ? v < best : v > best)) best = v;
  }
  return best;
}

}  // namespace

std::size_t match_face(const std::vector<FaceTraits>& faces, double weight, bool italic) {
  std::vector<std::size_t> set(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) set[i] = i;

  // Width: normal, else the nearest narrower, else the nearest wider.
  const auto stretch = [](const FaceTraits& f) { return f.stretch; };
  double s = 100;
  if (keep(faces, set, stretch, s).empty()) {
    s = nearest(faces, set, stretch, 100, false);
    if (std::isnan(s)) s = nearest(faces, set, stretch, 100, true);
  }
  set = keep(faces, set, stretch, s);

  // Style: italic falls back to oblique then normal; normal to oblique then italic.
  const Slant order_italic[] = {Slant::Italic, Slant::Oblique, Slant::Normal};
  const Slant order_normal[] = {Slant::Normal, Slant::Oblique, Slant::Italic};
  for (const Slant slant : italic ? order_italic : order_normal) {
    std::vector<std::size_t> with;
    for (const auto i : set) {
      if (faces[i].slant == slant) with.push_back(i);
    }
    if (!with.empty()) {
      set = std::move(with);
      break;
    }
  }

  // Weight: exact; between 400 and 500 upwards to 500, then downwards, then above 500;
  // below 400 downwards then upwards; above 500 upwards then downwards.
  const auto w = [](const FaceTraits& f) { return f.weight; };
  double chosen = weight;
  if (keep(faces, set, w, chosen).empty()) {
    if (weight >= 400 && weight <= 500) {
      chosen = nearest(faces, set, w, weight, true, 500);
      if (std::isnan(chosen)) chosen = nearest(faces, set, w, weight, false);
      if (std::isnan(chosen)) chosen = nearest(faces, set, w, 500, true);
    } else if (weight < 400) {
      chosen = nearest(faces, set, w, weight, false);
      if (std::isnan(chosen)) chosen = nearest(faces, set, w, weight, true);
    } else {
      chosen = nearest(faces, set, w, weight, true);
      if (std::isnan(chosen)) chosen = nearest(faces, set, w, weight, false);
    }
  }
  const auto final_set = keep(faces, set, w, chosen);
  return final_set.empty() ? set.front() : final_set.front();
}

}  // namespace zarv::fonts
