/*
 * Tests IdGenerator, which builds ids from a prefix and the base-36 form of its counter. It raises
 * the counter before each use and uses the prefix "n" when none is given. next_unused keeps
 * stepping while the predicate reports the candidate as taken.
 */
#include "document/ids.h"

#include <gtest/gtest.h>

namespace {

using zarv::document::IdGenerator;

TEST(Ids, CountInBase36PerDocument) {
  // a's first id uses 35, written "z".
  IdGenerator a(34), b(1);
  EXPECT_EQ(a.next("s"), "sz");
  EXPECT_EQ(a.next("p"), "p10");  // a file saved with counter 35 goes on at 36 = "10"
  EXPECT_EQ(a.next(), "n11");
  EXPECT_EQ(b.next("g"), "g2");  // another document's counter is its own
  EXPECT_EQ(a.counter(), 37u);
  EXPECT_EQ(zarv::document::to_base36(0), "0");
  EXPECT_EQ(zarv::document::to_base36(1295), "zz");
}

TEST(Ids, NextUnusedSkipsIdsAlreadyInTheDocument) {
  IdGenerator ids(1);
  const auto id = ids.next_unused("p", [](std::string_view candidate) { return candidate == "p2" || candidate == "p3"; });
  EXPECT_EQ(id, "p4");
}

TEST(Ids, RandomUuidIsVersion4) {
  // The first word is all ones and the second all zero, so the "4" and "8" in the expected text
  // are the version and variant bits forced over them.
  uint64_t words[] = {0xFFFFFFFFFFFFFFFFULL, 0};
  int i = 0;
  const auto uuid = zarv::document::random_uuid_hex([&] { return words[i++ % 2]; });
  EXPECT_EQ(uuid, "ffffffffffff4fff8000000000000000");
}

}  // namespace
