#pragma once
// Date and time texts of the banner and the log, from a broken-down local time.

#include <string>

namespace zam {

struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1-12
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;             // 0 = Sunday
  int utcOffsetMinutes = 0;    // local time minus UTC
  std::string zoneAbbreviation;  // empty when the system gives none
};

// 2025-01-31T14:05:09+01:00, or ...Z at offset zero.
std::string formatRfc3339(const LocalTime& t);
// Fri, 31 Jan 2025 14:05:09 CET, or +0100 in place of a missing abbreviation.
std::string formatRfc1123(const LocalTime& t);
// 14:05:09
std::string formatClock(const LocalTime& t);
// 20250131T140509Z from a UTC time (the offset is not shown): a stamp that
// sorts by time and is a valid file name.
std::string formatCompactUtc(const LocalTime& utc);

}  // namespace zam
