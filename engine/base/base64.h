#pragma once
// Base64 (RFC 4648, standard alphabet with padding), as data URLs and embedded fonts use it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarv {

std::string base64_encode(std::span<const uint8_t> bytes);
// ASCII whitespace is skipped, padding is optional; any other stray character refuses.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace zarv
