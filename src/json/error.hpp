#pragma once

#include <cstdint>
#include <string>

#include "text/error.hpp"
#include "text/outcome.hpp"

namespace mvd::json {

// A failure of the JSON reader or writer: one message, and where in the text the reader stopped.
// Every fault found while parsing has a position; decoding an already parsed json::Value does not.
struct Error {
  std::string message;
  bool has_position = false;
  std::uint64_t line = 0;    // counted from 1 by line feeds
  std::uint64_t column = 0;  // bytes on that line before the position

  // The message, then " at line L column C" when the error has a position.
  std::string text() const;

  bool operator==(const Error&) const = default;
};

// What a reader is given. Text: content already known to be UTF-8 (read from a file as text).
// Bytes: anything (decrypted content); every JSON string is checked to be UTF-8 and one that is not
// fails with "invalid unicode code point". Both accept the same documents.
enum class Input : std::uint8_t { Text, Bytes };

// A value or the reader's error.
template <class T>
using Expected = Outcome<T, Error>;

}  // namespace mvd::json

namespace mvd {

// The backend's error for a JSON reading or writing error: Serialization, with the message and
// the position when it has one.
AppError app_error_from_json(const json::Error& error);
// An error's display text as one JSON string (command form), the whole form of an error toward the
// page.
std::string app_error_to_json(const AppError& error);

}  // namespace mvd
