/*
 * Converts between Instant values and RFC 3339 text, and gives an instant's local date. Writing
 * splits the seconds into a day and a time of day; to_civil_utc turns the day into a date, whose
 * text Rfc3339Writer keeps for the next instant of the same day. Reading walks the text once
 * through Scanner, stops at the first failure and goes back to seconds through days_from_civil.
 * The two calendar functions share one shifted day count, so their constants must change together.
 */
#include "text/time.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <ctime>

#include "text/unicode.hpp"

namespace mvd::text {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last and keeps the month lengths
  // regular. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is lowered first to round down: y = -1
  // gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilTime to_civil_utc(Instant t) {
  std::int64_t days = t.seconds / 86400;
  std::int64_t rem = t.seconds % 86400;
  // An instant before 1970 leaves a negative remainder: second -1 becomes day -1 with 86399
  // seconds, that is 23:59:59 of the day before.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days, so that dividing by 365 gives the year of the era. On
  // its last day, doe 146096, this is (146096 - 100 + 4 - 1) / 365 = 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
  // next civil year; the line below adds it.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  const auto r = static_cast<unsigned>(rem);
  return CivilTime{y, m, d, r / 3600, (r / 60) % 60, r % 60};
}

namespace {

// A cursor over the text for parse_rfc3339. Its reading steps answer an empty view on success and
// a failure text otherwise, telling a text that ends early from one with a wrong character.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Reads exactly `width` ASCII digits.
  std::string_view number(int width, unsigned& value) {
    value = 0;
    for (int k = 0; k < width; ++k) {
      if (pos_ >= s_.size()) return kTimeTooShort;
      const char c = s_[pos_];
      if (c < '0' || c > '9') return kTimeInvalid;
      value = value * 10 + static_cast<unsigned>(c - '0');
      ++pos_;
    }
    return {};
  }

  std::string_view expect(char want) {
    if (pos_ >= s_.size()) return kTimeTooShort;
    if (s_[pos_] != want) return kTimeInvalid;
    ++pos_;
    return {};
  }

  bool at_end() const { return pos_ >= s_.size(); }
  // Reads without a bounds check, so at_end() must have been false at this position.
  char peek() const { return s_[pos_]; }
  void skip(std::size_t n = 1) { pos_ += n; }
  std::string_view rest() const { return s_.substr(pos_); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

TimeParseResult fail(std::string_view message) { return TimeParseResult{Instant{}, message}; }

// Leaves the calling function with the failure text, so it works only where a TimeParseResult is
// returned. The loop that runs once makes it a single statement.
#define MVD_SCAN(expr)                   \
  do {                                   \
    const std::string_view e_ = (expr);  \
    if (!e_.empty()) return fail(e_);    \
  } while (0)

}  // namespace

namespace {

// "00" to "99", two characters each.
constexpr std::array<char, 200> make_two_digits() {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}
constexpr std::array<char, 200> kTwoDigits = make_two_digits();

char* two_digits(char* out, unsigned v) {
  std::memcpy(out, &kTwoDigits[2 * v], 2);
  return out + 2;
}

// `v` in exactly `width` digits (v < 10^width).
char* fixed_digits(char* out, std::uint32_t v, int width) {
  // Fills from the right in pairs; an odd width leaves one digit for the front. For 250 in width
  // 3, "50" goes to out + 1, then '2' to out[0].
  for (int i = width; i > 0; i -= 2) {
    if (i == 1) {
      out[0] = static_cast<char>('0' + v);
      break;
    }
    two_digits(out + i - 2, v % 100);
    v /= 100;
  }
  return out + width;
}

// At least four digits, zero-padded on the left.
char* year_digits(char* out, std::uint64_t v) {
  if (v < 10000) return fixed_digits(out, static_cast<std::uint32_t>(v), 4);
  return std::to_chars(out, out + 24, v).ptr;
}

}  // namespace

char* Rfc3339Writer::write(char* out, Instant t, Zone zone) {
  std::int64_t day = t.seconds / 86400;
  std::int64_t rem = t.seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --day;
  }
  // day_ starts at 0, which is also the real day 1970-01-01, so the size must tell whether a date
  // is kept at all.
  if (day != day_ || date_size_ == 0) {
    const CivilTime c = to_civil_utc(t);
    // The longest date is a sign, twelve year digits and seven more characters, 20 bytes in all,
    // which fits date_.
    char* d = date_;
    if (c.year < 0) {
      *d++ = '-';
      d = year_digits(d, static_cast<std::uint64_t>(-c.year));
    } else {
      if (c.year > 9999) *d++ = '+';
      d = year_digits(d, static_cast<std::uint64_t>(c.year));
    }
    *d++ = '-';
    d = two_digits(d, c.month);
    *d++ = '-';
    d = two_digits(d, c.day);
    *d++ = 'T';
    day_ = day;
    date_size_ = static_cast<std::uint8_t>(d - date_);
  }
  // A copy of fixed size (the buffer has the room); what lies past the date is overwritten next.
  std::memcpy(out, date_, sizeof date_);
  out += date_size_;
  const auto r = static_cast<unsigned>(rem);
  out = two_digits(out, r / 3600);
  *out++ = ':';
  out = two_digits(out, r / 60 % 60);
  *out++ = ':';
  out = two_digits(out, r % 60);
  if (const std::uint32_t n = t.nanos; n != 0) {
    *out++ = '.';
    if (n % 1'000'000 == 0) {
      out = fixed_digits(out, n / 1'000'000, 3);
    } else if (n % 1'000 == 0) {
      out = fixed_digits(out, n / 1'000, 6);
    } else {
      out = fixed_digits(out, n, 9);
    }
  }
  if (zone == Zone::Z) {
    *out++ = 'Z';
  } else {
    std::memcpy(out, "+00:00", 6);
    out += 6;
  }
  return out;
}

namespace {

std::string format_with(Instant t, Zone zone) {
  char buf[kMaxRfc3339Size];
  Rfc3339Writer writer;
  return std::string(buf, writer.write(buf, t, zone));
}

}  // namespace

std::string format_rfc3339(Instant t) { return format_with(t, Zone::Z); }

std::string format_rfc3339_offset(Instant t) { return format_with(t, Zone::Offset); }

// The order of the checks decides which failure is reported. Month and day ranges are tested as
// soon as they are read, but the length of the month only at the end, so February 30 with hour 24
// is out of range, not impossible.
TimeParseResult parse_rfc3339(std::string_view text) {
  Scanner in(text);
  unsigned year, month, day, hour, minute, second;

  MVD_SCAN(in.number(4, year));
  MVD_SCAN(in.expect('-'));
  MVD_SCAN(in.number(2, month));
  if (month < 1 || month > 12) return fail(kTimeOutOfRange);
  MVD_SCAN(in.expect('-'));
  MVD_SCAN(in.number(2, day));
  if (day < 1 || day > 31) return fail(kTimeOutOfRange);

  if (in.at_end()) return fail(kTimeTooShort);
  if (in.peek() != 'T' && in.peek() != 't' && in.peek() != ' ') return fail(kTimeInvalid);
  in.skip();

  MVD_SCAN(in.number(2, hour));
  if (hour > 23) return fail(kTimeOutOfRange);
  MVD_SCAN(in.expect(':'));
  MVD_SCAN(in.number(2, minute));
  if (minute > 59) return fail(kTimeOutOfRange);
  MVD_SCAN(in.expect(':'));
  MVD_SCAN(in.number(2, second));
  if (second > 60) return fail(kTimeOutOfRange);

  std::uint32_t nanos = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.skip();
    if (in.at_end()) return fail(kTimeTooShort);
    if (in.peek() < '0' || in.peek() > '9') return fail(kTimeInvalid);
    // The weight of the first fraction digit in nanoseconds: ".25" adds 2 * 100,000,000 and 5 *
    // 10,000,000.
    std::uint32_t scale = 100'000'000;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
      nanos += static_cast<std::uint32_t>(in.peek() - '0') * scale;  // past the ninth digit scale is 0
      scale /= 10;
      in.skip();
    }
  }

  std::int64_t offset_seconds = 0;
  if (in.at_end()) return fail(kTimeTooShort);
  const std::string_view rest = in.rest();
  if (rest.size() >= 3 && ascii_equal_ignore_case(rest.substr(0, 3), "UTC")) {
    in.skip(3);
  } else if (in.peek() == 'Z' || in.peek() == 'z') {
    in.skip();
  } else if (in.peek() == '+' || in.peek() == '-') {
    const bool negative = in.peek() == '-';
    in.skip();
    unsigned oh, om;
    MVD_SCAN(in.number(2, oh));
    MVD_SCAN(in.expect(':'));
    MVD_SCAN(in.number(2, om));
    if (om > 59 || oh > 23) return fail(kTimeOutOfRange);
    offset_seconds = (static_cast<std::int64_t>(oh) * 60 + om) * 60;
    if (negative) offset_seconds = -offset_seconds;
  } else {
    return fail(kTimeInvalid);
  }

  if (!is_blank(in.rest())) return fail(kTimeTooLong);
  if (day > days_in_month(year, month)) return fail(kTimeImpossible);

  // A leap second (ss = 60) lands on the first instant of the next second.
  const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // The offset is how far local time is ahead of UTC, so it is subtracted: 10:00:00+01:30 has
  // offset 5400 and becomes 08:30:00Z.
  const std::int64_t utc = local - offset_seconds;
  // Only instants that format back to a four-digit year are accepted, so every value read can be
  // written again in a form this reader takes.
  if (utc < kFirstWritableSecond || utc > kLastWritableSecond) return fail(kTimeOutOfRange);
  return TimeParseResult{Instant{utc, nanos}, {}};
}

std::string format_local_date(Instant t) {
  // localtime_r is not required to read TZ itself, so the zone is loaded first.
  tzset();
  const auto secs = static_cast<std::time_t>(t.seconds);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) {
    const CivilTime c = to_civil_utc(t);
    tm.tm_year = static_cast<int>(c.year - 1900);
    tm.tm_mon = static_cast<int>(c.month - 1);
    tm.tm_mday = static_cast<int>(c.day);
  }
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}

}  // namespace mvd::text
