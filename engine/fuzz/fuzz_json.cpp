// Documents are read by simdjson, with a careful byte-by-byte reader for what it cannot read
// as JSON.parse does. Both must agree on every text: the same refusal with the same message,
// or the same values down to the sign of zero and the order of keys.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/json.h"

namespace {

bool identical(const zarv::Value& a, const zarv::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case zarv::Value::Type::Null: return true;
    case zarv::Value::Type::Bool: return a.as_bool() == b.as_bool();
    case zarv::Value::Type::Number: {
      const double x = a.as_number(), y = b.as_number();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case zarv::Value::Type::String: return a.as_string() == b.as_string();
    case zarv::Value::Type::Array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!identical(a.at(i), b.at(i))) return false;
      return true;
    }
    case zarv::Value::Type::Object: {
      if (a.size() != b.size()) return false;
      auto i = a.fields().begin();
      for (const auto& [key, value] : b.fields()) {
        if (i->first != key || !identical(i->second, value)) return false;
        ++i;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fast = zarv::parse_json(text);
  const auto careful = zarv::parse_json_careful(text);
  if (fast.ok != careful.ok) std::abort();
  if (!fast.ok && fast.error != careful.error) std::abort();
  if (fast.ok && !identical(fast.value, careful.value)) std::abort();
  return 0;
}
