#pragma once

#include <ostream>

#include "commands/answer.hpp"

namespace mvd::commands {
// Readable failure output for answers.
inline void PrintTo(const Answer& answer, std::ostream* os) { *os << (answer.ok ? "ok " : "err ") << answer.json; }
}  // namespace mvd::commands
