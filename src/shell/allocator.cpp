#include "shell/allocator.hpp"

#include <malloc.h>

namespace ravelo {
namespace {

// glibc raises its mmap threshold each time a mapped block is freed (up to
// 32 MiB), after which texts of megabytes live in the heap and stay there
// once freed. Fixed values stop that.
constexpr int MMAP_THRESHOLD = 256 * 1024;
constexpr int TRIM_THRESHOLD = 1024 * 1024;

}  // namespace

void tune_allocator() {
  ::mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
  ::mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD);
}

}  // namespace ravelo
