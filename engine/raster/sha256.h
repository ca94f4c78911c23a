#pragma once
// SHA-256, for naming tile blobs by their content: equal tiles get equal names, so history
// and storage hold each distinct tile once. The same code runs natively and in WebAssembly,
// where no platform digest is within reach of the engine.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zarv::raster {

class Sha256 {
 public:
  Sha256();
  void update(std::span<const uint8_t> bytes);
  std::array<uint8_t, 32> finish();

 private:
  void compress(const uint8_t* block);
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  uint64_t length_ = 0;  // bytes seen
  int buffered_ = 0;
};

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes);
// 64 lower-case hex digits.
std::string sha256_hex(std::span<const uint8_t> bytes);

}  // namespace zarv::raster
