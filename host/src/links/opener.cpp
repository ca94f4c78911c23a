#include "links/opener.h"

#include <gio/gio.h>

#include "links/rules.h"

namespace zarv::links {

std::optional<std::string> open_external_link(const std::string& url) {
  if (auto refusal = external_link_refusal(url)) return refusal;
  // GIO starts the handler from its desktop entry with an argument vector, never through a
  // shell, so nothing in the URL is interpreted on the way.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = "The link couldn't be opened: ";
    message += error ? error->message : "no handler";
    g_clear_error(&error);
    return message;
  }
  return std::nullopt;
}

}  // namespace zarv::links
