/*
 * Checks how instants are written as RFC 3339 text, read back from it and shown as a local date.
 * Most tests walk a table of cases; the parser's results are compared through the formatter or
 * with the exact instant, and its failures with fixed error texts. An instant is a count of
 * seconds since 1970 plus nanoseconds that always count forward, also before 1970. The last test
 * changes the process-wide TZ variable and puts it back at its end.
 */
#include "text/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace mvd::text {
namespace {

// 2025-01-31T09:05:00Z
constexpr std::int64_t kBase = 1738314300;

TEST(FormatRfc3339, FewestFractionDigitsThatHoldTheInstant) {
  struct Case {
    Instant t;
    std::string z;
  };
  // Fractions come in groups of three digits: none, 3, 6 or 9. So 123'456'700 ns needs all nine,
  // trailing zeros included, while 1'000 ns fits in six. The instant {-1, 500'000'000} is half a
  // second before 1970, hence 23:59:59.500.
  const std::vector<Case> cases = {
      {{kBase, 0}, "2025-01-31T09:05:00Z"},
      {{kBase, 250'000'000}, "2025-01-31T09:05:00.250Z"},
      {{kBase, 123'456'700}, "2025-01-31T09:05:00.123456700Z"},
      {{kBase, 1'000}, "2025-01-31T09:05:00.000001Z"},
      {{kBase, 1}, "2025-01-31T09:05:00.000000001Z"},
      {{kBase, 999'999'000}, "2025-01-31T09:05:00.999999Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 500'000'000}, "1969-12-31T23:59:59.500Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
      {{-62167219200, 0}, "0000-01-01T00:00:00Z"},
      {{253402300799, 0}, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.t), c.z);
    // The offset form is the same text with "+00:00" in place of the "Z".
    EXPECT_EQ(format_rfc3339_offset(c.t), c.z.substr(0, c.z.size() - 1) + "+00:00");
    const auto back = parse_rfc3339(c.z);
    // A failed parse ends the test here, before its value is compared.
    ASSERT_TRUE(back.ok()) << c.z << ": " << back.error;
    EXPECT_EQ(back.value, c.t) << c.z;
    const auto back_offset = parse_rfc3339(format_rfc3339_offset(c.t));
    ASSERT_TRUE(back_offset.ok());
    EXPECT_EQ(back_offset.value, c.t);
  }
}

TEST(ParseRfc3339, AcceptsEveryOffsetAndConvertsToUtc) {
  struct Case {
    std::string in;
    std::string utc;
  };
  // UTC is the written time minus the offset: 04:35 at -04:30 is 09:05, and 00:30 at +23:59 falls
  // on the day before, at 00:31.
  const std::vector<Case> cases = {
      {"2025-01-31T11:05:00+02:00", "2025-01-31T09:05:00Z"},
      {"2025-01-31T04:35:00-04:30", "2025-01-31T09:05:00Z"},
      {"1999-12-31T23:30:00-01:00", "2000-01-01T00:30:00Z"},
      {"2000-01-01T00:30:00+23:59", "1999-12-31T00:31:00Z"},
      {"2025-01-31t09:05:00z", "2025-01-31T09:05:00Z"},
      {"2025-01-31 09:05:00UTC", "2025-01-31T09:05:00Z"},
      {"2025-01-31T09:05:00uTc", "2025-01-31T09:05:00Z"},
      {"2025-01-31T09:05:00-00:00", "2025-01-31T09:05:00Z"},
      {"2025-01-31T09:05:00.5Z", "2025-01-31T09:05:00.500Z"},
      {"2025-01-31T11:05:00.123456789+02:00", "2025-01-31T09:05:00.123456789Z"},
      {"2025-01-31T09:05:00.1234567899999Z", "2025-01-31T09:05:00.123456789Z"},  // past nine digits: dropped
      {"2025-01-31T09:05:00.000Z", "2025-01-31T09:05:00Z"},
      {"2025-01-31T09:05:00Z \n\xC2\xA0", "2025-01-31T09:05:00Z"},  // white space after the offset
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},  // leap second: the next second's start
      {"2016-12-31T23:59:60.5Z", "2017-01-01T00:00:00.500Z"},
      // The ends of the calendar, reached through an offset: still four-digit years in UTC.
      {"9999-12-31T22:59:59.999999999-01:00", "9999-12-31T23:59:59.999999999Z"},
      {"0000-01-01T01:00:00+01:00", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59+00:00", "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    const auto r = parse_rfc3339(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error;
    // Going through the formatter normalises the fraction, so ".5" comes back as ".500" and ".000"
    // disappears.
    EXPECT_EQ(format_rfc3339(r.value), c.utc) << c.in;
  }
}

TEST(ParseRfc3339, FailsWithTheFixedTexts) {
  struct Case {
    std::string in;
    std::string_view error;
  };
  // The error tells how far reading got: text that ends too early, a character that does not fit,
  // a field outside its range, a day its month does not have, or text left over after the offset.
  // The year range applies to the UTC result: 9999-12-31T23:00:00-01:00 would be the first instant
  // of year 10000 and fails, though one nanosecond earlier is accepted above. Second 60 is a leap
  // second, but 61 is out of range.
  const std::vector<Case> cases = {
      {"", kTimeTooShort},
      {"2025", kTimeTooShort},
      {"2025-01-31", kTimeTooShort},
      {"2025-01-31T09:05", kTimeTooShort},
      {"2025-01-31T09:05:00", kTimeTooShort},        // no offset
      {"2025-01-31T09:05:00.", kTimeTooShort},
      {"2025-01-31T09:05:00+02", kTimeTooShort},
      {"2025-01-31T09:05:00+02:0", kTimeTooShort},
      {"2025-01-31X09:05:00Z", kTimeInvalid},        // separator
      {"2025/01/31T09:05:00Z", kTimeInvalid},
      {"25-01-31T09:05:00Z", kTimeInvalid},
      {"2025-1-31T09:05:00Z", kTimeInvalid},
      {"2025-01-31T09:05:00.xZ", kTimeInvalid},
      {"2025-01-31T09:05:00 Z", kTimeInvalid},
      {"2025-01-31T09:05:00+0200", kTimeInvalid},
      {"2025-01-31T09:05:00EST", kTimeInvalid},
      {"\xEF\xBC\x92\x30\x32\x35-01-31T09:05:00Z", kTimeInvalid},  // full-width digit
      {"2025-13-01T00:00:00Z", kTimeOutOfRange},
      {"2025-00-01T00:00:00Z", kTimeOutOfRange},
      {"2025-01-00T00:00:00Z", kTimeOutOfRange},
      {"2025-01-32T00:00:00Z", kTimeOutOfRange},
      {"2025-01-31T24:00:00Z", kTimeOutOfRange},
      {"2025-01-31T09:60:00Z", kTimeOutOfRange},
      {"2025-01-31T09:05:61Z", kTimeOutOfRange},
      {"2025-01-31T09:05:00+24:00", kTimeOutOfRange},
      {"2025-01-31T09:05:00-02:60", kTimeOutOfRange},
      // Instants that in UTC leave the years 0000-9999 could not be written back in this form.
      {"9999-12-31T23:59:59-01:00", kTimeOutOfRange},
      {"9999-12-31T23:00:00-01:00", kTimeOutOfRange},
      {"9999-12-31T23:59:60Z", kTimeOutOfRange},
      {"9999-12-31T23:59:60.5Z", kTimeOutOfRange},
      {"0000-01-01T00:00:00+01:00", kTimeOutOfRange},
      {"0000-01-01T00:59:59.999999999+01:00", kTimeOutOfRange},
      {"0000-01-01T00:00:00+00:01", kTimeOutOfRange},
      {"2025-02-30T00:00:00Z", kTimeImpossible},
      {"2023-02-29T00:00:00Z", kTimeImpossible},
      {"1900-02-29T00:00:00Z", kTimeImpossible},
      {"2025-04-31T00:00:00Z", kTimeImpossible},
      {"2025-01-31T09:05:00Zjunk", kTimeTooLong},
      {"2025-01-31T09:05:00+02:00 x", kTimeTooLong},
      {"2025-01-31T09:05:00ZZ", kTimeTooLong},
      {"2025-02-30T00:00:00Zx", kTimeTooLong},  // the trailing text is found before the calendar check
  };
  for (const auto& c : cases) {
    const auto r = parse_rfc3339(c.in);
    EXPECT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error, c.error) << c.in;
  }
}

TEST(FormatLocalDate, HonoursTheTimeZone) {
  const char* old = std::getenv("TZ");
  // Copied because the setenv calls below may invalidate what getenv returned; afterwards old only
  // tells whether TZ was set.
  const std::string saved = old ? old : "";
  const Instant noon{1738324800, 0};  // 2025-01-31T12:00:00Z
  // tzset() is not called between these changes, so format_local_date() has to pick up each new TZ
  // by itself.
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(format_local_date(noon), "2025-01-31");
  // In a POSIX TZ the number is what is added to local time to reach UTC, so a minus sign means
  // east. Noon UTC is 01:00 on the next day here.
  setenv("TZ", "XYZ-13", 1);  // thirteen hours east
  EXPECT_EQ(format_local_date(noon), "2025-02-01");
  setenv("TZ", "ABC+13", 1);
  // Six hours before noon is 06:00 UTC; thirteen hours west of it is 17:00 on the day before.
  EXPECT_EQ(format_local_date(Instant{1738324800 - 6 * 3600, 0}), "2025-01-30");
  // A variable that was not set is unset again, as an empty TZ is a setting of its own. The checks
  // above are EXPECTs, so a mismatch still reaches this point.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library read the restored zone, which later local-time calls may not do on their
  // own.
  tzset();
}

}  // namespace
}  // namespace mvd::text
