/*
 * Answers asset-scheme requests from the bundle. serve_asset percent-decodes the path, strips
 * leading slashes, maps an empty path to the entry page, then looks the file up and inflates it.
 * mime_type picks a type from the extension through a fixed table, and content_type adds a UTF-8
 * charset to textual kinds. Every response, whether success or error, carries the same header set,
 * including the caller's content-security policy.
 */
#include "assets/serve.h"

#include <cctype>

#include "bridge/text.h"

namespace zarv::assets {
namespace {

struct Kind {
  std::string_view extension;
  std::string_view mime;
};

// Types the page's loaders are strict about: module scripts need a JavaScript type and
// streaming WebAssembly compilation needs application/wasm.
constexpr Kind kKinds[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"wasm", "application/wasm"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"icc", "application/vnd.iccprofile"},
    {"icm", "application/vnd.iccprofile"},
    {"onnx", "application/octet-stream"},
};

// Each byte is cast to unsigned char before tolower, because a negative char is not a valid
// argument.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// A dot before the last slash belongs to a directory, so "v1.2/readme" is plain bytes, while
// "app.JS" lowers to "js" and gives text/javascript; a trailing dot gives an empty extension that
// matches nothing.
std::string_view mime_type(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string ext = lower(path.substr(dot + 1));
  for (const auto& kind : kKinds) {
    if (kind.extension == ext) return kind.mime;
  }
  return "application/octet-stream";
}

std::string content_type(std::string_view mime) {
  // rfind at position 0 is a starts-with test, so every text/ type plus JSON and SVG gets the
  // charset.
  const bool text = mime.rfind("text/", 0) == 0 || mime == "application/json" || mime == "image/svg+xml";
  return text ? std::string(mime) + "; charset=utf-8" : std::string(mime);
}

AssetResponse serve_asset(const AssetBundle& bundle, std::string_view uri_path, std::string_view entry,
                          std::string_view csp) {
  AssetResponse response;
  // A path that does not decode names nothing; it must not fall through to the entry page.
  const auto decoded = bridge::percent_decode_utf8(uri_path);
  std::string path = decoded.value_or("");
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  // Only a path that decoded to nothing, such as "/" or "///", becomes the entry page.
  if (decoded && path.empty()) path = std::string(entry);

  // An empty path, from a failed decode or an empty entry name, skips the lookup and ends as 404.
  const AssetEntry* found = path.empty() ? nullptr : bundle.find(path);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (found) bytes = AssetBundle::inflate(*found);
  if (bytes) {
    response.status = 200;
    response.mime = std::string(mime_type(path));
    response.body = bridge::Bytes::take(std::move(*bytes));
  } else {
    // A file that is present but will not inflate is a 500; a missing one is a 404.
    response.status = found ? 500 : 404;
    response.mime = "text/plain";
    response.body = bridge::Bytes::copy(found ? "Damaged\n" : "Not found\n");
  }
  // The same headers go on every status, and Content-Type follows response.mime, so errors are
  // sent as text/plain with a charset.
  response.headers = {
      {"Content-Type", content_type(response.mime)},
      {"Content-Security-Policy", std::string(csp)},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-cache"},
  };
  return response;
}

}  // namespace zarv::assets
