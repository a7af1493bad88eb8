#pragma once

#include <cstddef>
#include <string>

namespace mvd::text {

// Sets the size of `s` to n without filling the new bytes: for a caller that writes them all before
// reading any. Zero-filling a buffer of tens of megabytes first costs as much as writing it.
inline void resize_uninitialized(std::string& s, std::size_t n) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  // Answers n, not the size handed in: libstdc++ 12 hands in the grown capacity when it reallocates.
  s.resize_and_overwrite(n, [n](char*, std::size_t) { return n; });
#else
  s.resize(n);
#endif
}

}  // namespace mvd::text
