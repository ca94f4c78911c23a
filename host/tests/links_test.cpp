// Which links leave for the system's handler, and where the web view may navigate.
#include <gtest/gtest.h>

#include "links/rules.h"

namespace zarv::links {
namespace {

TEST(ExternalLinks, OnlyWebMailAndPhoneAddressesLeave) {
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://zarv.app/help", true},
      {"HTTP://example.com", true},
      {"http://user@example.com:8080/x?y#z", true},
      {"mailto:someone@example.com?subject=Hi", true},
      {"tel:+4930123456", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"zarv://app/index.html", false},
      {"ipc://localhost/exit_application", false},
      {"ftp://example.com", false},
      {"smb://server/share", false},
      {"https:example.com", false},
      {"https://", false},
      {"https://:80/", false},
      {"mailto:", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--help", false},
      {"-https://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto refusal = external_link_refusal(c.url);
    // An empty optional means the link opens; otherwise it holds the message shown, which value_or
    // prints on failure.
    EXPECT_EQ(!refusal.has_value(), c.opened) << refusal.value_or("");
  }
  // The message names the scheme with its colon, in curly quotes.
  EXPECT_EQ(external_link_refusal("file:///x").value(), "Links of type \u201cfile:\u201d aren't opened outside Zarv.");
}

TEST(Navigation, StaysOnTheAppOrigin) {
  const struct {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"zarv://app/index.html", true},
      {"zarv://app/", true},
      {"zarv://app", true},
      {"zarv://app?x", true},
      {"zarv://app.evil/index.html", false},
      {"zarv://application/", false},
      {"blob:zarv://app/5c1f", true},
      {"blob:https://example.com/5c1f", false},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"about:config", false},
      {"https://example.com/", false},
      {"http://127.0.0.1:8080/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<script>1</script>", false},
      {"ipc://localhost/exit_application", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(navigation_allowed(c.uri, "zarv://app"), c.allowed);
  }
}

TEST(CommandCallers, OnlyTheAppsOwnPageReachesTheCommandHost) {
  const struct {
    const char* origin;
    const char* uri;
    bool allowed;
  } cases[] = {
      {"zarv://app", "ipc://localhost/native_read", true},
      {nullptr, "ipc://localhost/native_read", false},
      {"null", "ipc://localhost/native_read", false},
      {"https://example.com", "ipc://localhost/native_read", false},
      {"zarv://app.evil", "ipc://localhost/native_read", false},
      {"zarv://ap", "ipc://localhost/native_read", false},
      {"zarv://app", "ipc://localhost.evil/native_read", false},
      {"zarv://app", "ipc://other/native_read", false},
      {"zarv://app", "ipc://localhost", false},
  };
  for (const auto& c : cases) {
    // origin can be nullptr, which std::string can't be built from, hence the substitute text.
    SCOPED_TRACE(std::string(c.origin ? c.origin : "(none)") + " " + c.uri);
    EXPECT_EQ(command_caller_allowed(c.origin, c.uri, "zarv://app", "ipc://localhost"), c.allowed);
  }
}

}  // namespace
}  // namespace zarv::links
