/*
 * Applies the link and navigation rules as plain string checks: a scheme parse, an allow-list of
 * schemes for external links, and prefix matches against the app's origin for navigation and
 * command calls. Nothing here decodes or resolves a URL; each check works on the text as received.
 */
#include "links/rules.h"

#include <cctype>

namespace zarv::links {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":", lower-cased.
std::optional<std::string> scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

}  // namespace

std::optional<std::string> external_link_refusal(std::string_view url) {
  for (const unsigned char c : url) {
    // Spaces and controls have no place in a finished URL and are how argument and header
    // smuggling usually starts; the page sends URLs it has already serialised.
    if (c <= 0x20 || c == 0x7f) return "That link isn't a valid address.";
  }
  const auto scheme = scheme_of(url);
  if (!scheme) return "That link isn't a valid address.";
  if (*scheme == "http" || *scheme == "https") {
    const std::string_view rest = url.substr(scheme->size() + 1);
    if (!starts_with(rest, "//")) return "That link has no host.";
    // The authority runs from after "//" to the first '/', '?' or '#', or to the end; substr
    // clamps the npos length.
    const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    const auto at = authority.rfind('@');
    const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host.empty() || host.front() == ':') return "That link has no host.";
    return std::nullopt;
  }
  if (*scheme == "mailto" || *scheme == "tel") {
    // A bare "mailto:" or "tel:" has nothing after the colon.
    if (url.size() == scheme->size() + 1) return "That link isn't a valid address.";
    return std::nullopt;
  }
  // Any other scheme, file or javascript included, is refused by name.
  return "Links of type \u201c" + *scheme + ":\u201d aren't opened outside Zarv.";
}

bool navigation_allowed(std::string_view uri, std::string_view app_origin) {
  const auto after = [&](std::string_view prefix) {
    if (!starts_with(uri, prefix)) return false;
    // "zarv://app" must not admit "zarv://app.evil/".
    const std::string_view rest = uri.substr(prefix.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
  };
  if (after(app_origin)) return true;
  // Passes only a blob URL whose inner origin is the app's, such as "blob:" + origin + "/id".
  if (starts_with(uri, "blob:") && after(std::string("blob:") + std::string(app_origin))) return true;
  return uri == "about:blank" || uri == "about:srcdoc";
}

bool command_caller_allowed(const char* origin_header, std::string_view uri, std::string_view app_origin,
                            std::string_view command_origin) {
  // The Origin header must equal app_origin exactly; a null header means no Origin and is refused.
  if (!origin_header || app_origin != origin_header) return false;
  // A '/' must follow command_origin directly, so a longer host sharing the prefix does not match.
  return starts_with(uri, command_origin) && uri.size() > command_origin.size() && uri[command_origin.size()] == '/';
}

}  // namespace zarv::links
