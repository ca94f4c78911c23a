// Path operations take geometry from any document and any operation record from zarv-cli: any
// JSON must give a result or a refusal, never a crash, and a refused operation no commands.
// The input is an operation record, then a newline, then the document's nodes map.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "vector/boolean.h"
#include "vector/operations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\n');
  if (split == std::string_view::npos) return 0;
  const auto request = zarv::parse_json(text.substr(0, split));
  const auto nodes = zarv::parse_json(text.substr(split + 1));
  if (!request.ok || !nodes.ok || !nodes.value.is_object()) return 0;
  std::vector<zarv::Value> children;
  std::vector<zarv::vector::Geometry> geometries;
  for (const auto& [id, node] : nodes.value.fields()) {
    children.emplace_back(id);
    geometries.push_back(zarv::vector::read_geometry(node["geometry"]));
  }
  const zarv::Value doc = zarv::Value::object(
      {{"nodes", nodes.value},
       {"surfaces", zarv::Value::array({zarv::Value::object({{"id", "s"}, {"children", zarv::Value::array(children)}})})}});
  int n = 0;
  const auto o = zarv::vector::run_operation(doc, request.value, [&n](std::string_view p) { return std::string(p) + "#" + std::to_string(n++); });
  if (!o.ok && !o.command.is_null()) __builtin_trap();
  // The engine entry itself, on every op, with the raw geometries.
  for (auto op : {zarv::vector::BooleanOp::Union, zarv::vector::BooleanOp::Subtract, zarv::vector::BooleanOp::Intersect,
                  zarv::vector::BooleanOp::Exclude})
    (void)zarv::vector::combine(op, geometries, {});
  return 0;
}
