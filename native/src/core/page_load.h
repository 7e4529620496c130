#pragma once

#include <chrono>
#include <optional>

namespace rv {

// How long a page's load may go unfinished before the page is asked for again. A healthy start
// on a busy two-core machine loads in a few seconds; the first bound is several times that, and
// each later one doubles, so a load that was only slow is never cut off for good.
struct PageLoadWatch {
  std::chrono::milliseconds first_bound{20'000};
  unsigned retries = 4;
};

inline constexpr PageLoadWatch kPageLoadWatch{};

// The bound for the given load of a page (0: the first), or none once the retries are spent and
// the load is left to itself.
std::optional<std::chrono::milliseconds> page_load_bound(const PageLoadWatch& watch,
                                                         unsigned attempt);

}  // namespace rv
