#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> allocations{0};

void *Allocate(size_t size) noexcept {
    ++allocations;
    return std::malloc(size != 0 ? size : 1);
}
} // namespace

size_t allocationcounter::Allocations() {
    return allocations.load();
}

// Every form but the aligned ones (which the tests do not use), so that no block is allocated by
// one allocator and freed by another (AddressSanitizer's own operators replace those left out).
void *operator new(size_t size) {
    if (void *block = Allocate(size))
        return block;
    throw std::bad_alloc();
}
void *operator new[](size_t size) {
    return operator new(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return Allocate(size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return Allocate(size);
}
void operator delete(void *block) noexcept {
    std::free(block);
}
void operator delete[](void *block) noexcept {
    std::free(block);
}
void operator delete(void *block, size_t) noexcept {
    std::free(block);
}
void operator delete[](void *block, size_t) noexcept {
    std::free(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept {
    std::free(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
    std::free(block);
}
