/*
 * Holds one process-wide Endpoints value that tests may replace and every request copies, all
 * under one mutex.
 */
#include "ai/endpoints.hpp"

#include <mutex>

namespace ravelo::ai {
namespace {
std::mutex g_mutex;
Endpoints& slot() {
  static Endpoints endpoints;
  return endpoints;
}
}  // namespace

Endpoints current_endpoints() {
  std::lock_guard lock(g_mutex);
  // Returns a copy, so a later override does not change a request already under way.
  return slot();
}

namespace for_tests {
void override_endpoints(Endpoints endpoints) {
  std::lock_guard lock(g_mutex);
  slot() = std::move(endpoints);
}

void restore_endpoints() {
  std::lock_guard lock(g_mutex);
  slot() = Endpoints{};
}
}  // namespace for_tests

}  // namespace ravelo::ai
