#pragma once

namespace ravelo {

// Fixes glibc's thresholds so that blocks the size of a large selection are
// mapped on their own and go back to the system when freed. Called once at
// start-up.
void tune_allocator();

}  // namespace ravelo
