// Start-up configuration: the browser-argument merge, what the merged flags ask of the web
// view, the window entry, the content-security policy and the per-user folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "app/config.h"

namespace zarv::app {
namespace {

// Holds the host flags as a std::string, so cases can build expected values with +, as in "--a --b
// " + kFlags.
const std::string kFlags(kHostBrowserFlags);

// Each case pairs a current value with the expected merge. An unset, empty, all-white-space or
// non-UTF-8 value yields the host flags alone. Otherwise the trimmed value comes first, then one
// space, then the host flags, so "  --lang=de  " becomes "--lang=de " followed by kFlags.
TEST(BrowserArguments, MergeKeepsTheUsersValueTrimmedBeforeTheHostFlags) {
  const struct {
    const char* what;
    std::optional<std::string_view> current;
    std::string expected;
  } cases[] = {
      {"unset", std::nullopt, kFlags},
      {"empty", "", kFlags},
      {"only white space", " \t\n ", kFlags},
      {"one option with spaces", "  --lang=de  ", "--lang=de " + kFlags},
      {"two options", "--a --b", "--a --b " + kFlags},
      {"unreadable (not UTF-8)", "--x=\xff\xfe", kFlags},
  };
  for (const auto& c : cases) {
    // All cases share one EXPECT_EQ, so the trace names the failing case.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(merge_browser_arguments(c.current), c.expected);
  }
}

// The flag counts only as a whole token. A tab separates it from "--x", and
// "--disable-gpu-compositing-later" merely shares its prefix. With no user value, the merged host
// flags alone must already switch compositing off, while an empty string leaves it on.
TEST(BrowserArguments, GpuCompositingFlagTurnsHardwareAccelerationOff) {
  EXPECT_FALSE(web_view_flags(merge_browser_arguments(std::nullopt)).gpu_compositing);
  EXPECT_FALSE(web_view_flags("--x\t--disable-gpu-compositing").gpu_compositing);
  EXPECT_TRUE(web_view_flags("--disable-gpu-compositing-later --y").gpu_compositing);
  EXPECT_TRUE(web_view_flags("").gpu_compositing);
}

TEST(AppConfig, WebSandboxIsOnUnlessTheVariableTurnsItOff) {
  // An unset, empty or any other value keeps the sandbox on. Only "0", "off", "no" and "false"
  // turn it off, and "OFF" shows that letter case is ignored there.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, true}, {"", true}, {"1", true}, {"on", true},
      {"0", false}, {"off", false}, {"OFF", false}, {"no", false}, {"false", false},
  };
  // std::optional has no stream operator, so value_or gives failures a printable label.
  for (const auto& [value, wanted] : cases) EXPECT_EQ(web_sandbox_wanted(value), wanted) << value.value_or("(unset)");
}

TEST(AppConfig, MainWindowAndIdentity) {
  // app_config hands back a shared reference. The test copies it at the later step so it can clear
  // windows without touching what other tests see.
  const AppConfig& config = app_config();
  EXPECT_EQ(config.product_name, "Zarv");
  EXPECT_EQ(config.version, "0.7.15");
  EXPECT_EQ(config.entry, "index.html");
  // In this config the window's title equals product_name and its url equals entry.
  const auto window = main_window(config);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, "Zarv");
  EXPECT_EQ(window->url, "index.html");
  EXPECT_EQ(std::make_pair(window->width, window->height), std::make_pair(1280, 820));
  EXPECT_EQ(std::make_pair(window->min_width, window->min_height), std::make_pair(900, 640));

  AppConfig without = config;
  // With no window entries, main_window reports no value rather than failing.
  without.windows.clear();
  EXPECT_FALSE(main_window(without).has_value());
}

TEST(AppConfig, ContentSecurityPolicyAdmitsOnlyTheAppAndItsCommandChannel) {
  // The policy is compared as one exact string: directives are separated by "; " with no trailing
  // separator, so any change of order or spacing fails here.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self' ipc: ipc://localhost; script-src 'self' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
            "media-src 'self' data: blob:; connect-src 'self' ipc: ipc://localhost; worker-src 'self' blob:; "
            "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

TEST(AppConfig, PerUserFoldersFollowTheXdgRules) {
  // getenv's pointer may be invalidated by a later setenv, so the value is copied into a string
  // before HOME is changed for the whole process.
  const char* saved_home = std::getenv("HOME");
  const std::string home = saved_home ? saved_home : "";
  setenv("HOME", "/home/u", 1);
  // An unset XDG_DATA_HOME falls back to HOME plus "/.local/share". An absolute value is used as
  // given, and a relative one is ignored as if unset; the app folder name is appended in every
  // case.
  const struct {
    const char* data_home;  // nullptr: unset
    const char* expected;
  } cases[] = {
      {nullptr, "/home/u/.local/share/app.zarv.desktop"},
      {"/srv/data", "/srv/data/app.zarv.desktop"},
      {"relative/ignored", "/home/u/.local/share/app.zarv.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_home ? c.data_home : "unset");
    if (c.data_home) {
      setenv("XDG_DATA_HOME", c.data_home, 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(user_data_dir().string(), c.expected);
  }
  // Removes the variable and puts HOME back to the saved text, so later tests in this process see
  // these values.
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace zarv::app
