/*
 * Checks that page_load_bound doubles the load time limit with each attempt, starting from the
 * watch's base, and gives no limit once the retries are spent.
 */
#include "core/page_load.h"

#include <gtest/gtest.h>

#include <array>

namespace rv {
namespace {

using namespace std::chrono_literals;

TEST(PageLoadBound, DoublesWithEachRetryAndEndsWhenTheRetriesAreSpent) {
  const PageLoadWatch watch{1'000ms, 3};
  struct Case {
    unsigned attempt;
    std::optional<std::chrono::milliseconds> bound;
  };
  // With a base of 1,000 ms and 3 retries, attempts 0 to 3 get 1,000 × 2^attempt, and attempt 4
  // gets none.
  const std::array<Case, 5> cases = {{
      {0, 1'000ms},
      {1, 2'000ms},
      {2, 4'000ms},
      {3, 8'000ms},
      {4, std::nullopt},
  }};
  for (const Case& c : cases) EXPECT_EQ(page_load_bound(watch, c.attempt), c.bound) << c.attempt;
}

}  // namespace
}  // namespace rv
