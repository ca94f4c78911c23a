// Where the web view may go and what may leave it. The page stays on its own origin; links
// the user opens outside go to the system's handler only for web, mail and phone addresses.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zarv::links {

// Nothing when `url` may be handed to the system's handler; otherwise the reason.
std::optional<std::string> external_link_refusal(std::string_view url);

// Whether the web view may load `uri` in a frame: the app's own origin, about: pages and its
// own blob: URLs. Everything else (other sites, file:, data:, the command channel) is refused.
bool navigation_allowed(std::string_view uri, std::string_view app_origin);

}  // namespace zarv::links
