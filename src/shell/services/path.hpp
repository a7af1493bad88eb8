#pragma once

#include <cstdint>
#include <string>

#include "commands/answer.hpp"
#include "platform/services.hpp"

namespace mvd::json {
class Value;
}

namespace mvd::shell {

// The path service: of the framework's folder lookups, the system's temporary folder, which the
// guided tour's sample project goes into.

// The path service's number for the temporary folder, the only one this program resolves.
inline constexpr std::uint32_t kTempDirectory = 12;

// The system's temporary folder: $TMPDIR when it is an absolute UTF-8 path, else "/tmp".
std::string temp_directory(const platform::Environment& environment);

// path resolve_directory: `directory` (a folder number) and an optional `path` below it, which
// this program does not resolve.
commands::Answer resolve_directory(const platform::Environment& environment, const json::Value& args);

}  // namespace mvd::shell
