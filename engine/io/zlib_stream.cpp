#include "io/zlib_stream.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>

namespace zarv::io {
namespace {

// zlib counts in uInt, which is 32 bits everywhere; feeding at most this much per call
// keeps every count in range whatever the size of the whole.
constexpr int64_t kMaxStep = int64_t{1} << 30;
constexpr int64_t kOutStep = int64_t{1} << 16;

// zlib's deflateInit and inflateInit are macros with a C cast in them; these are what they
// expand to.
int start_deflate(z_stream& s, int level) {
  return deflateInit_(&s, level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}
int start_inflate(z_stream& s) { return inflateInit_(&s, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))); }

}  // namespace

struct ZlibDeflater::State {
  z_stream stream{};
  // Where deflate writes: growing the output by a whole step per call would zero-fill 64 KB
  // for every row an encoder hands in, while a row compresses to a few KB.
  uint8_t staging[kOutStep];
};

ZlibDeflater::ZlibDeflater(int level) : state_(std::make_unique<State>()) {
  ok_ = start_deflate(state_->stream, level) == Z_OK;
}

ZlibDeflater::~ZlibDeflater() {
  if (ok_) deflateEnd(&state_->stream);
}

void ZlibDeflater::pump(int flush) {
  z_stream& s = state_->stream;
  for (;;) {
    s.next_out = state_->staging;
    s.avail_out = static_cast<uInt>(kOutStep);
    const int rc = deflate(&s, flush);
    output_.insert(output_.end(), state_->staging, state_->staging + (kOutStep - s.avail_out));
    if (rc == Z_STREAM_END) return;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      deflateEnd(&s);
      ok_ = false;
      return;
    }
    // Without finishing, deflate has taken everything once it leaves output space unused;
    // when finishing, only Z_STREAM_END says it is done.
    if (flush != Z_FINISH && s.avail_out != 0 && s.avail_in == 0) return;
  }
}

void ZlibDeflater::write(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  int64_t left = static_cast<int64_t>(bytes.size());
  while (ok_ && left > 0) {
    const int64_t take = std::min(left, kMaxStep);
    state_->stream.next_in = p;
    state_->stream.avail_in = static_cast<uInt>(take);
    pump(Z_NO_FLUSH);
    p += take;
    left -= take;
  }
}

void ZlibDeflater::finish() {
  if (!ok_) return;
  state_->stream.next_in = nullptr;
  state_->stream.avail_in = 0;
  pump(Z_FINISH);
}

std::vector<uint8_t> zlib_compress(std::span<const uint8_t> bytes, int level) {
  ZlibDeflater deflater(level);
  deflater.write(bytes);
  deflater.finish();
  if (!deflater.ok()) return {};
  return std::move(deflater.output());
}

InflateResult inflate_capped(std::span<const std::span<const uint8_t>> pieces, int64_t expected) {
  InflateResult result;
  z_stream s{};
  if (start_inflate(s) != Z_OK) {
    result.error = "out of memory";
    return result;
  }
  size_t piece = 0;
  const uint8_t* next = nullptr;
  int64_t left = 0;
  // Moves the next stretch of input into the stream; false when all input is in.
  auto refill = [&]() {
    while (left == 0) {
      if (piece == pieces.size()) return false;
      next = pieces[piece].data();
      left = static_cast<int64_t>(pieces[piece].size());
      ++piece;
    }
    const int64_t take = std::min(left, kMaxStep);
    s.next_in = next;
    s.avail_in = static_cast<uInt>(take);
    next += take;
    left -= take;
    return true;
  };
  uint8_t probe = 0;
  for (;;) {
    if (s.avail_in == 0) refill();
    const bool probing = result.produced >= expected;
    if (probing) {
      // The expected bytes are all there: one more byte of room tells whether the stream
      // holds more, without room for what a bomb would like to write.
      s.next_out = &probe;
      s.avail_out = 1;
    } else {
      const int64_t have = static_cast<int64_t>(result.bytes.size());
      if (result.produced == have) {
        const int64_t grown = std::min(expected, std::max(kOutStep, have * 2));
        result.bytes.resize(static_cast<size_t>(grown));
      }
      const int64_t room = static_cast<int64_t>(result.bytes.size()) - result.produced;
      s.next_out = result.bytes.data() + result.produced;
      s.avail_out = static_cast<uInt>(std::min(room, kMaxStep));
    }
    const uInt before = s.avail_out;
    const int rc = inflate(&s, Z_NO_FLUSH);
    result.produced += before - s.avail_out;
    if (probing && result.produced > expected) break;
    if (rc == Z_STREAM_END) {
      result.complete = true;
      bool more = s.avail_in > 0 || left > 0;
      for (size_t i = piece; i < pieces.size() && !more; ++i) more = !pieces[i].empty();
      result.trailing = more;
      break;
    }
    if (rc == Z_BUF_ERROR) {
      // No progress was possible: with room to write, that means the input ran out.
      if (s.avail_in != 0 || !refill()) break;
      continue;
    }
    if (rc != Z_OK) {
      result.error = rc == Z_NEED_DICT ? "needs a preset dictionary" : (s.msg ? s.msg : "invalid data");
      break;
    }
  }
  inflateEnd(&s);
  result.bytes.resize(static_cast<size_t>(std::min(result.produced, expected)));
  return result;
}

}  // namespace zarv::io
