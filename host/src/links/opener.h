// Hands a URL to the system's default handler for its kind, after the scheme rule.
#pragma once
#include <optional>
#include <string>

namespace zarv::links {

// Nothing on success; otherwise a sentence saying why the link was not opened.
std::optional<std::string> open_external_link(const std::string& url);

}  // namespace zarv::links
