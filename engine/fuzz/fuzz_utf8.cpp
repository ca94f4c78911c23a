// Text from files and the clipboard reaches the engine as arbitrary bytes. Conversion must
// never crash, and must be stable: repaired text converts back to itself, and well-formed
// text survives unchanged. JSON string output must stay well-formed UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string units = zarv::utf8_to_utf16(bytes);
  const std::string repaired = zarv::utf16_to_utf8(units);
  if (zarv::utf8_to_utf16(repaired) != units) std::abort();
  if (units.find(u'\uFFFD') == std::u16string::npos && repaired != bytes) std::abort();
  std::string json;
  zarv::append_json_string(json, bytes);
  if (zarv::utf16_to_utf8(zarv::utf8_to_utf16(json)) != json) std::abort();
  return 0;
}
