// What the host is configured with at build time: product identity, the one window, the
// origins the page and the command channel live on, the page's content-security policy and
// the web-view flags the host adds to the environment before any web view exists.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarv::app {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // relative to the asset origin
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; names the per-user data folder
  std::string description;
  std::string entry;  // entry page of the embedded bundle
  std::vector<WindowConfig> windows;
};

const AppConfig& app_config();

// The entry labelled "main", if the configuration has one.
std::optional<WindowConfig> main_window(const AppConfig& config);

// The page is served from the asset origin; commands go to the command origin.
inline constexpr std::string_view kAssetScheme = "zarv";
inline constexpr std::string_view kAssetOrigin = "zarv://app";
inline constexpr std::string_view kCommandScheme = "ipc";
inline constexpr std::string_view kCommandOrigin = "ipc://localhost";

std::string content_security_policy();

// The per-user folders, by the XDG rules: $XDG_DATA_HOME (else ~/.local/share) and
// $XDG_CACHE_HOME (else ~/.cache), each followed by the application identifier.
std::filesystem::path user_data_dir();
std::filesystem::path user_cache_dir();

inline constexpr const char* kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view kHostBrowserFlags =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-gpu-compositing";

// The variable's new value from its current one (absent, unreadable or blank counts as empty).
std::string merge_browser_arguments(std::optional<std::string_view> current);

// What the merged arguments ask of this machine's web view.
struct WebViewFlags {
  bool gpu_compositing = true;
};
WebViewFlags web_view_flags(std::string_view arguments);

// The page's process runs in WebKit's sandbox unless this variable says "0", "off", "no" or
// "false" (for debugging a web process, which the sandbox hides from debuggers).
inline constexpr const char* kWebSandboxVariable = "ZARV_WEB_SANDBOX";
bool web_sandbox_wanted(std::optional<std::string_view> value);

}  // namespace zarv::app
