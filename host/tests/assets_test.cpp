// The embedded bundle: packing and reading back, media types, and what the asset scheme
// answers (body, type, policy header, 404).
#include <gtest/gtest.h>

#include "assets/bundle.h"
#include "assets/serve.h"

namespace zarv::assets {
namespace {

// Copies the characters of a string view into a byte vector, so text can be packed and compared
// with what `inflate` returns.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Returns the value of the first header whose name equals `name` exactly. A missing header yields
// "<absent>", so a failed check shows the header was missing rather than empty.
std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<absent>";
}

// Each case checks the media type from `mime_type` and the header value from `content_type`. The
// ".MJS" case expects extension matching to ignore case. Only text-like types get ";
// charset=utf-8". "dir.d/file" expects a dot in a directory name not to count as an extension.
TEST(AssetTypes, ByExtensionWithCharsetForText) {
  const struct {
    const char* path;
    const char* mime;
    const char* content_type;
  } cases[] = {
      {"index.html", "text/html", "text/html; charset=utf-8"},
      {"app.js", "text/javascript", "text/javascript; charset=utf-8"},
      {"worker.MJS", "text/javascript", "text/javascript; charset=utf-8"},
      {"app.css", "text/css", "text/css; charset=utf-8"},
      {"engine.wasm", "application/wasm", "application/wasm"},
      {"data/x.json", "application/json", "application/json; charset=utf-8"},
      {"icons/sprite.svg", "image/svg+xml", "image/svg+xml; charset=utf-8"},
      {"fonts/DejaVuSans.ttf", "font/ttf", "font/ttf"},
      {"fonts/a.woff2", "font/woff2", "font/woff2"},
      {"img/a.png", "image/png", "image/png"},
      {"img/a.jpeg", "image/jpeg", "image/jpeg"},
      {"profiles/sRGB.icc", "application/vnd.iccprofile", "application/vnd.iccprofile"},
      {"models/seg.onnx", "application/octet-stream", "application/octet-stream"},
      {"no-extension", "application/octet-stream", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // Labels any failure inside this iteration with the path being checked.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mime_type(c.path), c.mime);
    EXPECT_EQ(content_type(mime_type(c.path)), c.content_type);
  }
}

class PackedBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    // (i * 31) % 251 repeats every 251 bytes, so this 300000-byte file compresses well. The later
    // stored_size check depends on that.
    std::vector<std::uint8_t> big(300000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 31) % 251);
    // The set covers a path with a space, served later as "%20", and a zero-length file, so empty
    // entries must survive packing and serving.
    files_ = {{"index.html", bytes_of("<!doctype html><title>Zarv</title>")},
              {"engine.wasm", big},
              {"fonts/a b.ttf", bytes_of("font")},
              {"empty.txt", {}}};
    packed_ = pack_bundle(files_, 5);
    std::string error;
    auto parsed = AssetBundle::parse(packed_.data(), packed_.size(), &error);
    // If parsing fails, the ASSERT stops the test and prints the error from `parse`.
    ASSERT_TRUE(parsed.has_value()) << error;
    bundle_ = std::move(*parsed);
  }
  std::vector<PackInput> files_;
  std::vector<std::uint8_t> packed_;
  AssetBundle bundle_;
};

// `inflate` must return each input exactly. The wasm's stored size must be under 30000, at least
// tenfold smaller than its 300000 bytes. `find` answers nullptr for a path that was never packed.
TEST_F(PackedBundle, EveryFileComesBackByteForByteAndCompressed) {
  ASSERT_EQ(bundle_.entries().size(), files_.size());
  for (const auto& f : files_) {
    SCOPED_TRACE(f.path);
    const AssetEntry* entry = bundle_.find(f.path);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(AssetBundle::inflate(*entry), f.bytes);
  }
  EXPECT_LT(bundle_.find("engine.wasm")->stored_size, 300000u / 10);
  EXPECT_EQ(bundle_.find("missing.js"), nullptr);
}

// `serve_asset` is given "index.html" as the answer for "/" and the policy string to send. Every
// response, 404 included, must carry that Content-Security-Policy and "nosniff".
TEST_F(PackedBundle, ServedWithTypePolicyAndNotFound) {
  const std::string csp = "default-src 'self'";
  const struct {
    const char* path;
    int status;
    const char* content_type;
    std::string body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<!doctype html><title>Zarv</title>"},
      {"/index.html", 200, "text/html; charset=utf-8", "<!doctype html><title>Zarv</title>"},
      {"/fonts/a%20b.ttf", 200, "font/ttf", "font"},
      {"/empty.txt", 200, "text/plain; charset=utf-8", ""},
      {"/nothing.js", 404, "text/plain; charset=utf-8", "Not found\n"},
      {"/%ZZ", 404, "text/plain; charset=utf-8", "Not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const AssetResponse r = serve_asset(bundle_, c.path, "index.html", csp);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(header(r, "Content-Type"), c.content_type);
    EXPECT_EQ(header(r, "Content-Security-Policy"), csp);
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(std::string(r.body.view()), c.body);
  }
  // The body size is the full 300000 bytes, so the served body is the inflated file, not the
  // stored compressed form.
  const AssetResponse wasm = serve_asset(bundle_, "/engine.wasm", "index.html", csp);
  EXPECT_EQ(header(wasm, "Content-Type"), "application/wasm");
  EXPECT_EQ(wasm.body.size, 300000u);
}

TEST_F(PackedBundle, DamageIsFoundNotServed) {
  std::string error;
  // Cut inside the index, a wrong marker, an entry pointing past the end.
  EXPECT_FALSE(AssetBundle::parse(packed_.data(), 20, &error).has_value());
  auto wrong = packed_;
  wrong[0] = 'X';
  EXPECT_FALSE(AssetBundle::parse(wrong.data(), wrong.size(), &error).has_value());
  EXPECT_FALSE(AssetBundle::parse(packed_.data(), packed_.size() - 10, &error).has_value());

  // A corrupted compressed stream is answered 500, never served half-decoded.
  auto corrupt = packed_;
  // Only the compressed payload is damaged below, so the index still parses.
  auto parsed = AssetBundle::parse(corrupt.data(), corrupt.size(), &error);
  ASSERT_TRUE(parsed.has_value());
  const AssetEntry* entry = parsed->find("engine.wasm");
  auto* stored = const_cast<std::uint8_t*>(entry->stored);
  // XORs every seventh stored byte of the wasm entry with 0x5a through its `stored` pointer.
  // Serving it must then answer 500.
  for (std::size_t i = 0; i < entry->stored_size; i += 7) stored[i] ^= 0x5a;
  EXPECT_EQ(serve_asset(*parsed, "/engine.wasm", "index.html", "x").status, 500);
}

}  // namespace
}  // namespace zarv::assets
