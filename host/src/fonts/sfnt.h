// Just enough of the sfnt container (TrueType and CFF-flavoured OpenType, single fonts and
// collections) to find a face's tables in its file without loading the font.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarv::fonts {

inline constexpr std::uint32_t tag(const char (&t)[5]) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// An open font file; reads go to the disk by offset, so large files cost nothing to open.
class SfntFile {
 public:
  // Nothing when the file cannot be opened or is not an sfnt font or collection, or has no
  // face `index`.
  static std::optional<SfntFile> open(const std::string& path, std::uint32_t index);
  SfntFile(SfntFile&& other) noexcept;
  SfntFile& operator=(SfntFile&&) = delete;
  SfntFile(const SfntFile&) = delete;
  ~SfntFile();

  // The table's bytes, cut to its first `limit` bytes; nothing when the face has no such
  // table or it lies outside the file.
  std::optional<std::vector<std::uint8_t>> table(std::uint32_t tag, std::uint32_t limit = UINT32_MAX) const;
  // The table's length, if the face has it.
  std::optional<std::uint32_t> table_length(std::uint32_t tag) const;

 private:
  struct Record {
    std::uint32_t tag, offset, length;
  };
  SfntFile(int fd, std::uint64_t file_size) : fd_(fd), file_size_(file_size) {}
  bool read(std::uint64_t offset, void* out, std::size_t size) const;
  const Record* find(std::uint32_t tag) const;

  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  std::vector<Record> records_;
};

// True when the bytes begin like an sfnt font or collection.
bool sfnt_signature(const std::uint8_t* bytes, std::size_t size);

}  // namespace zarv::fonts
