// Project files, recovery copies and workspace records come from disk and from storage the
// user cannot vouch for. Any bytes must load or be refused without a crash, a hang or an
// unbounded allocation; a file that loads must save to text that loads back and saves to
// the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "io/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto file = zarv::io::parse_project(text)) {
    const std::string saved = zarv::io::serialise_project(file->doc, file->id_counter, 0);
    const auto again = zarv::io::parse_project(saved);
    if (!again) std::abort();
    if (zarv::io::serialise_project(again->doc, again->id_counter, 0) != saved) std::abort();
  } else {
    (void)zarv::io::open_error_message(text);
  }
  (void)zarv::io::parse_workspace(text);
  return 0;
}
