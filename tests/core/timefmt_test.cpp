/*
 * Checks three formatters of LocalTime against a table of expected text: an RFC 3339 timestamp, an
 * RFC 1123 date line and a bare hh:mm:ss clock. A second test gives month and weekday values
 * outside their ranges and checks what is printed in their place.
 */
#include "core/timefmt.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

// Builds a LocalTime field by field. The cases use weekday 0 for Sunday (2023-12-03 prints "Sun")
// and 5 for Friday, and an offset in minutes east of UTC (60 prints +01:00, -330 prints -05:30).
LocalTime at(int year, int month, int day, int hour, int minute, int second, int weekday, int offset,
             std::string zone) {
  LocalTime t;
  t.year = year, t.month = month, t.day = day;
  t.hour = hour, t.minute = minute, t.second = second;
  t.weekday = weekday;
  t.utcOffsetMinutes = offset;
  t.zoneAbbreviation = std::move(zone);
  return t;
}

TEST(TimeFormat, Table) {
  struct Case {
    LocalTime t;
    const char* rfc3339;
    const char* rfc1123;
    const char* clock;
  };
  // The rows pin down these rules. A zero offset gives "Z" in RFC 3339. RFC 1123 prints the zone
  // abbreviation when it is non-empty and a signed hhmm offset otherwise. Year 999 is padded to
  // 0999. An offset of -30 keeps its sign as -00:30 although the hour part is zero.
  const Case cases[] = {
      {at(2025, 1, 31, 14, 5, 9, 5, 60, "CET"), "2025-01-31T14:05:09+01:00", "Fri, 31 Jan 2025 14:05:09 CET",
       "14:05:09"},
      {at(2025, 1, 31, 14, 5, 9, 5, 60, ""), "2025-01-31T14:05:09+01:00", "Fri, 31 Jan 2025 14:05:09 +0100",
       "14:05:09"},
      {at(2024, 7, 4, 0, 0, 0, 4, 0, "UTC"), "2024-07-04T00:00:00Z", "Thu, 04 Jul 2024 00:00:00 UTC", "00:00:00"},
      {at(2024, 7, 4, 23, 59, 59, 4, 0, ""), "2024-07-04T23:59:59Z", "Thu, 04 Jul 2024 23:59:59 +0000", "23:59:59"},
      {at(2023, 12, 3, 9, 30, 0, 0, -330, ""), "2023-12-03T09:30:00-05:30", "Sun, 03 Dec 2023 09:30:00 -0530",
       "09:30:00"},
      {at(2023, 3, 6, 1, 2, 3, 1, -300, "EST"), "2023-03-06T01:02:03-05:00", "Mon, 06 Mar 2023 01:02:03 EST",
       "01:02:03"},
      {at(2022, 10, 11, 12, 13, 14, 2, 345, ""), "2022-10-11T12:13:14+05:45", "Tue, 11 Oct 2022 12:13:14 +0545",
       "12:13:14"},
      {at(2022, 9, 28, 18, 0, 0, 3, 840, ""), "2022-09-28T18:00:00+14:00", "Wed, 28 Sep 2022 18:00:00 +1400",
       "18:00:00"},
      {at(2022, 11, 26, 6, 7, 8, 6, -720, ""), "2022-11-26T06:07:08-12:00", "Sat, 26 Nov 2022 06:07:08 -1200",
       "06:07:08"},
      {at(2021, 2, 1, 10, 0, 0, 1, -30, ""), "2021-02-01T10:00:00-00:30", "Mon, 01 Feb 2021 10:00:00 -0030",
       "10:00:00"},
      {at(999, 4, 5, 6, 7, 8, 0, 0, ""), "0999-04-05T06:07:08Z", "Sun, 05 Apr 0999 06:07:08 +0000", "06:07:08"},
      {at(2020, 5, 1, 0, 0, 0, 5, 0, ""), "2020-05-01T00:00:00Z", "Fri, 01 May 2020 00:00:00 +0000", "00:00:00"},
      {at(2020, 6, 1, 0, 0, 0, 1, 0, ""), "2020-06-01T00:00:00Z", "Mon, 01 Jun 2020 00:00:00 +0000", "00:00:00"},
      {at(2020, 8, 1, 0, 0, 0, 6, 0, ""), "2020-08-01T00:00:00Z", "Sat, 01 Aug 2020 00:00:00 +0000", "00:00:00"},
  };
  for (const Case& c : cases) {
    // Names the failing row by its RFC 3339 text, since the loop body is shared by every case.
    SCOPED_TRACE(c.rfc3339);
    EXPECT_EQ(formatRfc3339(c.t), c.rfc3339);
    EXPECT_EQ(formatRfc1123(c.t), c.rfc1123);
    EXPECT_EQ(formatClock(c.t), c.clock);
  }
}

TEST(TimeFormat, OutOfRangeNamesDoNotReadPastTheTables) {
  EXPECT_EQ(formatRfc1123(at(2025, 13, 1, 0, 0, 0, 7, 0, "X")), "???, 01 ??? 2025 00:00:00 X");
  EXPECT_EQ(formatRfc1123(at(2025, 0, 1, 0, 0, 0, -1, 0, "X")), "???, 01 ??? 2025 00:00:00 X");
}

}  // namespace
}  // namespace zam
