// Allocations failing on purpose (failing_allocations.cpp, which replaces
// the process's operator new wherever it is linked in).
#pragma once

namespace failalloc {

// The k-th allocation of this thread from now (0: the next) fails, once
// (a k below 0: none). A k beyond what the calls allocate counts them.
void arm(long k);
// Ends the arming: the allocations this thread asked for since arm, the
// failed one included.
long disarm();

}  // namespace failalloc
