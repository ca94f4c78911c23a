// What a failing file command answers: a DOM exception name and a message for the user. The
// service throws these internally; the command layer turns them into the error record.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace zarv::native_files {

class FileError : public std::runtime_error {
 public:
  FileError(std::string name, std::string message)
      : std::runtime_error(message), name_(std::move(name)), message_(std::move(message)) {}
  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }

 private:
  std::string name_;
  std::string message_;
};

namespace messages {
inline constexpr std::string_view kNotAPath = "Not a file path";
inline constexpr std::string_view kBadName = "Not a valid file name";
inline constexpr std::string_view kNotAllowed = "Zarv can only use files and folders you chose";
inline constexpr std::string_view kWholeDrive = "Choose a folder, not a whole drive";
inline constexpr std::string_view kNotFound = "The file or folder was not found";
inline constexpr std::string_view kWrongKind = "That is a folder, not a file (or the other way round)";
inline constexpr std::string_view kTooLarge = "The file is too large to open";
inline constexpr std::string_view kNotEmpty = "The folder isn't empty";
inline constexpr std::string_view kRefusedPrefix = "The system refused access: ";
}  // namespace messages

[[noreturn]] void fail(std::string_view name, std::string_view message);
[[noreturn]] void fail_not_a_path();
[[noreturn]] void fail_bad_name();
[[noreturn]] void fail_not_allowed();
[[noreturn]] void fail_not_found();
[[noreturn]] void fail_wrong_kind();

// An operating-system failure by its errno: missing entries, wrong kinds, refusals, existing
// targets and the rest each in their own name.
[[noreturn]] void fail_errno(int error);

std::string system_text(int error);

}  // namespace zarv::native_files
