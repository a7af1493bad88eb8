#pragma once

#include <cstddef>
#include <cstdint>

// The allocations of a test binary that counts them (failing_allocation.cpp): while armed, it
// counts the allocations made through it and makes the chosen one fail, once, as memory running
// out would (std::bad_alloc from operator new; a null pointer from the nothrow forms and from the
// cryptography library's allocator). What counts: the cryptography library's own allocations,
// whose allocator is this from the start of the process, and, in the allocation tests' binary,
// operator new (operator_new.cpp).

namespace mvd::testing {

// Counting starts; the `nth` allocation from here (from 1) fails.
void fail_allocation(std::uint64_t nth);
// Counting stops. Answers whether the chosen allocation was reached (and failed).
bool stop_failing_allocations();
// Whether the allocation that failed was one of the cryptography library's own.
bool failed_in_library();
// The allocations counted since fail_allocation.
std::uint64_t allocations_counted();
// Whether the cryptography library allocates through this (it must be set before the library's
// first allocation).
bool library_allocations_counted();

// One allocation that counts (not the library's): null when it is the one that fails.
void* counted_allocation(std::size_t size, std::size_t alignment);

// Fails the nth allocation while it lives, and stops at its end.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::uint64_t nth) { fail_allocation(nth); }
  ~FailingAllocation() { (void)stop(); }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  // Whether the chosen allocation was reached.
  bool stop() {
    if (!stopped_) reached_ = stop_failing_allocations();
    stopped_ = true;
    return reached_;
  }

 private:
  bool stopped_ = false;
  bool reached_ = false;
};

}  // namespace mvd::testing
