// The allocation tests' operator new: every allocation through it counts (failing_allocation.hpp).
#include <cstddef>
#include <cstdlib>
#include <new>

#include "failing_allocation.hpp"

namespace {

// Replaces the global operator new and delete so that C++ allocations pass through
// counted_allocation, which can answer null for a chosen one. Throwing forms turn that null into
// std::bad_alloc, while nothrow forms hand it back. Whichever form allocated, the memory comes
// from malloc or posix_memalign, so each delete is a plain free.
void* allocate(std::size_t size, std::size_t alignment) { return mvd::testing::counted_allocation(size, alignment); }

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* memory = allocate(size, alignment);
  // No new-handler loop: with the 3rd allocation chosen, a retry would count as the 4th and could
  // succeed, hiding the failure.
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

// Alignment 0 asks for no more than malloc gives, so the request takes the malloc path.
void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
// Calls allocate directly, since an exception leaving a noexcept function would end the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
// The alignment isn't needed here, because free also takes memory from posix_memalign.
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
// A new expression calls this form itself when the constructor throws after a nothrow allocation.
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
