#include "core/timefmt.h"

#include <cstdlib>

namespace zam {

namespace {

// The sign goes before the padding, and width counts only digits: 5 at width 4 gives "0005", and
// -5 at width 2 gives "-05".
void appendNumber(std::string& out, long long value, int width) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
  out += digits;
}

// Sign, hours and minutes of the offset, with `separator` between them.
void appendOffset(std::string& out, int offsetMinutes, std::string_view separator) {
  // Example: -90 minutes gives "-01:30" with ":" and "-0130" with no separator; zero gives
  // "+00:00", though formatRfc3339 writes Z in that case.
  out += offsetMinutes < 0 ? '-' : '+';
  long long minutes = std::llabs(offsetMinutes);
  appendNumber(out, minutes / 60, 2);
  out += separator;
  appendNumber(out, minutes % 60, 2);
}

void appendClock(std::string& out, const LocalTime& t) {
  appendNumber(out, t.hour, 2);
  out += ':';
  appendNumber(out, t.minute, 2);
  out += ':';
  appendNumber(out, t.second, 2);
}

// Out-of-range values show as "???" instead of reading past the table.
template <size_t N>
const char* name(const char* const (&names)[N], int index) {
  return index >= 0 && static_cast<size_t>(index) < N ? names[index] : "???";
}

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string formatRfc3339(const LocalTime& t) {
  std::string out;
  appendNumber(out, t.year, 4);
  out += '-';
  appendNumber(out, t.month, 2);
  out += '-';
  appendNumber(out, t.day, 2);
  out += 'T';
  appendClock(out, t);
  if (t.utcOffsetMinutes == 0) {
    out += 'Z';
  } else {
    appendOffset(out, t.utcOffsetMinutes, ":");
  }
  return out;
}

std::string formatRfc1123(const LocalTime& t) {
  std::string out = name(kWeekdays, t.weekday);
  out += ", ";
  appendNumber(out, t.day, 2);
  out += ' ';
  // month runs 1-12, while the table starts at 0.
  out += name(kMonths, t.month - 1);
  out += ' ';
  appendNumber(out, t.year, 4);
  out += ' ';
  appendClock(out, t);
  out += ' ';
  // An abbreviation, when given, replaces the numeric offset entirely.
  if (t.zoneAbbreviation.empty()) {
    appendOffset(out, t.utcOffsetMinutes, "");
  } else {
    out += t.zoneAbbreviation;
  }
  return out;
}

std::string formatClock(const LocalTime& t) {
  std::string out;
  appendClock(out, t);
  return out;
}

// With no separators the stamp holds no ':'; the offset and zone fields of utc are not read.
std::string formatCompactUtc(const LocalTime& utc) {
  std::string out;
  appendNumber(out, utc.year, 4);
  appendNumber(out, utc.month, 2);
  appendNumber(out, utc.day, 2);
  out += 'T';
  appendNumber(out, utc.hour, 2);
  appendNumber(out, utc.minute, 2);
  appendNumber(out, utc.second, 2);
  out += 'Z';
  return out;
}

}  // namespace zam
