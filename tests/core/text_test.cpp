/*
 * Tests the text helpers: conversions between UTF-16, UTF-8 and code points, shownText, trimSpace,
 * split, replaceAll, contains and startsWith. Unpaired surrogates travel as three-byte WTF-8 forms
 * in both directions, so names that are not valid Unicode convert and come back unchanged. Bytes
 * that are not UTF-8 become U+FFFD when read into UTF-16.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

TEST(Utf16ToUtf8, Table) {
  struct Case {
    std::u16string in;
    std::string out;
    const char* what;
  };
  // utf16ToUtf8 ends at the first NUL unit. A lone surrogate becomes its three-byte form rather
  // than U+FFFD, and a high surrogate pairs only with a low surrogate right after it, as in D800
  // D800 DC00.
  const Case cases[] = {
      {u"", "", "empty"},
      {u"C:\\Temp", "C:\\Temp", "ASCII"},
      {std::u16string(u"abc\0def", 7), "abc", "stops at the first NUL"},
      {std::u16string(u"\0abc", 4), "", "NUL first"},
      {u"\u00C4\u03A3\u0416\u20AC", "\xC3\x84\xCE\xA3\xD0\x96\xE2\x82\xAC", "two- and three-byte forms"},
      {u"\U0001F600", "\xF0\x9F\x98\x80", "surrogate pair"},
      {u"\uFFFF", "\xEF\xBF\xBF", "last BMP code point"},
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", "last code point"},
      {{0xD800}, "\xED\xA0\x80", "lone high surrogate at the end"},
      {{0xDC00}, "\xED\xB0\x80", "lone low surrogate"},
      {{0xD800, u'a'}, "\xED\xA0\x80" "a", "high surrogate before a letter"},
      {{0xD800, 0xD800, 0xDC00}, "\xED\xA0\x80\xF0\x90\x80\x80", "high surrogate before a pair"},
      {{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80", "pair in the wrong order"},
      {{0xD800, 0}, "\xED\xA0\x80", "high surrogate before NUL"},
      {{0xDFFF, 0xFFFD}, "\xED\xBF\xBF\xEF\xBF\xBD", "a real U+FFFD stays apart from a surrogate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf16ToUtf8(c.in), c.out);
  }
}

TEST(Utf8ToUtf16, Table) {
  struct Case {
    std::string in;
    std::u16string out;
    const char* what;
  };
  // Each byte that fails to complete a valid sequence becomes its own U+FFFD, so an overlong
  // two-byte slash gives two and a sequence beyond U+10FFFF gives four. NUL is kept here, unlike
  // in utf16ToUtf8.
  const Case cases[] = {
      {"", u"", "empty"},
      {"abc", u"abc", "ASCII"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3), "NUL is kept"},
      {"\xC3\x84\xE2\x82\xAC", u"\u00C4\u20AC", "two- and three-byte forms"},
      {"\xF0\x9F\x98\x80", u"\U0001F600", "four bytes become a pair"},
      {"\xFF", u"\uFFFD", "byte that never occurs"},
      {"\x80" "a", u"\uFFFDa", "lone continuation byte"},
      {"\xC3", u"\uFFFD", "cut off at the end"},
      {"\xE2\x82" "a", u"\uFFFD\uFFFDa", "cut off before a letter"},
      {"\xC0\xAF", u"\uFFFD\uFFFD", "overlong slash"},
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", "overlong three-byte"},
      {"\xED\xA0\x80", std::u16string{0xD800}, "encoded lone surrogate (WTF-8)"},
      {"a\xED\xBF\xBF" "b", std::u16string{u'a', 0xDFFF, u'b'}, "encoded lone low surrogate"},
      {"\xED\xA0", u"\uFFFD\uFFFD", "encoded surrogate cut off"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", "beyond U+10FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8ToUtf16(c.in), c.out);
  }
}

TEST(Utf8, RoundTripsEveryCodePoint) {
  // Unpaired surrogates included: a name the system gives goes back to it unchanged.
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    std::u32string one(1, c);
    std::string utf8 = codePointsToUtf8(one);
    ASSERT_EQ(utf8ToCodePoints(utf8), one) << std::hex << uint32_t(c);
    ASSERT_EQ(utf16ToUtf8(utf8ToUtf16(utf8)), utf8) << std::hex << uint32_t(c);
  }
}

TEST(CodePointsToUtf8, InvalidCodePointsBecomeReplacement) {
  // The lone surrogate keeps its three-byte form, while 0x110000, past the last code point,
  // becomes U+FFFD.
  EXPECT_EQ(codePointsToUtf8(std::u32string{0xD800, U'a', 0x110000}), "\xED\xA0\x80" "a\xEF\xBF\xBD");
}

TEST(Utf16, NamesWithUnpairedSurrogatesRoundTrip) {
  const std::u16string names[] = {
      {u'Z', u'A', u'M', u' ', 0xD800, u' ', u'x'},
      {u'x', 0xDFFF, u'y'},
      {0xDC00, 0xD800},
      {0xD83D, 0xDE00, 0xDE00},  // a pair, then a lone low surrogate
  };
  for (const std::u16string& name : names) {
    EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(name)), name);
  }
}

TEST(ShownText, Table) {
  struct Case {
    std::string in;
    std::string out;
    const char* what;
  };
  const Case cases[] = {
      {"", "", "empty"},
      {"C:\\Program Files\\ZAM Proxy Manager", "C:\\Program Files\\ZAM Proxy Manager", "a path as it is"},
      {"\xC3\xA4\xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC \xF0\x9F\x98\x80", "letters, symbols, emoji"},
      {"x\r\n[14:00:33]   [OK] No ZAM", "x\\r\\n[14:00:33]   [OK] No ZAM", "a forged log line stays on its line"},
      {"\x1b[31mred", "\\x1b[31mred", "escape sequence"},
      {"a\tb\a\b\v\f", "a\\tb\\a\\b\\v\\f", "named C0 controls"},
      {std::string("a\0b", 3), "a\\x00b", "NUL"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f", "other C0 and DEL"},
      {"\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F", "\\u0080\\u0085\\u009B\\u009F", "C1 controls"},
      {"\xC2\xA0", "\xC2\xA0", "no-break space after C1 is shown"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029", "line and paragraph separators"},
      {"x\xED\xA0\x80y\xED\xBF\xBF", "x\\uD800y\\uDFFF", "unpaired surrogates (WTF-8)"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "a real U+FFFD"},
      {"\xFF\xC3", "\\xff\\xc3", "bytes that are no UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shownText(c.in), c.out);
  }
}

TEST(TrimSpace, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Unicode white space such as next line, no-break and ideographic spaces is trimmed from both
  // ends only. Zero-width space and the byte-order mark do not count as white space, and malformed
  // bytes are kept.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {" \t\r\n abc \r\n", "abc"},
      {"a b\tc", "a b\tc"},
      {"\v\fx\x0B", "x"},
      {"\xC2\x85x\xC2\xA0", "x"},                      // next line, no-break space
      {"\xE1\x9A\x80x\xE2\x80\x80\xE2\x80\x8A", "x"},  // ogham space, en quad, hair space
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},              // line and paragraph separator
      {"\xE2\x80\xAFx\xE2\x81\x9F\xE3\x80\x80", "x"},  // narrow no-break, math, ideographic space
      {"\xE3\x80\x80\xC3\xA4 \xC3\xB6\xE3\x80\x80", "\xC3\xA4 \xC3\xB6"},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is no white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is the byte-order mark
      {"\xFF x \xFE", "\xFF x \xFE"},                              // malformed bytes are kept as they are
      {" \xFF ", "\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimSpace(c.in), c.out);
  }
}

TEST(Split, Table) {
  struct Case {
    std::string in;
    char sep;
    std::vector<std::string> out;
  };
  // Every separator ends a field, so n separators give n+1 fields, and empty input gives one empty
  // field.
  const Case cases[] = {
      {"", ';', {""}},
      {";", ';', {"", ""}},
      {"a", ';', {"a"}},
      {"a;b", ';', {"a", "b"}},
      {"a;;b;", ';', {"a", "", "b", ""}},
      {";a", ';', {"", "a"}},
      {"C:\\a;D:\\b", '\\', {"C:", "a;D:", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(split(c.in, c.sep), c.out);
  }
}

TEST(ReplaceAll, Table) {
  struct Case {
    std::string in, from, to, out;
  };
  // Matches are taken left to right without overlap, and inserted text is not searched again, so
  // "--" with "-" replaced by "+-" gives "+-+-".
  const Case cases[] = {
      {"", "-", "", ""},
      {"a-b-c", "-", "", "abc"},
      {"--", "-", "+-", "+-+-"},
      {"aaa", "aa", "b", "ba"},
      {"it's", "'", "''", "it''s"},
      {"abc", "", "x", "abc"},  // nothing to look for: unchanged, and no endless loop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " / " + c.from);
    EXPECT_EQ(replaceAll(c.in, c.from, c.to), c.out);
  }
}

TEST(ContainsAndStartsWith, EdgeCases) {
  // An empty needle is found in any text and counts as a prefix of any text.
  EXPECT_TRUE(contains("abc", ""));
  EXPECT_TRUE(contains("abc", "bc"));
  EXPECT_FALSE(contains("abc", "abcd"));
  EXPECT_TRUE(startsWith("abc", ""));
  EXPECT_TRUE(startsWith("abc", "abc"));
  EXPECT_FALSE(startsWith("ab", "abc"));
  EXPECT_FALSE(startsWith("abc", "bc"));
}

}  // namespace
}  // namespace zam
