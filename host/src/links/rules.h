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

// Whether a request on the command scheme may run: it must come from the app's own page
// (its Origin header, absent for anything that is not a page's fetch) and address the
// command host. WebKit runs the scheme handler even when CORS will hide the answer, so this
// is the only gate.
bool command_caller_allowed(const char* origin_header, std::string_view uri, std::string_view app_origin,
                            std::string_view command_origin);

}  // namespace zarv::links
