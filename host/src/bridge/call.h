// One command call and its one answer, as the bridge sees them whatever the transport.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bytes.h"

namespace zarv::bridge {

using Json = nlohmann::json;

struct Call {
  std::string command;
  // A call carries either an argument object (JSON) or raw bytes with request headers.
  bool raw = false;
  Json args = Json::object();
  Bytes body;
  // Header names are stored lower-cased; values as received.
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> header(std::string_view lower_name) const;
};

struct Answer {
  enum class Kind { Value, Raw, Rejection };
  Kind kind = Kind::Value;
  Json value;   // the result (Value) or the error record (Rejection)
  Bytes bytes;  // Raw only

  static Answer ok(Json v) { return {Kind::Value, std::move(v), {}}; }
  static Answer raw_bytes(Bytes b) { return {Kind::Raw, nullptr, std::move(b)}; }
  static Answer reject(Json error) { return {Kind::Rejection, std::move(error), {}}; }
  bool rejected() const { return kind == Kind::Rejection; }
};

}  // namespace zarv::bridge
