#pragma once

#include "text/error.hpp"
#include "text/outcome.hpp"

namespace mvd {

// The outcome of every operation that can fail: a value or an AppError.
template <class T>
using Result = Outcome<T, AppError>;

using Status = Result<void>;

}  // namespace mvd
