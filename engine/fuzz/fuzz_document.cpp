// Project files come from anywhere. Parsing, normalising and writing any bytes must never
// crash, and what normalising writes must read back to the same text (a save of a repaired
// document is stable). The tree checks must terminate on any damaged tree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "document/fingerprint.h"
#include "document/normalise.h"
#include "document/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = zarv::parse_json(text);
  if (!parsed.ok) return 0;
  const zarv::Value doc = zarv::document::normalise_document(parsed.value);
  const std::string once = zarv::to_json(doc);
  const auto again = zarv::parse_json(once);
  if (!again.ok || zarv::to_json(again.value) != once) std::abort();
  if (zarv::to_json(zarv::document::normalise_document(again.value)) != once) std::abort();
  (void)zarv::document::check_tree(doc);
  for (const auto& c : doc["components"].items()) (void)zarv::document::content_fingerprint(doc, c["id"].as_string());
  return 0;
}
