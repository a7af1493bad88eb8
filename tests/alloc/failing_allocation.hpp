#pragma once

#include <cstdint>

// The operator new of the allocation tests' binary (failing_allocation.cpp): while armed, it
// counts the allocations made through it and makes the chosen one fail, once, as memory running
// out would (std::bad_alloc; a null pointer from the nothrow forms).

namespace mvd::testing {

// Counting starts; the `nth` allocation from here (from 1) fails.
void fail_allocation(std::uint64_t nth);
// Counting stops. Answers whether the chosen allocation was reached (and failed).
bool stop_failing_allocations();
// The allocations counted since fail_allocation.
std::uint64_t allocations_counted();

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
