// The desktop web-view shell as the host uses it: one window with a web view, an asset
// scheme, a command channel, a close request that asks the page first, host-to-page calls
// and the event loop. The WebKitGTK implementation lives behind this so another platform's
// web view can take its place.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assets/serve.h"
#include "bridge/call.h"
#include "bridge/dispatcher.h"

namespace zarv::shell {

struct ShellOptions {
  std::string program_name;      // process and window-class name
  std::string application_name;  // shown by the desktop
  std::string version;
  std::filesystem::path web_data_dir;   // local storage, indexed database; kept across runs
  std::filesystem::path web_cache_dir;
  std::string asset_scheme;    // e.g. "zarv"
  std::string asset_origin;    // e.g. "zarv://app"
  std::string command_scheme;  // e.g. "ipc"
  std::string command_origin;  // e.g. "ipc://localhost"
  bool gpu_compositing = false;
  bool developer_extras = false;
  bool console_to_stdout = false;  // test runs read the page's console
  // The page's process in WebKit's sandbox: it sees WebKit's own data and cache folders and
  // nothing else of the user's; files reach it through the command channel only.
  bool web_sandbox = false;
};

struct WindowSpec {
  std::string title;
  std::string url;  // absolute, on the asset origin
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The name of the event the page receives when the user asks to close the window. A page
// that calls preventDefault() keeps the window open and ends the application itself.
inline constexpr std::string_view kCloseRequestedEvent = "zarv-close-requested";

using AssetLoader = std::function<assets::AssetResponse(std::string_view uri_path)>;
using CommandHandler = std::function<void(bridge::Call, bridge::ReplyFn)>;
using LinkOpener = std::function<std::optional<std::string>(const std::string& url)>;
using PageResult = std::function<void(bool ok, std::string json_or_message)>;

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void set_asset_loader(AssetLoader loader) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  // The external-link opener: the page's operation and its link-click interception.
  virtual void set_link_opener(LinkOpener opener) = 0;
  // A script run at document start in the top frame of every page, after the host's own.
  virtual void add_page_script(std::string source) = 0;

  virtual void open_window(const WindowSpec& entry) = 0;
  virtual void on_page_loaded(std::function<void()> listener) = 0;

  // Runs the event loop until exit() and answers the code it was given.
  virtual int run() = 0;
  // Ends the loop with `code` once the current answer has gone out; later calls do nothing.
  virtual void exit(int code) = 0;

  // Runs `fn` on the thread that owns the window; usable from any thread.
  virtual bridge::Poster poster() = 0;

  // Host-to-page: runs an async function body in the page and hands back its JSON result.
  virtual void run_in_page(std::string function_body, PageResult done) = 0;
};

// Needs a display; nothing, and the reason, when the toolkit cannot start.
std::unique_ptr<Shell> create_webkit_shell(const ShellOptions& options, std::string* error);

}  // namespace zarv::shell
