// Clipboard text and side files come from any program or page. Every reader must refuse
// or accept any bytes without crashing, and what a reader accepts must survive being
// written and read again: a pasted forest copies again unchanged, an accepted library,
// action set, style set, brand kit or brush file exports to a file its reader accepts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "document/ids.h"
#include "io/interchange.h"
#include "io/side_formats.h"

using zarv::Value;
using namespace zarv::io;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto parsed = zarv::parse_json(text);
  if (parsed.ok) {
    const auto back = zarv::parse_json(to_json_indented(parsed.value));
    require(back.ok && zarv::to_json(back.value) == zarv::to_json(parsed.value));
  }

  const IoResult pasted = parse_interchange(text);
  if (pasted.ok) {
    const std::string once = zarv::to_json(pasted.value);
    const IoResult again = parse_interchange(write_interchange(pasted.value, "t"));
    require(again.ok && zarv::to_json(again.value) == once);
    require(import_library_file(write_library_file("L", "t", pasted.value)).ok);
  }

  const IoResult library = import_library_file(text);
  if (library.ok) {
    const IoResult again = import_library_file(write_library_file(library.value["name"].as_string(),
                                                                  library.value["createdAt"].as_string(),
                                                                  library.value["forest"], library.value["requiredFonts"]));
    require(again.ok && zarv::to_json(again.value) == zarv::to_json(library.value));
  }

  zarv::document::IdGenerator ids;
  const IoResult actions = import_actions_file(text, Value::empty_array(), ids);
  if (actions.ok) {
    const std::string file = write_actions_file(actions.value);
    require(import_actions_file(file, Value::empty_array(), ids).ok);
  }

  const IoResult styles = import_styles_file(text, ids);
  if (styles.ok) {
    const Value& s = styles.value;
    require(import_styles_file(write_styles_file(s["character"], s["paragraph"], s["object"]), ids).ok);
  }

  const IoResult kit = import_brand_kit_file(text);
  if (kit.ok) require(import_brand_kit_file(write_brand_kit_file(kit.value)).ok);

  const IoResult brushes = import_brush_file(text);
  if (brushes.ok) {
    const IoResult again = import_brush_file(write_brush_file(brushes.value));
    require(again.ok && zarv::to_json(again.value) == zarv::to_json(brushes.value));
  }
  return 0;
}
