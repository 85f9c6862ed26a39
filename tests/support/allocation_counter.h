// Counts heap allocations made through operator new by the threads that opt in.
#pragma once

namespace Quorvex::test {

// Starts counting the calling thread's allocations.
void countAllocationsOnThisThread();
// Allocations counted so far on all opted-in threads.
long countedAllocations();

}  // namespace Quorvex::test
