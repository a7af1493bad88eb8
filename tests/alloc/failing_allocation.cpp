#include "failing_allocation.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace mvd::testing {

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> reached{false};
std::atomic<bool> reached_in_library{false};
std::atomic<std::uint64_t> counted{0};
std::atomic<std::uint64_t> failing{0};

// Whether this allocation (the cryptography library's or not) is the one that fails.
bool fails_now(bool library) {
  if (!armed.load(std::memory_order_relaxed)) return false;
  const std::uint64_t n = counted.fetch_add(1) + 1;
  if (n != failing.load()) return false;
  reached_in_library = library;
  reached = true;
  return true;
}

void* allocate(std::size_t size, std::size_t alignment, bool library) {
  if (fails_now(library)) return nullptr;
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* memory = nullptr;
  return ::posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

// The cryptography library's allocator, as its own behaves: nothing for no bytes, and a
// reallocation to no bytes frees.
void* library_malloc(std::size_t size, const char*, int) { return size == 0 ? nullptr : allocate(size, 0, true); }
void* library_realloc(void* memory, std::size_t size, const char*, int) {
  if (memory == nullptr) return library_malloc(size, nullptr, 0);
  if (size == 0) {
    std::free(memory);
    return nullptr;
  }
  return fails_now(true) ? nullptr : std::realloc(memory, size);
}
void library_free(void* memory, const char*, int) { std::free(memory); }

// Set before main, ahead of the library's first allocation (it refuses a change after one).
const bool library_counted = CRYPTO_set_mem_functions(library_malloc, library_realloc, library_free) == 1;

}  // namespace

void* counted_allocation(std::size_t size, std::size_t alignment) { return allocate(size, alignment, false); }

void fail_allocation(std::uint64_t nth) {
  counted = 0;
  failing = nth;
  reached = false;
  armed = true;
}

bool stop_failing_allocations() {
  armed = false;
  return reached.load();
}

std::uint64_t allocations_counted() { return counted.load(); }

bool failed_in_library() { return reached.load() && reached_in_library.load(); }

bool library_allocations_counted() { return library_counted; }

}  // namespace mvd::testing
