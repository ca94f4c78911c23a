// Packing is a build-time step only (the executable never compresses), so the encoder is
// linked into the packer and never into the host.
#include <brotli/encode.h>

#include "assets/bundle.h"

namespace zarv::assets {
namespace {

// Writes lowest byte first, the order read_u32 and read_u64 in the reader expect.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& bytes, int quality) {
  // Sized to the encoder's worst-case bound plus slack; if compression still fails, an empty
  // vector is returned and packed as a zero-byte stored entry.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                             out.data())) {
    return {};
  }
  out.resize(size);
  return out;
}

}  // namespace

std::vector<std::uint8_t> pack_bundle(const std::vector<PackInput>& files, int quality) {
  std::vector<std::vector<std::uint8_t>> compressed;
  // Computed ahead so the first file's offset is known before the index is written: 8 marker plus
  // 4 count, then 4 + path + 24 per entry; e.g. one file "a.js" gives 12 + 4 + 4 + 24 = 44.
  std::size_t index_size = sizeof kBundleMagic + 4;
  for (const auto& f : files) {
    compressed.push_back(compress(f.bytes, quality));
    index_size += 4 + f.path.size() + 24;
  }
  std::vector<std::uint8_t> out(kBundleMagic, kBundleMagic + sizeof kBundleMagic);
  put_u32(out, static_cast<std::uint32_t>(files.size()));
  // Offsets are absolute from the block start, as parse expects, and each file begins where the
  // previous compressed file ends.
  std::uint64_t offset = index_size;
  for (std::size_t i = 0; i < files.size(); ++i) {
    put_u32(out, static_cast<std::uint32_t>(files[i].path.size()));
    out.insert(out.end(), files[i].path.begin(), files[i].path.end());
    put_u64(out, offset);
    put_u64(out, compressed[i].size());
    put_u64(out, files[i].bytes.size());
    offset += compressed[i].size();
  }
  // Data goes in the same order as the index so the recorded offsets line up.
  for (const auto& c : compressed) out.insert(out.end(), c.begin(), c.end());
  return out;
}

}  // namespace zarv::assets
