/*
 * Builds the JSON error values in their three shapes, picks the shape for a handler's unexpected
 * failure by command family, and looks up a header of a call.
 */
#include "bridge/errors.h"

namespace zarv::bridge {

Json native_file_error(std::string_view name, std::string_view message) {
  return Json{{"name", std::string(name)}, {"message", std::string(message)}};
}

Json command_error(std::string_view code, std::string_view message) {
  return Json{{"code", std::string(code)}, {"message", std::string(message)}};
}

Json plain_error(std::string_view message) { return Json(std::string(message)); }

// Files give {name: "UnknownError", message}; Credentials and AiJobs give {code: "internal_error",
// message}; the other families leave the switch and get a bare string.
Json unexpected_failure(Family family, std::string_view detail) {
  switch (family) {
    case Family::Files:
      return native_file_error("UnknownError", detail);
    case Family::Credentials:
    case Family::AiJobs:
      return command_error("internal_error", detail);
    case Family::Fonts:
    case Family::Updates:
    case Family::Application:
      break;
  }
  return plain_error(detail);
}

// The comparison is exact and case-sensitive, so callers pass the name already lower-cased; the
// first matching header wins, and no match gives nullopt.
std::optional<std::string> Call::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

}  // namespace zarv::bridge
