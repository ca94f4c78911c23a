// Whether WebKit's sandbox can hold the page's process on this machine. WebKit starts the
// web process under bubblewrap and filters its D-Bus through xdg-dbus-proxy; when either is
// missing or bubblewrap cannot make its namespaces, the process dies at start and the window
// stays blank, so the host asks first and runs without the sandbox instead.
#pragma once
#include <string>

namespace zarv::shell {

struct SandboxCheck {
  bool usable = false;
  std::string reason;  // why not, in words for the log
};

SandboxCheck check_web_sandbox();

}  // namespace zarv::shell
