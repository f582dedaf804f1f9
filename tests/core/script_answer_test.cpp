/*
 * Tests the parsers that turn a script's printed output into counts, a flag or lists, refusing
 * anything that does not have exactly the expected shape. A refusal is a Result whose error
 * context is "no output" or starts with "unexpected output:". The reason helper reads that text,
 * and each table also checks that a refused value stays at its default. unexpectedOutput builds
 * the text shown for output that was not understood.
 */
#include "core/script_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zam {
namespace {

using Lines = std::vector<std::string>;

// The reason an answer was refused, or "" when it was taken.
template <typename T>
std::string reason(const Result<T>& r) {
  // An empty string stands for success, so each table can hold the expected refusal in one column.
  return r.error ? r.error.context() : std::string();
}

TEST(UnexpectedOutput, ShowsTheFirstNonBlankLineSafely) {
  // The first line with anything but white space is trimmed and shown; past 60 characters it is
  // cut to 60 and "..." is added. ESC, CR, DEL, each invalid byte and the U+202E bidirectional
  // override become '?'.
  const struct {
    std::string output;
    std::string text;
  } cases[] = {
      {"", "no output"},
      {" \r\n\t\r\n\n", "no output"},
      {"WARNING: x\r\nmore\r\n", "unexpected output: WARNING: x"},
      {"\r\n\r\n  removed  \r\n", "unexpected output: removed"},
      // 60 characters stay whole; a 61st is cut with "..." after the 60th.
      {std::string(60, 'a'), "unexpected output: " + std::string(60, 'a')},
      {std::string(61, 'a') + "\r\n", "unexpected output: " + std::string(60, 'a') + "..."},
      // Characters, not bytes: 61 two-byte characters are cut after 60 of them.
      {[] {
         std::string s;
         // 61 copies of a two-byte character make 122 bytes but 61 characters, so the cut falls
         // after byte 120.
         for (int i = 0; i < 61; ++i) s += "\xC3\xA4";
         return s;
       }(),
       [] {
         std::string s = "unexpected output: ";
         for (int i = 0; i < 60; ++i) s += "\xC3\xA4";
         return s + "...";
       }()},
      // An escape sequence or a carriage return inside cannot rewrite the console line.
      {"a\x1b[2Kb\rc\x7f" "d", "unexpected output: a?[2Kb?c?d"},
      {"bad \xff\xfe byte", "unexpected output: bad ?? byte"},
      {"\xE2\x80\xAEright-to-left", "unexpected output: ?right-to-left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(unexpectedOutput(c.output), c.text);
  }
}

TEST(ReadCount, OnlyACountIsACount) {
  // Surrounding white space and trailing blank lines are allowed; a sign, a second number or a
  // second line is refused, and the refusal quotes the first line. At most nine digits are
  // accepted, so 1000000000 is refused even though it fits in uint32_t.
  const struct {
    std::string output;
    uint32_t value;
    std::string refusal;
  } cases[] = {
      {"0\r\n", 0, ""},
      {"  17 \r\n\r\n", 17, ""},
      {"999999999", 999999999, ""},
      {"", 0, "no output"},
      {"\r\n", 0, "no output"},
      {"1000000000", 0, "unexpected output: 1000000000"},
      {"-1", 0, "unexpected output: -1"},
      {"1 2", 0, "unexpected output: 1 2"},
      {"2\r\n3\r\n", 0, "unexpected output: 2"},
      {"Get-MpPreference : Invalid class\r\n", 0, "unexpected output: Get-MpPreference : Invalid class"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Result<uint32_t> r = readCount(c.output);
    EXPECT_EQ(reason(r), c.refusal);
    EXPECT_EQ(r.value, c.value);
  }
}

TEST(ReadCounts, ExactlyTheCountsAsked) {
  // LF or CRLF line ends and trailing blank lines are accepted. The number of counts must equal
  // the one asked for, and a blank line between counts is refused.
  const struct {
    std::string output;
    std::vector<uint32_t> values;
    std::string refusal;
  } cases[] = {
      {"0\r\n2\r\n0\r\n1\r\n", {0, 2, 0, 1}, ""},
      {"0\n2\n0\n1\n\r\n\n", {0, 2, 0, 1}, ""},
      {"0\r\n2\r\n0\r\n", {}, "unexpected output: 3 counts, 4 expected"},
      {"0\r\n2\r\n0\r\n1\r\n5\r\n", {}, "unexpected output: 5 counts, 4 expected"},
      {"0\r\n\r\n0\r\n1\r\n", {}, "unexpected output: blank line in place of a count"},
      {"0\r\ntwo\r\n0\r\n1\r\n", {}, "unexpected output: two"},
      {"", {}, "no output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Result<std::vector<uint32_t>> r = readCounts(c.output, 4);
    EXPECT_EQ(reason(r), c.refusal);
    EXPECT_EQ(r.value, c.values);
  }
}

TEST(ReadDirtyOrClean, TwoAnswersOnly) {
  // Only lowercase dirty or clean, on a single line; any other letter case or a second line is
  // refused.
  const struct {
    std::string output;
    bool dirty;
    std::string refusal;
  } cases[] = {
      {"dirty\r\n", true, ""},
      {" clean \r\n\r\n", false, ""},
      {"Dirty\r\n", false, "unexpected output: Dirty"},
      {"clean\r\ndirty\r\n", false, "unexpected output: clean"},
      {"", false, "no output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Result<bool> r = readDirtyOrClean(c.output);
    EXPECT_EQ(reason(r), c.refusal);
    EXPECT_EQ(r.value, c.dirty);
  }
}

TEST(ReadCountedList, TheCountVouchesForTheEntries) {
  // The first line announces how many entries follow and must match them. Entries keep their own
  // leading and trailing blanks; only the CR of the line end is removed. Trailing lines that are
  // empty or hold only blanks are dropped before counting, so "2, C:\a, blank" gives 1 listed.
  const struct {
    std::string output;
    Lines items;
    std::string refusal;
  } cases[] = {
      {"0\r\n", {}, ""},
      {"2\r\nC:\\a\r\n\\ZAM Proxy Manager\\Updater\r\n", {"C:\\a", "\\ZAM Proxy Manager\\Updater"}, ""},
      // Entries keep their own blanks; only the CR of the line end goes.
      {"1\n C:\\padded \n\r\n\r\n", {" C:\\padded "}, ""},
      {"2\r\nC:\\a\r\n", {}, "unexpected output: 2 announced, 1 listed"},
      {"1\r\nC:\\a\r\nC:\\b\r\n", {}, "unexpected output: 1 announced, 2 listed"},
      {"2\r\nC:\\a\r\n \r\n", {}, "unexpected output: 2 announced, 1 listed"},
      {"2\r\n\r\nC:\\a\r\n", {}, "unexpected output: blank line in place of an entry"},
      {"C:\\a\r\n", {}, "unexpected output: C:\\a"},
      {"", {}, "no output"},
      {"removed\r\n", {}, "unexpected output: removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Result<std::vector<std::string>> r = readCountedList(c.output);
    EXPECT_EQ(reason(r), c.refusal);
    EXPECT_EQ(r.value, c.items);
  }
}

TEST(ReadLinesNaming, EveryLineMustNameIt) {
  // Unlike the other readers, empty output is accepted and gives an empty list. Blank lines are
  // skipped and lines are trimmed; each must contain the name without regard to case, and the
  // refusal quotes the first line that does not.
  const struct {
    std::string output;
    Lines lines;
    std::string refusal;
  } cases[] = {
      {"", {}, ""},
      {" \r\n\t\r\n", {}, ""},
      {"C:\\ZAM Proxy Manager\r\n\r\n  d:\\zam proxy manager\\x  \r\n",
       {"C:\\ZAM Proxy Manager", "d:\\zam proxy manager\\x"},
       ""},
      {"C:\\ZAM Proxy Manager\r\nWARNING: Defender is off\r\n", {}, "unexpected output: WARNING: Defender is off"},
      {"C:\\ZAM Proxy\r\n", {}, "unexpected output: C:\\ZAM Proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Result<std::vector<std::string>> r = readLinesNaming(c.output, "ZAM Proxy Manager");
    EXPECT_EQ(reason(r), c.refusal);
    EXPECT_EQ(r.value, c.lines);
  }
}

}  // namespace
}  // namespace zam
