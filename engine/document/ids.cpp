/*
 * Formats numbers in base 36, draws counted ids from a per-document generator, and builds
 * version-4 UUID hex strings from random words.
 */
#include "document/ids.h"

namespace zarv::document {

std::string to_base36(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // A do-while loop, so zero gives "0" rather than an empty string; 36 gives "10".
  do {
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

std::string IdGenerator::next(std::string_view prefix) {
  ++counter_;
  std::string id(prefix);
  id += to_base36(counter_);
  return id;
}

std::string IdGenerator::next_unused(std::string_view prefix,
                                     const std::function<bool(std::string_view)>& in_use) {
  // Each rejected id still uses up a counter value, so the counter can advance past many taken
  // ids.
  std::string id = next(prefix);
  while (in_use(id)) id = next(prefix);
  return id;
}

std::string_view node_id_prefix(std::string_view kind) {
  if (kind.empty()) return "n";
  return kind.substr(0, 1);
}

std::string random_uuid_hex(const std::function<uint64_t()>& random64) {
  uint64_t hi = random64(), lo = random64();
  // The version nibble is bits 12-15 of hi, which becomes the 13th hex digit. The top two bits of
  // lo are forced to binary 10.
  hi = (hi & ~0xF000ULL) | 0x4000ULL;                    // version 4
  lo = (lo & ~(0xC000ULL << 48)) | (0x8000ULL << 48);    // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[static_cast<size_t>(15 - i)] = kHex[(hi >> (4 * i)) & 15];
    out[static_cast<size_t>(31 - i)] = kHex[(lo >> (4 * i)) & 15];
  }
  return out;
}

}  // namespace zarv::document
