#pragma once
// Counts the allocations of a test program through operator new, so that a test can show that a
// call makes none. Linked into a test, AllocationCounter.cpp replaces the global operator new
// and delete (in a file of their own: the compiler then sees no new paired with free).

#include <cstddef>

namespace allocationcounter {
// How many times operator new has been called since the program started.
[[nodiscard]] size_t Allocations();
} // namespace allocationcounter
