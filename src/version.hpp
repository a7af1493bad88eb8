/*
 * Constant strings that identify the program.
 */
#pragma once

namespace mvd {

inline constexpr const char* kAppName = "Morvathdeck";
inline constexpr const char* kAppIdentifier = "com.tollwain.morvathdeck";
// Changing the value recompiles only version.cpp.
extern const char* const kAppVersion;

}  // namespace mvd
