#pragma once
// Which Zarv this is, and which library releases the engine was built against, so a
// report from the CLI or the editor names exactly what produced a file or a render.
#include <string>

namespace zarv {

// The product version, e.g. "0.7.15".
const char* version();

// "zlib 1.2.13, HarfBuzz 6.0.0, double-conversion": the libraries as they run, which may
// differ between the native build and engine.wasm only if a build went wrong.
std::string library_versions();

}  // namespace zarv
