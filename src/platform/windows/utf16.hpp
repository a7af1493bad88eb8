#pragma once

// UTF-8 text to and from the UTF-16 of the wide Win32 calls.

#include <windows.h>

#include <string>
#include <string_view>

namespace mvd::platform {

inline std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Unpaired surrogates become U+FFFD; with `strict` they make the answer empty instead.
inline std::string narrow(std::wstring_view s, bool strict = false) {
  if (s.empty()) return {};
  DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  int n = ::WideCharToMultiByte(CP_UTF8, flags, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace mvd::platform
