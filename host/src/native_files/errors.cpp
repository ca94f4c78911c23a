/*
 * Throws FileError values that pair a DOM exception name with a message for the user. fail_errno
 * turns an errno into the matching name, using the system's own text where no fixed message fits.
 */
#include "native_files/errors.h"

#include <cerrno>
#include <cstring>

namespace zarv::native_files {

void fail(std::string_view name, std::string_view message) { throw FileError(std::string(name), std::string(message)); }
void fail_not_a_path() { fail("TypeError", messages::kNotAPath); }
void fail_bad_name() { fail("TypeError", messages::kBadName); }
void fail_not_allowed() { fail("NotAllowedError", messages::kNotAllowed); }
void fail_not_found() { fail("NotFoundError", messages::kNotFound); }
void fail_wrong_kind() { fail("TypeMismatchError", messages::kWrongKind); }

std::string system_text(int error) {
  char buffer[256];
  // The GNU form answers a pointer that may or may not be the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  // A null answer falls back to "Unknown error " followed by the number.
  return text ? std::string(text) : "Unknown error " + std::to_string(error);
}

void fail_errno(int error) {
  // No case needs a break, because every fail helper is [[noreturn]] and throws. EACCES, EPERM and
  // EROFS, for example, all give NoModificationAllowedError with the refusal prefix before the
  // system text.
  switch (error) {
    case ENOENT:
      fail_not_found();
    case ENOTDIR:
    case EISDIR:
      fail_wrong_kind();
    case EACCES:
    case EPERM:
    case EROFS:
      fail("NoModificationAllowedError", std::string(messages::kRefusedPrefix) + system_text(error));
    case EEXIST:
      fail("InvalidModificationError", system_text(error));
    case ENOTEMPTY:
      fail("InvalidModificationError", messages::kNotEmpty);
    default:
      fail("UnknownError", system_text(error));
  }
}

}  // namespace zarv::native_files
