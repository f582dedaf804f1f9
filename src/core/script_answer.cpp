/*
 * Checks PowerShell output against the exact shape each query prints, and returns the values or an
 * Error naming what came instead. outputLines splits the lines, strips CR and drops trailing blank
 * lines. parseCount reads one bounded decimal count. shown turns someone else's line into a short
 * printable form, which unexpectedOutput puts in the messages.
 */
#include "core/script_answer.h"

#include <algorithm>
#include <iterator>

#include "core/casefold.h"
#include "core/text.h"

namespace zam {

namespace {

constexpr size_t kShownCharacters = 60;
// With nine digits at most, a count stays below 10^9, so value * 10 + digit never passes
// uint32_t's 4294967295.
constexpr size_t kMaxCountDigits = 9;

// A line of someone else's output as it may stand in our log: control
// characters could rewrite the console line, a long line would bury the rest.
std::string shown(std::string_view line) {
  std::u32string cps = utf8ToCodePoints(trimSpace(line));
  // The cut counts code points, not bytes, so no multibyte character is split. A 70-character line
  // keeps 60 characters and gains "...".
  bool cut = cps.size() > kShownCharacters;
  if (cut) cps.resize(kShownCharacters);
  for (char32_t& c : cps) {
    // U+FFFD, which stands in for malformed UTF-8, becomes '?' like any unprintable character.
    if (c == 0xFFFD || !isPrintable(c)) c = U'?';
  }
  std::string text = codePointsToUtf8(cps);
  if (cut) text += "...";
  return text;
}

Error refused(std::string_view output) { return Error::message(unexpectedOutput(output)); }

// The lines of `output` without the CR of CR LF ends; trailing blank lines
// (PowerShell ends its last line too) are left out.
std::vector<std::string> outputLines(std::string_view output) {
  std::vector<std::string> lines = split(output, '\n');
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  while (!lines.empty() && trimSpace(lines.back()).empty()) lines.pop_back();
  return lines;
}

bool parseCount(std::string_view text, uint32_t& value) {
  std::string digits = trimSpace(text);
  // The text is trimmed first, so " 42 " reads as 42. Signs fail the digit test, so "-1" and "+1"
  // are refused.
  if (digits.empty() || digits.size() > kMaxCountDigits) return false;
  value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

}  // namespace

std::string unexpectedOutput(std::string_view output) {
  for (const std::string& line : split(output, '\n')) {
    // Only the first non-blank line is quoted. Output of nothing but spaces and line breaks gives
    // "no output".
    if (!trimSpace(line).empty()) return "unexpected output: " + shown(line);
  }
  return "no output";
}

Result<uint32_t> readCount(std::string_view output) {
  Result<uint32_t> result;
  // On failure the value is reset to 0 along with the error.
  if (!parseCount(output, result.value)) result = {0, refused(output)};
  return result;
}

Result<std::vector<uint32_t>> readCounts(std::string_view output, size_t n) {
  Result<std::vector<uint32_t>> result;
  std::vector<std::string> lines = outputLines(output);
  if (lines.empty()) {
    result.error = refused(output);
    return result;
  }
  for (const std::string& line : lines) {
    uint32_t count = 0;
    if (!parseCount(line, count)) {
      // A blank line gets its own message, since shown would quote an empty line.
      result = {{}, trimSpace(line).empty() ? Error::message("unexpected output: blank line in place of a count")
                                            : refused(line)};
      return result;
    }
    result.value.push_back(count);
  }
  // Every line is parsed before the number of lines is checked, so a malformed line is reported
  // first. "3\n4\n" with n = 3 gives "2 counts, 3 expected".
  if (result.value.size() != n) {
    result = {{}, Error::message("unexpected output: " + std::to_string(lines.size()) + " counts, " +
                                 std::to_string(n) + " expected")};
  }
  return result;
}

Result<bool> readDirtyOrClean(std::string_view output) {
  Result<bool> result;
  std::string answer = trimSpace(output);
  if (answer == "dirty") {
    result.value = true;
  } else if (answer != "clean") {
    result.error = refused(output);
  }
  return result;
}

Result<std::vector<std::string>> readCountedList(std::string_view output) {
  Result<std::vector<std::string>> result;
  std::vector<std::string> lines = outputLines(output);
  uint32_t count = 0;
  if (lines.empty() || !parseCount(lines.front(), count)) {
    result.error = refused(output);
    return result;
  }
  // lines is not empty here, so this cannot underflow. "2\na\nb" gives 2, matching the announced
  // count.
  const size_t given = lines.size() - 1;
  if (given != count) {
    result.error = Error::message("unexpected output: " + std::to_string(count) + " announced, " +
                                  std::to_string(given) + " listed");
    return result;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    if (trimSpace(lines[i]).empty()) {
      result = {{}, Error::message("unexpected output: blank line in place of an entry")};
      return result;
    }
    // Entries are kept untrimmed, apart from the CR that outputLines removed.
    result.value.push_back(std::move(lines[i]));
  }
  return result;
}

Result<std::vector<std::string>> readLinesNaming(std::string_view output, std::string_view name) {
  Result<std::vector<std::string>> result;
  const std::string folded = foldCase(name);
  // This uses a plain split, so blank lines anywhere are skipped, and empty output gives an empty
  // list with no error.
  for (const std::string& line : split(output, '\n')) {
    std::string text = trimSpace(line);
    if (text.empty()) continue;
    if (!contains(foldCase(text), folded)) {
      result = {{}, refused(text)};
      return result;
    }
    result.value.push_back(std::move(text));
  }
  return result;
}

}  // namespace zam
