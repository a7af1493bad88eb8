/*
 * Formats a JSON failure together with its position, wraps that text as a serialization error, and
 * quotes an application error as a JSON string.
 */
#include "json/error.hpp"

#include <charconv>

#include "json/writer.hpp"

namespace mvd::json {

namespace {
void append_decimal(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion fits and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}
}  // namespace

std::string Error::text() const {
  std::string out = message;
  if (has_position) {
    out += " at line ";
    append_decimal(out, line);
    out += " column ";
    append_decimal(out, column);
  }
  return out;
}

}  // namespace mvd::json

namespace mvd {

AppError app_error_from_json(const json::Error& error) { return AppError::serialization(error.text()); }

std::string app_error_to_json(const AppError& error) { return json::quote(app_error_display(error)); }

}  // namespace mvd
