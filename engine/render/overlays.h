#pragma once
// The stage's editing overlays as the editor hands them over: one JSON record
//   {selection?: [id], hover?: id | null, band?: {x0,y0,x1,y1} | null,
//    guides?: [{x0,y0,x1,y1}], label?: {text, x, y} | null,
//    preview?: {surfaceId, node: {...}} | null}
// in world coordinates. A missing field or null means none; anything else of the wrong type
// refuses the whole record, so a caller's mistake never half-replaces what the stage shows.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "render/scene.h"

namespace zarv::render {

struct StageOverlays {
  std::vector<std::string> selection;
  Overlays overlays;
};

Result<StageOverlays> parse_stage_overlays(std::string_view json);

}  // namespace zarv::render
