/*
 * Runs the spool against a fake stream that delivers given bytes in chunks of a chosen size and
 * can fail or stall. The tests read the file back at chosen offsets, compare the limit with
 * declared and sent sizes, and let a deadline pass. The fake's own counters show how far the spool
 * read before it answered.
 */
#include "framework/body_spool.h"

#include <gtest/gtest.h>

#include "framework/testing/fake_body_stream.h"

namespace quvo::framework {
namespace {

using testing::FakeBodyStream;
using Spooled = std::expected<std::shared_ptr<SpooledBody>, SpoolFailure>;

// The values go 3, 10, 17 and wrap at 256. Because 7 is odd, 256 bytes in a row are all different,
// so a read from a slightly wrong offset shows up.
Bytes counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

Spooled spool(FakeBodyStream& stream, std::uint64_t max_bytes) {
  std::optional<Spooled> result;
  // The callback writes to a local by reference, so this helper suits streams that end before
  // spool_body returns. The stalling test below calls spool_body itself for that reason.
  spool_body(stream, max_bytes, std::chrono::seconds(5),
             [&](Spooled spooled) { result = std::move(spooled); });
  EXPECT_TRUE(result.has_value());
  return result ? std::move(*result) : std::unexpected(SpoolFailure::no_file);
}

TEST(BodySpool, KeepsEveryChunkInOrderAndReadsBackFromAnyOffset) {
  const Bytes content = counting(10'000);
  FakeBodyStream stream(content, 4096);
  auto spooled = spool(stream, 10'000);
  ASSERT_TRUE(spooled.has_value());
  SpooledBody& body = **spooled;
  EXPECT_EQ(body.size(), 10'000u);

  struct Case {
    std::uint64_t offset;
    std::size_t room;
    std::size_t expected;  // bytes copied
  };
  // With chunks of 4096, offset 4095 reads across the first boundary and 4000 to 9000 crosses
  // both. Offset 9990 has 10 bytes left for a buffer of 64, and 10000 is the end, which gives 0.
  for (const Case& c : {Case{0, 10'000, 10'000}, Case{4095, 2, 2}, Case{4000, 5000, 5000},
                        Case{9990, 64, 10}, Case{10'000, 64, 0}}) {
    Bytes into(c.room, 0xEE);
    auto n = body.read_at(c.offset, into);
    ASSERT_TRUE(n.has_value()) << c.offset;
    ASSERT_EQ(*n, c.expected) << c.offset;
    EXPECT_TRUE(std::equal(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(*n),
                           content.begin() + static_cast<std::ptrdiff_t>(c.offset)))
        << c.offset;
  }
  Bytes into(8);
  // One past the end is an error, unlike the end itself.
  EXPECT_FALSE(body.read_at(10'001, into).has_value());
}

TEST(BodySpool, StopsAtTheLimitAndReportsWhyItHasNoBody) {
  struct Case {
    const char* name;
    std::size_t size;
    std::optional<std::uint64_t> declared;
    std::optional<std::string> failure;
    std::optional<SpoolFailure> expected;
    std::size_t offered;  // chunks handed over before the spool answered
  };
  // The limit is 12 and chunks are 4 bytes, so three chunks fill it exactly. A body of 13 has a
  // fourth chunk of 1 byte, which is offered and refused, hence 4 offered. A declared 13 is
  // refused before the first chunk.
  const Case cases[] = {
      {"exactly the limit", 12, std::nullopt, std::nullopt, std::nullopt, 3},
      {"empty", 0, std::nullopt, std::nullopt, std::nullopt, 0},
      {"one byte over, stopped there", 13, std::nullopt, std::nullopt, SpoolFailure::too_large, 4},
      {"far over, stopped at the first chunk past the limit", 40, std::nullopt, std::nullopt,
       SpoolFailure::too_large, 4},
      {"declared over, nothing read", 4, 13, std::nullopt, SpoolFailure::too_large, 0},
      {"the stream fails", 8, std::nullopt, "gone", SpoolFailure::unreadable, 2},
  };
  for (const Case& c : cases) {
    FakeBodyStream stream(counting(c.size), 4, c.declared, c.failure);
    auto spooled = spool(stream, 12);
    if (c.expected) {
      ASSERT_FALSE(spooled.has_value()) << c.name;
      EXPECT_EQ(spooled.error(), *c.expected) << c.name;
    } else {
      ASSERT_TRUE(spooled.has_value()) << c.name;
      EXPECT_EQ((*spooled)->size(), c.size) << c.name;
    }
    EXPECT_EQ(stream.offered, c.offered) << c.name;
  }
}

// A page that stops sending: nothing is answered until the deadline the spool asked for passes,
// and then the spool has no body to give.
TEST(BodySpool, ABodyThatStallsEndsAtItsDeadlineWithoutABody) {
  // Declares 16 bytes but delivers 8 and then goes quiet, so the spool has taken everything sent
  // and is still waiting.
  FakeBodyStream stream(counting(8), 4, 16, std::nullopt, FakeBodyStream::After::stall);
  std::optional<Spooled> result;
  spool_body(stream, 100, std::chrono::milliseconds(1234),
             [&](Spooled spooled) { result = std::move(spooled); });
  EXPECT_EQ(stream.within, std::chrono::milliseconds(1234));
  EXPECT_EQ(stream.taken, 8u);
  EXPECT_FALSE(result.has_value());
  // The fake's deadline is triggered by hand, so the test does not wait in real time.
  stream.expire();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), SpoolFailure::unreadable);
}

}  // namespace
}  // namespace quvo::framework
