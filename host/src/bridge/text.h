// Text checks shared by the bridge and the start-up code.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zarv::bridge {

bool valid_utf8(std::string_view text);

// "a%2Fb" -> "a/b". Fails on a malformed escape or a result that is not UTF-8.
std::optional<std::string> percent_decode_utf8(std::string_view text);

}  // namespace zarv::bridge
