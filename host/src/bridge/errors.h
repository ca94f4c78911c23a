// The three shapes a rejected call carries to the page. Which shape a command uses is fixed
// by its family, so the page can tell a file error ({name, message}) from a provider error
// ({code, message}) from a plain sentence.
#pragma once
#include <string>
#include <string_view>

#include "bridge/call.h"

namespace zarv::bridge {

enum class Family {
  Files,        // NativeFileError {name, message}
  Credentials,  // CommandError {code, message}
  AiJobs,       // CommandError {code, message}
  Fonts,        // plain string
  Updates,      // plain string (updates and web links)
  Application,  // plain string (exit_application never fails, but a shape is still needed)
};

Json native_file_error(std::string_view name, std::string_view message);
Json command_error(std::string_view code, std::string_view message);
Json plain_error(std::string_view message);

// A failure inside a handler (an exception, a lost task) in the family's own shape.
Json unexpected_failure(Family family, std::string_view detail);

}  // namespace zarv::bridge
