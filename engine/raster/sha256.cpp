/*
 * Computes SHA-256 in a streaming way. update fills a 64-byte buffer and compresses each complete
 * block into state_. finish appends the padding and the bit length through update and reads the
 * digest out of state_, big-endian. finish must be the last call on an object, because later
 * updates would mix into the padded state. sha256 and sha256_hex hash a whole span at once, the
 * latter as 64 lowercase hex characters.
 */
#include "raster/sha256.h"

#include <algorithm>
#include <cstring>

namespace zarv::raster {
namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Callers pass n from 2 to 25; n of 0 would shift by 32, which C++ leaves undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// SHA-256 reads message words big-endian, whatever the host order.
inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// The whole schedule first, then the rounds eight at a time with the working variables
// renamed instead of shifted: no moves between rounds and no branches inside them, which is
// what keeps WebAssembly (no SHA instructions, no vector help here) near native speed.
#define ZARV_SHA_ROUND(a, b, c, d, e, f, g, h, i)                                                   \
  do {                                                                                              \
    const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + kRound[i] + w[i]; \
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));       \
    d += t1;                                                                                        \
    h = t1 + t2;                                                                                    \
  } while (0)

void Sha256::compress(const uint8_t* block) {
  uint32_t w[64];
  // The first 16 schedule words are the block itself; the other 48 are mixed from earlier words.
  for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  // Each round writes only its fourth and eighth names (d and h). Passing the names shifted one
  // place per call returns every variable to its own name after eight rounds, so the loop body
  // repeats unchanged.
  for (int i = 0; i < 64; i += 8) {
    ZARV_SHA_ROUND(a, b, c, d, e, f, g, h, i);
    ZARV_SHA_ROUND(h, a, b, c, d, e, f, g, i + 1);
    ZARV_SHA_ROUND(g, h, a, b, c, d, e, f, i + 2);
    ZARV_SHA_ROUND(f, g, h, a, b, c, d, e, i + 3);
    ZARV_SHA_ROUND(e, f, g, h, a, b, c, d, i + 4);
    ZARV_SHA_ROUND(d, e, f, g, h, a, b, c, i + 5);
    ZARV_SHA_ROUND(c, d, e, f, g, h, a, b, i + 6);
    ZARV_SHA_ROUND(b, c, d, e, f, g, h, a, i + 7);
  }
  // The block's result is added into the chained state rather than replacing it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

#undef ZARV_SHA_ROUND

void Sha256::update(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  // Counts every byte at once, so finish sees the total length however the input was split.
  length_ += n;
  // A partial block is topped up first; if it is still short, the input is used up and nothing is
  // compressed.
  if (buffered_ > 0) {
    const size_t take = std::min<size_t>(n, 64 - static_cast<size_t>(buffered_));
    std::memcpy(buffer_.data() + buffered_, p, take);
    buffered_ += static_cast<int>(take);
    p += take;
    n -= take;
    if (buffered_ < 64) return;
    compress(buffer_.data());
    buffered_ = 0;
  }
  // Whole blocks are compressed straight from the input without copying; only the tail under 64
  // bytes is buffered.
  for (; n >= 64; p += 64, n -= 64) compress(p);
  if (n > 0) {
    std::memcpy(buffer_.data(), p, n);
    buffered_ = static_cast<int>(n);
  }
}

std::array<uint8_t, 32> Sha256::finish() {
  const uint64_t bits = length_ * 8;
  uint8_t pad[72] = {0x80};
  // Padding ends the data 8 bytes short of a block boundary, e.g. 10 buffered bytes take 46
  // padding bytes (0x80, then zeros) and 60 take 60, spilling into a second block. The largest
  // case, 64 + 8, fits the 72-byte array.
  const size_t pad_len = (buffered_ < 56 ? 56 : 120) - static_cast<size_t>(buffered_);
  // The bit length fills the last 8 bytes, most significant byte first.
  for (int i = 0; i < 8; ++i) pad[pad_len + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  update({pad, pad_len + 8});
  std::array<uint8_t, 32> out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[static_cast<size_t>(4 * i + j)] = static_cast<uint8_t>(state_[static_cast<size_t>(i)] >> (24 - 8 * j));
  return out;
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes) {
  Sha256 s;
  s.update(bytes);
  return s.finish();
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto digest = sha256(bytes);
  std::string out(64, '0');
  for (size_t i = 0; i < 32; ++i) {
    // High nibble first, so each byte reads as two hex digits in order.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace zarv::raster
