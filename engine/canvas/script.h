#pragma once
// Scene scripts: a JSON list of canvas calls run on a fresh surface. The same scripts drive
// `zarv-cli draw`, the engine's canvas tests and the comparison with a browser's canvas:
//   {"width": W, "height": H, "images": {NAME: {"width", "height", "rgba": base64}},
//    "ops": [["method", args...], ["set", "property", value], ...]}
// Scripts come from outside: every size is checked and every failure is a message.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "canvas/canvas.h"

namespace zarv::canvas {

struct ScriptOptions {
  std::shared_ptr<const Font> font;  // the UI face for text; text draws nothing without it
  int64_t max_pixels = kMaxPixels;   // for the surface and each image
  int64_t max_ops = 100000;
};

// The surface drawn (premultiplied), or a sentence naming the step that failed.
Result<Image> run_script(std::string_view json, const ScriptOptions& options = {});

}  // namespace zarv::canvas
