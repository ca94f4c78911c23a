/*
 * Provides the host's fixed settings and reads the environment values it needs at start-up. The
 * configuration is built once on first use and reused. The per-user folders follow the XDG
 * variables, with fallbacks under HOME. The browser-argument string is merged with the host's own
 * flags and then scanned for the flags it implies. The sandbox switch is parsed
 * case-insensitively.
 */
#include "app/config.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "bridge/text.h"

namespace zarv::app {
namespace {

// Checks the six ASCII whitespace characters directly, so the result does not depend on the
// locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // The XDG rules ignore a relative value.
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  // When HOME is unset or empty, /tmp stands in for it.
  return std::filesystem::path(home && home[0] ? home : "/tmp") / fallback;
}

}  // namespace

std::filesystem::path user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share") / app_config().identifier; }
std::filesystem::path user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache") / app_config().identifier; }

const AppConfig& app_config() {
  // The configuration is built on the first call and shared afterwards; the version comes from the
  // build macro ZARV_VERSION.
  static const AppConfig config{
      "Zarv",
      ZARV_VERSION,
      "app.zarv.desktop",
      "Zarv \u2014 one tool for raster, vector, and layout design",
      "index.html",
      {WindowConfig{"main", "Zarv", "index.html", 1280, 820, 900, 640}},
  };
  return config;
}

std::optional<WindowConfig> main_window(const AppConfig& config) {
  for (const auto& w : config.windows) {
    if (w.label == "main") return w;
  }
  return std::nullopt;
}

std::string content_security_policy() {
  // Allows both the command scheme and its origin in default-src and connect-src, so the page can
  // reach the command channel.
  const std::string ipc = std::string(kCommandScheme) + ": " + std::string(kCommandOrigin);
  std::ostringstream csp;
  csp << "default-src 'self' " << ipc << "; "
      << "script-src 'self' 'wasm-unsafe-eval'; "
      << "style-src 'self' 'unsafe-inline'; "
      << "img-src 'self' data: blob:; "
      << "font-src 'self' data:; "
      << "media-src 'self' data: blob:; "
      << "connect-src 'self' " << ipc << "; "
      << "worker-src 'self' blob:; "
      << "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return csp.str();
}

std::string merge_browser_arguments(std::optional<std::string_view> current) {
  // Invalid UTF-8 counts as empty. Otherwise the trimmed value is kept ahead of the host flags, so
  // "  --foo " becomes "--foo " followed by the host flags.
  const std::string_view value = current && bridge::valid_utf8(*current) ? trim(*current) : std::string_view{};
  if (value.empty()) return std::string(kHostBrowserFlags);
  return std::string(value) + " " + std::string(kHostBrowserFlags);
}

WebViewFlags web_view_flags(std::string_view arguments) {
  WebViewFlags flags;
  std::size_t at = 0;
  // Splits the string on whitespace and matches whole tokens only. Because the host flags are
  // always appended, merged arguments always turn GPU compositing off.
  while (at < arguments.size()) {
    while (at < arguments.size() && is_space(arguments[at])) ++at;
    std::size_t end = at;
    while (end < arguments.size() && !is_space(arguments[end])) ++end;
    if (arguments.substr(at, end - at) == "--disable-gpu-compositing") flags.gpu_compositing = false;
    at = end;
  }
  return flags;
}

bool web_sandbox_wanted(std::optional<std::string_view> value) {
  // An unset variable keeps the sandbox. The comparison ignores case, so "OFF" also disables it,
  // while any other value, including an empty one, keeps the sandbox.
  if (!value) return true;
  std::string lower(*value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower != "0" && lower != "off" && lower != "no" && lower != "false";
}

}  // namespace zarv::app
