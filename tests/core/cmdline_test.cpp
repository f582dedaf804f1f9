/*
 * Pins the exact text that quoteArgument and buildCommandLine produce for Windows command lines.
 * Each argument case lists its expected encoding, and buildCommandLine is checked both for joining
 * with single spaces and for treating the program name differently from its arguments.
 */
#include "core/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zam {
namespace {

struct QuoteCase {
  const char* name;
  std::string arg;
  std::string encoded;
};

// Expected encodings by the CommandLineToArgvW rules. The Windows tests
// decode these through the real parser; here we pin the exact text.
const QuoteCase kQuoteCases[] = {
    {"empty", "", R"("")"},
    {"plain", "abc", "abc"},
    {"space", "a b", R"("a b")"},
    {"only a space", " ", R"(" ")"},
    {"tab", "a\tb", "\"a\tb\""},
    {"leading and trailing blanks", " a ", R"(" a ")"},
    {"quote", R"(a"b)", R"(a\"b)"},
    {"only a quote", R"(")", R"(\")"},
    {"two quotes", R"("")", R"(\"\")"},
    {"quote with space", R"(say "hi")", R"("say \"hi\"")"},
    {"backslash alone", R"(\)", R"(\)"},
    {"backslashes inside stay single", R"(C:\Program Files\x)", R"("C:\Program Files\x")"},
    {"unquoted trailing backslash stays single", R"(C:\dir\)", R"(C:\dir\)"},
    {"quoted trailing backslash doubled", R"(C:\my dir\)", R"("C:\my dir\\")"},
    {"quoted trailing backslash run doubled", R"(a b\\\)", R"("a b\\\\\\")"},
    {"backslash before quote", R"(a\"b)", R"(a\\\"b)"},
    {"backslash run before quote", R"(a\\\"b)", R"(a\\\\\\\"b)"},
    {"backslash run before quote, quoted", R"(a \\"b)", R"("a \\\\\"b")"},
    {"backslashes not before a quote", R"(\\server\share)", R"(\\server\share)"},
    {"line feed kept, not quoted", "a\nb", "a\nb"},
    {"carriage return and line feed", "a\r\nb c", "\"a\r\nb c\""},
    {"non-ASCII", "Grüße €😀", "\"Grüße €😀\""},
    {"script", "Remove-Item -LiteralPath 'C:\\a b\\' -Force\nexit 3",
     "\"Remove-Item -LiteralPath 'C:\\a b\\' -Force\nexit 3\""},
};

TEST(QuoteArgument, EncodesEachCase) {
  for (const QuoteCase& c : kQuoteCases) {
    // Quotes are added when the argument is empty or holds a space or tab, but not for a line feed
    // alone. Each quote gets a backslash. A backslash run is doubled only before a quote or before
    // the closing quote; for example, the three trailing backslashes of the quoted-run case become
    // six.
    EXPECT_EQ(quoteArgument(c.arg), c.encoded) << c.name;
  }
}

TEST(BuildCommandLine, JoinsProgramAndEncodedArgumentsWithSingleSpaces) {
  // With no arguments the result is the program alone, with no trailing space; an empty argument
  // still appears as a pair of quotes.
  EXPECT_EQ(buildCommandLine("sc.exe", {}), "sc.exe");
  EXPECT_EQ(buildCommandLine("sc.exe", {"stop", "ZAM$tunnel 1"}), R"(sc.exe stop "ZAM$tunnel 1")");
  EXPECT_EQ(buildCommandLine("powershell.exe", {"-Command", "", "a\"b"}), R"(powershell.exe -Command "" a\"b)");
}

TEST(BuildCommandLine, KeepsTheProgramNameAsGivenButQuotesItWhenItHoldsABlank) {
  EXPECT_EQ(buildCommandLine(R"(C:\Tools\sc.exe)", {"x"}), R"(C:\Tools\sc.exe x)");
  // No escapes in the first word: a trailing backslash stays single.
  EXPECT_EQ(buildCommandLine(R"(C:\Program Files\p.exe)", {"x"}), R"("C:\Program Files\p.exe" x)");
  EXPECT_EQ(buildCommandLine("a\tb", {}), "\"a\tb\"");
}

}  // namespace
}  // namespace zam
