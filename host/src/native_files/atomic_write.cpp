/*
 * Replaces a file by writing a swap file beside it and renaming it over the target, so readers see
 * either the old file or the whole new one. The swap name joins a shortened target name with a
 * random version-4 UUID, and the target's permission bits carry over unless a mode is forced. Any
 * failure after the swap file exists removes it and raises the errno through fail_errno.
 */
#include "native_files/atomic_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "native_files/errors.h"
#include "native_files/fd.h"
#include "native_files/paths.h"

namespace zarv::native_files {
namespace {

// The usual byte limit for one path component; swap names stay within it.
constexpr std::size_t kNameMax = 255;
constexpr std::string_view kSwapSuffix = ".zarv-swap";

// Cuts at a character boundary so the shortened name stays UTF-8.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  // If the byte at max is a continuation byte, end moves back to the lead byte: "aé" (61 C3 A9)
  // with max 2 gives "a".
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return s.substr(0, end);
}

// Returns 0 or the errno of the failed write; short writes continue where they stopped.
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string random_uuid() {
  std::uint8_t b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    // getrandom can return fewer bytes than asked or be interrupted, hence the loop.
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  // Sets the version nibble to 4 and the variant bits to 10, as RFC 4122 gives for random UUIDs.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string swap_name(std::string_view target_name, std::string_view id) {
  // Two bytes go to the leading '.' and the '.' before the id; with a 36-character UUID and the
  // 10-byte suffix, 207 are left for the name.
  const std::size_t room = kNameMax - 2 - id.size() - kSwapSuffix.size();
  std::string name = ".";
  name.append(utf8_prefix(target_name, room)).append(".").append(id).append(kSwapSuffix);
  return name;
}

void atomic_write(const std::string& path, std::string_view bytes, std::optional<mode_t> forced_mode) {
  struct stat st;
  std::optional<mode_t> keep_mode = forced_mode;
  // lstat does not follow a symlink at path, so a link is neither a directory nor a regular file
  // here: the rename replaces the link and its target's mode is not copied.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fail_wrong_kind();
    if (!keep_mode && S_ISREG(st.st_mode)) keep_mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    fail_errno(errno);
  }
  const std::string_view name = last_name(path);
  if (name.empty()) fail_not_found();
  const std::string folder = parent_of(path);

  // Creating the swap file in the target's directory keeps renameat within one filesystem.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) fail_errno(errno);

  const std::string swap = swap_name(name, random_uuid());
  // A file that will carry chosen bits starts private, so nobody reads it in between.
  Fd file(::openat(dir.get(), swap.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   keep_mode ? 0600 : 0666));
  // O_EXCL and O_NOFOLLOW make creation fail rather than reuse or follow anything already at that
  // name.
  if (file.get() < 0) fail_errno(errno);

  int error = 0;
  // fchmod sets the exact kept mode, unaffected by the umask.
  if (keep_mode && ::fchmod(file.get(), *keep_mode) != 0) error = errno;
  if (!error) error = write_all(file.get(), bytes);
  // The bytes reach the disk before the rename, so a crash cannot leave the name on an incomplete
  // file.
  if (!error && ::fsync(file.get()) != 0) error = errno;
  if (!error) error = file.close_checked();
  if (!error && ::renameat(dir.get(), swap.c_str(), dir.get(), std::string(name).c_str()) != 0) error = errno;
  // The descriptor is closed before the swap file is removed, and the first errno seen is the one
  // raised.
  if (error) {
    file.reset();
    ::unlinkat(dir.get(), swap.c_str(), 0);
    fail_errno(error);
  }
  // The rename itself must survive a power cut, not only the bytes.
  ::fsync(dir.get());
}

}  // namespace zarv::native_files
