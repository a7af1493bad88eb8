#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/instant.hpp"

namespace mvd::text {

// RFC 3339 in UTC with "Z": 2025-01-31T09:05:00Z, 2025-01-31T09:05:00.250Z,
// 2025-01-31T09:05:00.123456700Z. The fraction is absent, or 3, 6 or 9 digits, the fewest that
// hold the nanoseconds exactly. Years outside 0000-9999 (which parse_rfc3339 never gives) are
// written with a sign.
std::string format_rfc3339(Instant t);

// The same text with "+00:00" in place of "Z" (the modification time of a discovered session).
std::string format_rfc3339_offset(Instant t);

// How a written date-time ends: "Z" (the records) or "+00:00" (a discovered session's time).
enum class Zone : std::uint8_t { Z, Offset };

// The most bytes Rfc3339Writer::write puts down (a signed twelve-digit year, nine fraction digits
// and "+00:00").
inline constexpr std::size_t kMaxRfc3339Size = 48;

// Writes the text of format_rfc3339 (Zone::Z) or format_rfc3339_offset (Zone::Offset) into a
// buffer, for writers of many date-times: it keeps the date of the last instant it wrote, which
// the next one on the same day reuses.
class Rfc3339Writer {
 public:
  // `out` has room for kMaxRfc3339Size bytes; answers the end of the text written.
  char* write(char* out, Instant t, Zone zone);

 private:
  std::int64_t day_ = 0;
  std::uint8_t date_size_ = 0;  // 0: nothing kept yet
  char date_[24] = {};          // "YYYY-MM-DDT" of day_
};

// The outcome of reading a date-time text: the instant, or one of the fixed failure texts.
struct TimeParseResult {
  Instant value{};
  // Empty on success; else exactly one of the texts below.
  std::string_view error;
  bool ok() const { return error.empty(); }
};

// The first and last whole seconds that format_rfc3339 writes with four year digits:
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
inline constexpr std::int64_t kFirstWritableSecond = -62167219200;
inline constexpr std::int64_t kLastWritableSecond = 253402300799;

// The failure texts of parse_rfc3339.
inline constexpr std::string_view kTimeOutOfRange = "input is out of range";
inline constexpr std::string_view kTimeImpossible = "no possible date and time matching input";
inline constexpr std::string_view kTimeNotEnough = "input is not enough for unique date and time";
inline constexpr std::string_view kTimeInvalid = "input contains invalid characters";
inline constexpr std::string_view kTimeTooShort = "premature end of input";
inline constexpr std::string_view kTimeTooLong = "trailing input";

// Reads an RFC 3339 date-time and converts it to UTC:
//   YYYY-MM-DD, then "T", "t" or a blank, then hh:mm:ss with an optional "." and one or more
//   digits (digits past the ninth are read and dropped), then the offset: "Z", "z", "UTC" in any
//   letter case, or +hh:mm / -hh:mm (hours 00-23, minutes 00-59). White space (Unicode
//   White_Space) may follow the offset; anything else fails with "trailing input".
// Field values out of their range (month 13, hour 24, second 61, offset +24:00), and an instant
// that in UTC lies outside the years 0000-9999 (9999-12-31T23:59:59-01:00), give
// "input is out of range"; a day the month does not have (February 30) gives
// "no possible date and time matching input". A leap second (ss = 60) is read as the first
// instant of the following second, since an Instant has no room for it.
TimeParseResult parse_rfc3339(std::string_view text);

// The local calendar date of the instant as "%Y-%m-%d", in the time zone of the process
// (TZ honoured).
std::string format_local_date(Instant t);

// Conversions between an Instant and the civil UTC date and time.
struct CivilTime {
  std::int64_t year;
  unsigned month;   // 1-12
  unsigned day;     // 1-31
  unsigned hour;    // 0-23
  unsigned minute;  // 0-59
  unsigned second;  // 0-59
};
CivilTime to_civil_utc(Instant t);
// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace mvd::text
