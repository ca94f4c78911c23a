// Raw bodies cross the bridge without copies: a view on bytes plus whatever keeps them alive
// (a GBytes from the web view, a vector from a handler).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zarv::bridge {

struct Bytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const void> owner;

  static Bytes take(std::vector<std::uint8_t> bytes) {
    auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return Bytes{held->data(), held->size(), held};
  }
  static Bytes copy(std::string_view text) {
    return take(std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  std::string_view view() const { return {reinterpret_cast<const char*>(data), size}; }
};

}  // namespace zarv::bridge
