/*
 * Decides whether WebKit's bubblewrap sandbox can run here by checking two things in order: that
 * both helper programs are on PATH, and that a throwaway bwrap run with the same kinds of
 * namespaces exits successfully. The first failing step ends the check with a reason meant for the
 * log.
 */
#include "shell/web_sandbox.h"

#include <glib.h>

#include <memory>

namespace zarv::shell {
namespace {

// Lets unique_ptr release strings and buffers that GLib allocated with g_free.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

// Keeps only the text before the first newline, so a long stderr becomes one log line; a null text
// gives "".
std::string first_line(const gchar* text) {
  std::string line = text ? text : "";
  const auto end = line.find('\n');
  return end == std::string::npos ? line : line.substr(0, end);
}

}  // namespace

SandboxCheck check_web_sandbox() {
  for (const char* tool : {"bwrap", "xdg-dbus-proxy"}) {
    // The temporary frees the found path at once; only whether it was found matters.
    if (!GString_(g_find_program_in_path(tool))) return {false, std::string(tool) + " is not installed"};
  }
  // The namespaces the web process gets; a machine without user namespaces (or a container
  // that forbids them) fails here, the same way it would fail for WebKit.
  const gchar* argv[] = {"bwrap",        "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
                         "--unshare-uts", "--unshare-net",     "--ro-bind",     "/",
                         "/",            "--proc",            "/proc",         "--dev",
                         "/dev",         "--die-with-parent", "true",          nullptr};
  gchar* err_text = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                    nullptr, nullptr, &err_text, &status, &error);
  // Takes ownership of the captured stderr on every path below, including when the spawn failed
  // and left it null.
  GString_ err(err_text);
  if (!ran) {
    std::string reason = std::string("bwrap did not start: ") + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return {false, reason};
  }
  // A nonzero exit or a death by signal both count as failure.
  if (!g_spawn_check_wait_status(status, nullptr)) {
    const std::string said = first_line(err.get());
    return {false, "bwrap cannot make the sandbox here" + (said.empty() ? std::string() : ": " + said)};
  }
  return {true, {}};
}

}  // namespace zarv::shell
