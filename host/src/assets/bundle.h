// The editor's files as they are stored inside the executable: one block holding an index
// (path, offset, sizes) and each file Brotli-compressed. The packer writes it at build time,
// the assembler embeds it, and the host reads files out of it on request.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarv::assets {

inline constexpr char kBundleMagic[8] = {'Z', 'A', 'R', 'V', 'P', 'A', 'K', '1'};

struct AssetEntry {
  std::string path;  // relative, '/'-separated, e.g. "fonts/DejaVuSans.ttf"
  const std::uint8_t* stored = nullptr;
  std::size_t stored_size = 0;
  std::size_t original_size = 0;
};

class AssetBundle {
 public:
  // Reads the index; the bytes must outlive the bundle (they are the executable's own).
  static std::optional<AssetBundle> parse(const std::uint8_t* data, std::size_t size, std::string* error);

  const AssetEntry* find(std::string_view path) const;
  const std::vector<AssetEntry>& entries() const { return entries_; }

  // The file's original bytes, or nothing if its stored form is damaged.
  static std::optional<std::vector<std::uint8_t>> inflate(const AssetEntry& entry);

 private:
  std::vector<AssetEntry> entries_;  // sorted by path
};

// What the packer writes: the index and the compressed files in one block.
struct PackInput {
  std::string path;
  std::vector<std::uint8_t> bytes;
};
std::vector<std::uint8_t> pack_bundle(const std::vector<PackInput>& files, int quality);

// The bundle linked into this executable.
const AssetBundle* embedded_bundle(std::string* error);

}  // namespace zarv::assets
