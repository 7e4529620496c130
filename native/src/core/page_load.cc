#include "core/page_load.h"

namespace rv {

std::optional<std::chrono::milliseconds> page_load_bound(const PageLoadWatch& watch,
                                                         unsigned attempt) {
  if (attempt > watch.retries) return std::nullopt;
  // Retries are few, so the shift stays far from overflow.
  return watch.first_bound * (1u << attempt);
}

}  // namespace rv
