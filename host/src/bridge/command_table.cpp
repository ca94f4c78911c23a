/*
 * Holds the fixed host command table and checks each call against its entry before a handler runs.
 * host_command_specs builds the table on first use and returns that same static vector afterwards.
 * check_call uses has_type for argument objects and header_ok for raw bodies. It turns a mismatch
 * into an error record: raw-body commands answer with errors stored in their own entry, and JSON
 * commands answer with a plain_error that names the command and the key.
 */
#include "bridge/command_table.h"

#include <cmath>

#include "bridge/text.h"

namespace zarv::bridge {
namespace {

// Short aliases that keep each row of build_table on a single line.
constexpr auto S = ArgType::String;
constexpr auto N = ArgType::Number;
constexpr auto I = ArgType::Integer;
constexpr auto B = ArgType::Bool;
constexpr auto O = ArgType::Object;
constexpr auto Bg = Execution::Background;
constexpr auto In = Execution::Inline;

// Only the listed keys are checked; extra keys in a call's object are never looked at and pass
// through to the handler.
CommandSpec json_command(std::string name, Family family, Execution execution,
                         std::vector<ArgSpec> args = {}) {
  CommandSpec entry;
  entry.name = std::move(name);
  entry.family = family;
  entry.execution = execution;
  entry.args = std::move(args);
  return entry;
}

// Raw-body commands have no ArgSpecs; the header rule is their only check beyond the call being
// raw.
CommandSpec raw_command(std::string name, Family family, Execution execution, std::string header,
                        HeaderRule rule, Json not_raw, Json bad_header) {
  CommandSpec entry = json_command(std::move(name), family, execution);
  entry.raw_body = true;
  entry.header = std::move(header);
  entry.header_rule = rule;
  entry.not_raw_error = std::move(not_raw);
  entry.bad_header_error = std::move(bad_header);
  return entry;
}

std::vector<CommandSpec> build_table() {
  using F = Family;
  // Shared argument lists reused by several rows, e.g. face by both system_font_face commands.
  const std::vector<ArgSpec> face{{"family", S}, {"weight", N}, {"italic", B}};
  const std::vector<ArgSpec> path{{"path", S}};
  const std::vector<ArgSpec> options{{"options", O}};
  // ai_cache_put answers this same record both for a non-raw call and for a bad header.
  const Json bad_image = command_error("invalid_binary", "The native image reference is invalid.");
  return {
      json_command("list_system_fonts", F::Fonts, In),
      json_command("list_system_font_metadata", F::Fonts, Bg),
      json_command("system_font_face", F::Fonts, Bg, face),
      json_command("system_font_face_bytes", F::Fonts, Bg, face),
      json_command("ai_provider_status", F::Credentials, In, {{"profileId", S}}),
      json_command("ai_store_credential", F::Credentials, In, {{"profileId", S}, {"secret", S}}),
      json_command("ai_delete_credential", F::Credentials, In, {{"profileId", S}}),
      json_command("ai_test_provider", F::Credentials, Bg, {{"providerId", S}, {"profileId", S}}),
      raw_command("ai_cache_put", F::AiJobs, In, "x-zarv-mime-type", HeaderRule::ImageMimeType,
                  bad_image, bad_image),
      json_command("ai_cache_read", F::AiJobs, In, {{"reference", O}}),
      json_command("ai_cache_delete", F::AiJobs, In, {{"reference", O}}),
      json_command("ai_submit_job", F::AiJobs, Bg, {{"request", O}}),
      json_command("ai_poll_job", F::AiJobs, In, {{"jobId", S}}),
      json_command("ai_cancel_job", F::AiJobs, In, {{"jobId", S}}),
      json_command("fetch_update_manifest", F::Updates, Bg, {{"url", S}}),
      json_command("download_update", F::Updates, Bg, {{"url", S}, {"sha256", S}, {"bytes", I}}),
      json_command("install_update", F::Updates, In, path),
      json_command("update_install_kind", F::Updates, In),
      json_command("open_web_link", F::Updates, In, {{"url", S}}),
      json_command("exit_application", F::Application, In),
      json_command("native_pick_open", F::Files, Bg, options),
      json_command("native_pick_save", F::Files, Bg, options),
      json_command("native_pick_folder", F::Files, Bg, options),
      json_command("native_downloads_folder", F::Files, In),
      json_command("native_access", F::Files, In, path),
      json_command("native_stat", F::Files, Bg, path),
      json_command("native_read", F::Files, Bg, path),
      raw_command("native_write", F::Files, Bg, "x-zarv-path", HeaderRule::PercentEncodedPath,
                  native_file_error("TypeError", "Expected the file's bytes"),
                  native_file_error("TypeError", "Missing the file path")),
      json_command("native_list", F::Files, Bg, path),
      json_command("native_make_dir", F::Files, In, path),
      json_command("native_create_file", F::Files, In, path),
      json_command("native_remove", F::Files, Bg, {{"path", S}, {"recursive", B}}),
      json_command("native_same_entry", F::Files, In, {{"a", S}, {"b", S}}),
  };
}

// Integer is the only type with more than one accepted JSON form.
bool has_type(const Json& value, ArgType type) {
  switch (type) {
    case ArgType::String:
      return value.is_string();
    case ArgType::Number:
      return value.is_number();
    case ArgType::Integer: {
      if (value.is_number_integer()) return true;
      if (!value.is_number_float()) return false;
      const double d = value.get<double>();
      // A float counts when it is finite, whole and at most 2^53 - 1 in magnitude, the range where
      // every integer is exact in a double; e.g. 3.0 passes, while 3.5 and 1e300 fail.
      return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740991.0;
    }
    case ArgType::Bool:
      return value.is_boolean();
    case ArgType::Object:
      return value.is_object();
  }
  return false;
}

// With no rule, even an absent header passes; every other rule first requires the header to be
// present.
bool header_ok(HeaderRule rule, const std::optional<std::string>& value) {
  if (rule == HeaderRule::None) return true;
  if (!value) return false;
  switch (rule) {
    case HeaderRule::None:
      return true;
    case HeaderRule::PercentEncodedPath: {
      // Before decoding, only tab and printable ASCII from 0x20 to 0x7e are allowed, so raw
      // non-ASCII or control bytes are refused; the value must then percent-decode to valid UTF-8.
      for (const unsigned char c : *value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
      }
      const auto decoded = percent_decode_utf8(*value);
      return decoded.has_value();
    }
    case HeaderRule::ImageMimeType:
      // An exact, case-sensitive match against three types, so "image/PNG" or a value with
      // parameters fails.
      return *value == "image/png" || *value == "image/jpeg" || *value == "image/webp";
  }
  return false;
}

}  // namespace

// A function-local static, so the table is built once even if several threads call this first.
const std::vector<CommandSpec>& host_command_specs() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "a string";
    case ArgType::Number:
      return "a number";
    case ArgType::Integer:
      return "an integer";
    case ArgType::Bool:
      return "true or false";
    case ArgType::Object:
      return "an object";
  }
  return "";
}

// Checks run in a fixed order and the first failure is returned: the raw/JSON kind first, then
// each declared argument in table order, with a missing key reported before a wrong type. For
// example, download_update without "url" and with "bytes" as a string reports the missing url.
std::optional<Json> check_call(const CommandSpec& entry, const Call& call) {
  if (entry.raw_body) {
    if (!call.raw) return entry.not_raw_error;
    if (!header_ok(entry.header_rule, call.header(entry.header))) return entry.bad_header_error;
    return std::nullopt;
  }
  // A JSON command given raw bytes is refused here before its arguments are examined.
  if (call.raw) return plain_error(entry.name + ": expected an argument object, not raw bytes");
  if (!call.args.is_object()) return plain_error(entry.name + ": the arguments must be a JSON object");
  for (const auto& arg : entry.args) {
    const auto found = call.args.find(arg.key);
    if (found == call.args.end()) {
      return plain_error(entry.name + ": missing the argument \"" + arg.key + "\"");
    }
    if (!has_type(*found, arg.type)) {
      return plain_error(entry.name + ": the argument \"" + arg.key + "\" must be " +
                         std::string(arg_type_name(arg.type)));
    }
  }
  return std::nullopt;
}

}  // namespace zarv::bridge
