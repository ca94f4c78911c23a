// How an embedded file is answered on the asset scheme: its type, the content-security
// policy that confines the page, and a plain 404 for anything not in the bundle.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/bundle.h"
#include "bridge/bytes.h"

namespace zarv::assets {

// The media type by file extension (case-insensitive); unknown kinds are plain bytes.
std::string_view mime_type(std::string_view path);
// The Content-Type header value: text kinds carry their charset.
std::string content_type(std::string_view mime);

struct AssetResponse {
  int status = 200;
  std::string mime;
  bridge::Bytes body;
  std::vector<std::pair<std::string, std::string>> headers;  // includes Content-Type
};

// `uri_path` is the path part of the request ("/", "/app.js", "/fonts/a%20b.ttf").
AssetResponse serve_asset(const AssetBundle& bundle, std::string_view uri_path, std::string_view entry,
                          std::string_view csp);

}  // namespace zarv::assets
