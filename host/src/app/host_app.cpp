#include "app/host_app.h"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "app/commands.h"
#include "app/config.h"
#include "assets/bundle.h"
#include "links/opener.h"
#include "native_files/gtk_dialogs.h"
#include "shell/web_sandbox.h"

namespace zarv::app {
namespace fs = std::filesystem;

namespace {

// Built once at start-up, read-only afterwards.
struct AppContext {
  const AppConfig* config = nullptr;
  const assets::AssetBundle* assets = nullptr;
  std::string csp;
  std::string problem;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// The asset index is built on a thread of its own with a generous stack, as the embedded
// table grows with the editor.
std::optional<AppContext> build_context_on_large_stack() {
  AppContext context;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* c = static_cast<AppContext*>(p);
        c->config = &app_config();
        c->assets = assets::embedded_bundle(&c->problem);
        c->csp = content_security_policy();
        return nullptr;
      },
      &context);
  pthread_attr_destroy(&attr);
  if (started != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return context;
}

bool ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return true;
}

// Said once on stderr whenever the page runs without its sandbox, and why.
bool decide_web_sandbox() {
  const char* value = std::getenv(kWebSandboxVariable);
  if (!web_sandbox_wanted(value ? std::optional<std::string_view>(value) : std::nullopt)) {
    std::fprintf(stderr, "Zarv: the page runs without its sandbox (%s=%s)\n", kWebSandboxVariable, value);
    return false;
  }
  const shell::SandboxCheck check = shell::check_web_sandbox();
  if (!check.usable) std::fprintf(stderr, "Zarv: the page runs without its sandbox: %s\n", check.reason.c_str());
  return check.usable;
}

}  // namespace

int run_host(const HostExtras& extras) {
  // 1. Web-view flags, before any web view exists.
  const char* current = std::getenv(kBrowserArgumentsVariable);
  const std::string arguments =
      merge_browser_arguments(current ? std::optional<std::string_view>(current) : std::nullopt);
  setenv(kBrowserArgumentsVariable, arguments.c_str(), 1);
  const WebViewFlags flags = web_view_flags(arguments);

  // 2-3. The AI runtime and the update state join here with their services.

  // 4. Application context, then the shell.
  const auto context = build_context_on_large_stack();
  if (!context) return fail("unable to create thread with 8MiB stack");
  if (!context->assets) return fail("the embedded editor assets are damaged: " + context->problem);
  const AppConfig& config = *context->config;

  const fs::path data_dir = user_data_dir();
  const fs::path cache_dir = user_cache_dir();
  if (!ensure_private_dir(data_dir / "webview") || !ensure_private_dir(cache_dir)) {
    return fail("error while running Zarv: cannot create " + data_dir.string());
  }

  shell::ShellOptions options;
  options.program_name = "zarv";
  options.application_name = config.product_name;
  options.version = config.version;
  options.web_data_dir = data_dir / "webview";
  options.web_cache_dir = cache_dir / "webview";
  options.asset_scheme = kAssetScheme;
  options.asset_origin = kAssetOrigin;
  options.command_scheme = kCommandScheme;
  options.command_origin = kCommandOrigin;
  options.gpu_compositing = flags.gpu_compositing;
#ifdef NDEBUG
  options.developer_extras = false;
#else
  options.developer_extras = true;
#endif
  options.console_to_stdout = extras.console_to_stdout;
  options.web_sandbox = decide_web_sandbox();

  std::string problem;
  auto shell = shell::create_webkit_shell(options, &problem);
  if (!shell) return fail("error while running Zarv: " + problem);

  shell->set_link_opener(&links::open_external_link);
  shell->set_asset_loader([assets = context->assets, entry = config.entry, csp = context->csp](std::string_view path) {
    return assets::serve_asset(*assets, path, entry, csp);
  });

  bridge::TaskPool pool(std::max(2u, std::thread::hardware_concurrency()));
  bridge::Dispatcher dispatcher(pool, shell->poster());
  HostServices services;
  services.data_dir = data_dir;
  services.dialogs = native_files::gtk_dialogs(shell->poster());
  services.request_exit = [&shell](int code) { shell->exit(code); };
  register_host_commands(dispatcher, services);
  for (const auto& [entry, handler] : extras.commands) dispatcher.add(entry, handler);
  shell->set_command_handler(
      [&dispatcher](bridge::Call call, bridge::ReplyFn reply) { dispatcher.dispatch(std::move(call), std::move(reply)); });

  // 5. Set-up: the main window from its configuration entry.
  const auto window = main_window(config);
  if (!window) return fail("missing main window config");
  shell->open_window({window->title, std::string(kAssetOrigin) + "/" + window->url, window->width, window->height,
                      window->min_width, window->min_height});
  if (extras.on_shell_ready) extras.on_shell_ready(*shell);

  // 6. The event loop.
  const int code = shell->run();
  // The window goes first so the web view can hand its storage over in good order.
  shell.reset();
  // Work still running in the background is dropped with the process, not waited for.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace zarv::app
