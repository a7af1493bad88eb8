#pragma once

namespace mvd::testing {

// Whether this build runs under AddressSanitizer, whose allocator ends the process when memory
// runs out instead of failing the allocation.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace mvd::testing
