// The script the host installs in its page: the global that tells the page it runs inside
// the host and carries its invoke function, and the external-link click interception.
#pragma once
#include <string>
#include <string_view>

namespace zarv::shell {

std::string page_bridge_script(std::string_view command_origin, std::string_view version,
                               std::string_view close_event);

}  // namespace zarv::shell
