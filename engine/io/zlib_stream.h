#pragma once
// zlib streams (RFC 1950) for the file formats: a deflater that hands out its output as it
// goes, so large images never exist twice in memory, and an inflater whose output is capped
// by what the caller expects, so a few bytes of hostile input cannot ask for gigabytes.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zarv::io {

class ZlibDeflater {
 public:
  explicit ZlibDeflater(int level);
  ~ZlibDeflater();
  ZlibDeflater(const ZlibDeflater&) = delete;
  ZlibDeflater& operator=(const ZlibDeflater&) = delete;

  void write(std::span<const uint8_t> bytes);
  void finish();
  // Compressed bytes produced so far and not yet taken; the caller may clear it.
  std::vector<uint8_t>& output() { return output_; }
  // False once zlib refused (out of memory): the stream is then unusable.
  bool ok() const { return ok_; }

 private:
  void pump(int flush);
  struct State;
  std::unique_ptr<State> state_;
  std::vector<uint8_t> output_;
  bool ok_ = false;
};

std::vector<uint8_t> zlib_compress(std::span<const uint8_t> bytes, int level);

struct InflateResult {
  // The first `expected` bytes at most; the buffer grows with what the stream really
  // produces, so a stream that lies about its size allocates only what it holds.
  std::vector<uint8_t> bytes;
  // Bytes the stream produced, counted up to expected + 1: inflating stops there.
  int64_t produced = 0;
  bool complete = false;  // the stream's end (and its checksum) was reached
  bool trailing = false;  // input is left after the stream's end
  std::string error;      // zlib's complaint about malformed data
};

// Inflates one zlib stream split over several pieces (a PNG's IDAT chunks).
InflateResult inflate_capped(std::span<const std::span<const uint8_t>> pieces, int64_t expected);

}  // namespace zarv::io
