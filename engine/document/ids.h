#pragma once
// Ids of a document: a prefix plus the document's own counter in base 36 ("p1a"). Each
// open document owns one generator, so two tabs never draw from a shared counter.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zarv::document {

// Lower-case base 36, as JavaScript's Number#toString(36) writes a non-negative integer.
std::string to_base36(uint64_t value);

class IdGenerator {
 public:
  explicit IdGenerator(uint64_t counter = 1) : counter_(counter) {}

  // Increments the counter and answers prefix + the new value in base 36: with the counter
  // at 34, next("s") gives "sz"; at 35 the next id ends in "10".
  std::string next(std::string_view prefix = "n");
  // As next(), but skips ids the document already uses (loading and merging add content
  // beside records whose ids came from elsewhere).
  std::string next_unused(std::string_view prefix, const std::function<bool(std::string_view)>& in_use);

  uint64_t counter() const { return counter_; }
  void set_counter(uint64_t counter) { counter_ = counter; }

 private:
  uint64_t counter_;
};

// The prefix a new node of this kind gets: its kind's first letter ("g", "p", "t", "r").
std::string_view node_id_prefix(std::string_view kind);

// 32 lower-case hex digits of a version-4 UUID from a source of random 64-bit words, for
// the ids that are random instead of counted (brushes, tabs, backups, file links).
std::string random_uuid_hex(const std::function<uint64_t()>& random64);

}  // namespace zarv::document
