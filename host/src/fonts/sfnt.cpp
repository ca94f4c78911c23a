/*
 * Opens a font file or collection, reads the requested face's 12-byte header and its table
 * directory, and keeps that directory while the file stays open. Table lookups then search the
 * directory and read bytes with pread at the recorded offset, each read bounds-checked against the
 * size taken at open.
 */
#include "fonts/sfnt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zarv::fonts {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// 0x00010000 and "true" mark TrueType outlines, "OTTO" CFF; a face inside a collection must itself
// start with one of these.
bool font_version(std::uint32_t v) { return v == 0x00010000u || v == tag("OTTO") || v == tag("true"); }

}  // namespace

bool sfnt_signature(const std::uint8_t* bytes, std::size_t size) {
  if (size < 4) return false;
  const std::uint32_t v = be32(bytes);
  return font_version(v) || v == tag("ttcf");
}

// Setting the source's fd to -1 leaves only the new object's destructor to close it.
SfntFile::SfntFile(SfntFile&& other) noexcept
    : fd_(other.fd_), file_size_(other.file_size_), records_(std::move(other.records_)) {
  other.fd_ = -1;
}

SfntFile::~SfntFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool SfntFile::read(std::uint64_t offset, void* out, std::size_t size) const {
  // Checking offset first keeps the subtraction from wrapping, and comparing against the remainder
  // avoids an overflowing addition.
  if (offset > file_size_ || size > file_size_ - offset) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, static_cast<char*>(out) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // 0 bytes means the file ended before the requested range.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<SfntFile> SfntFile::open(const std::string& path, std::uint32_t index) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // From here the SfntFile owns fd, so each early return below closes it.
  SfntFile file(fd, static_cast<std::uint64_t>(st.st_size));
  std::uint8_t head[12];
  if (!file.read(0, head, sizeof head)) return std::nullopt;
  std::uint64_t at = 0;
  if (be32(head) == tag("ttcf")) {
    // In a collection the face count is at byte 8 and 4-byte face offsets start at byte 12; index
    // 2 reads bytes 20..23.
    const std::uint32_t count = be32(head + 8);
    if (index >= count) return std::nullopt;
    std::uint8_t offset[4];
    if (!file.read(12 + std::uint64_t{4} * index, offset, 4)) return std::nullopt;
    at = be32(offset);
    if (!file.read(at, head, sizeof head)) return std::nullopt;
  } else if (index != 0) {
    return std::nullopt;
  }
  if (!font_version(be32(head))) return std::nullopt;
  const std::uint16_t tables = be16(head + 4);
  // 16 bytes per record, at most 65535 records.
  std::vector<std::uint8_t> directory(std::size_t{16} * tables);
  if (!file.read(at + 12, directory.data(), directory.size())) return std::nullopt;
  for (std::uint16_t i = 0; i < tables; ++i) {
    const std::uint8_t* r = directory.data() + std::size_t{16} * i;
    // Keeps tag, offset and length from bytes 0, 8 and 12 of each record.
    file.records_.push_back({be32(r), be32(r + 8), be32(r + 12)});
  }
  return file;
}

const SfntFile::Record* SfntFile::find(std::uint32_t t) const {
  for (const auto& r : records_) {
    if (r.tag == t) return &r;
  }
  return nullptr;
}

std::optional<std::uint32_t> SfntFile::table_length(std::uint32_t t) const {
  const Record* r = find(t);
  if (!r) return std::nullopt;
  return r->length;
}

std::optional<std::vector<std::uint8_t>> SfntFile::table(std::uint32_t t, std::uint32_t limit) const {
  const Record* r = find(t);
  if (!r) return std::nullopt;
  // Only the bytes actually read are bounds-checked, so a table cut by limit can succeed even if
  // its full length runs past the file's end.
  std::vector<std::uint8_t> bytes(std::min(r->length, limit));
  if (!read(r->offset, bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

}  // namespace zarv::fonts
