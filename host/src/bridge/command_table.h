// The fixed table of host commands: each name with the arguments the bridge checks before a
// handler runs, the family that decides its error shape, and where it runs. Handlers are
// bound elsewhere (app/commands), so the checks stay testable without a window.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/call.h"
#include "bridge/errors.h"

namespace zarv::bridge {

enum class ArgType { String, Number, Integer, Bool, Object };

// Inline commands are bookkeeping and answer on the thread that received the call; the
// others wait on disks, dialogs or the network and must never hold up the window's thread.
enum class Execution { Inline, Background };

// The one request header of a raw-body command, and the rule its value must meet.
enum class HeaderRule { None, PercentEncodedPath, ImageMimeType };

struct ArgSpec {
  std::string key;
  ArgType type;
};

struct CommandSpec {
  std::string name;
  Family family;
  std::vector<ArgSpec> args;
  Execution execution = Execution::Inline;
  bool raw_body = false;
  std::string header;  // raw-body commands only
  HeaderRule header_rule = HeaderRule::None;
  Json not_raw_error;     // answer when a raw-body command gets an argument object
  Json bad_header_error;  // answer when its header is missing or unusable
};

// The 33 commands the page may call.
const std::vector<CommandSpec>& host_command_specs();

// A rejection when the call cannot reach the handler (missing key, wrong type, JSON where raw
// bytes belong, unusable header); nothing otherwise. No side effect either way.
std::optional<Json> check_call(const CommandSpec& entry, const Call& call);

std::string_view arg_type_name(ArgType type);

}  // namespace zarv::bridge
