#include "core/options.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

using Action = ParseOutcome::Action;

struct Case {
  std::vector<std::string> args;
  Action action;
  bool noPause;         // for Run
  const char* message;  // for Error
};

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]";
  return out;
}

void expectOutcomes(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ParseOutcome got = parseOptions(c.args);
    EXPECT_EQ(got.action, c.action);
    if (c.action == Action::Run) {
      EXPECT_EQ(got.options.noPause, c.noPause);
    }
    if (c.action == Action::Error) {
      EXPECT_EQ(got.message, c.message);
    } else {
      EXPECT_EQ(got.message, "");
    }
  }
}

TEST(ParseOptions, Switch) {
  expectOutcomes({
      {{}, Action::Run, false, ""},
      {{"-y"}, Action::Run, true, ""},
      {{"--y"}, Action::Run, true, ""},
      {{"-y", "-y"}, Action::Run, true, ""},
      {{"-y=1"}, Action::Run, true, ""},
      {{"-y=t"}, Action::Run, true, ""},
      {{"-y=T"}, Action::Run, true, ""},
      {{"-y=TRUE"}, Action::Run, true, ""},
      {{"-y=true"}, Action::Run, true, ""},
      {{"--y=True"}, Action::Run, true, ""},
      {{"-y=0"}, Action::Run, false, ""},
      {{"-y=f"}, Action::Run, false, ""},
      {{"-y=F"}, Action::Run, false, ""},
      {{"-y=FALSE"}, Action::Run, false, ""},
      {{"-y=false"}, Action::Run, false, ""},
      {{"--y=False"}, Action::Run, false, ""},
      {{"-y", "-y=false"}, Action::Run, false, ""},  // the last one counts
      {{"-y=false", "-y"}, Action::Run, true, ""},
  });
}

TEST(ParseOptions, EndOfOptions) {
  expectOutcomes({
      // A switch takes no separate value: "false" is the first plain word.
      {{"-y", "false"}, Action::Run, true, ""},
      {{"word", "-y"}, Action::Run, false, ""},
      {{"-", "-y"}, Action::Run, false, ""},
      {{"--", "-y"}, Action::Run, false, ""},
      {{"-y", "--", "-x"}, Action::Run, true, ""},
      {{"-y", "word", "-x"}, Action::Run, true, ""},
      {{"", "-y"}, Action::Run, false, ""},
      {{"word", "-h"}, Action::Run, false, ""},
  });
}

TEST(ParseOptions, Help) {
  expectOutcomes({
      {{"-h"}, Action::Help, false, ""},
      {{"-help"}, Action::Help, false, ""},
      {{"--h"}, Action::Help, false, ""},
      {{"--help"}, Action::Help, false, ""},
      {{"-help=x"}, Action::Help, false, ""},
      {{"-h=1"}, Action::Help, false, ""},
      {{"-y", "-h"}, Action::Help, false, ""},
      {{"-h", "-x"}, Action::Help, false, ""},
  });
}

TEST(ParseOptions, Errors) {
  expectOutcomes({
      {{"-x"}, Action::Error, false, "flag provided but not defined: -x"},
      {{"--x"}, Action::Error, false, "flag provided but not defined: -x"},
      {{"-Y"}, Action::Error, false, "flag provided but not defined: -Y"},
      {{"-H"}, Action::Error, false, "flag provided but not defined: -H"},
      {{"-yes"}, Action::Error, false, "flag provided but not defined: -yes"},
      {{"-x=1"}, Action::Error, false, "flag provided but not defined: -x"},
      {{"-y", "-x", "-h"}, Action::Error, false, "flag provided but not defined: -x"},
      {{"---y"}, Action::Error, false, "bad flag syntax: ---y"},
      {{"-=x"}, Action::Error, false, "bad flag syntax: -=x"},
      {{"--=x"}, Action::Error, false, "bad flag syntax: --=x"},
      {{"-="}, Action::Error, false, "bad flag syntax: -="},
      {{"-y=maybe"}, Action::Error, false, "invalid boolean value \"maybe\" for -y: parse error"},
      {{"-y="}, Action::Error, false, "invalid boolean value \"\" for -y: parse error"},
      {{"-y=yes"}, Action::Error, false, "invalid boolean value \"yes\" for -y: parse error"},
      {{"-y=tRUE"}, Action::Error, false, "invalid boolean value \"tRUE\" for -y: parse error"},
      {{"-y= true"}, Action::Error, false, "invalid boolean value \" true\" for -y: parse error"},
      {{"-y=true=false"}, Action::Error, false, "invalid boolean value \"true=false\" for -y: parse error"},
  });
}

// The value of a bad switch is shown quoted the way Go's %q does it, so
// that what was typed can be seen, invisible characters included.
TEST(ParseOptions, BadValueIsQuoted) {
  struct Quote {
    std::string value;
    const char* shown;
  };
  const Quote cases[] = {
      {"a\"b", "\"a\\\"b\""},
      {"C:\\x", "\"C:\\\\x\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\a\b\f\n\r\v", "\"\\a\\b\\f\\n\\r\\v\""},
      {"\x1b[0m\x7f", "\"\\x1b[0m\\x7f\""},
      {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},      // printable letters stay
      {"\xE2\x84\xAA", "\"\xE2\x84\xAA\""},                  // Kelvin sign
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},          // emoji
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                  // a real U+FFFD
      {"a\xC2\xA0" "b", "\"a\\u00a0b\""},                    // no-break space
      {"\xC2\xAD", "\"\\u00ad\""},                           // soft hyphen
      {"\xC2\x85", "\"\\u0085\""},                           // C1 control
      {"\xE2\x80\x8B", "\"\\u200b\""},                       // zero-width space
      {"\xEF\xBB\xBF", "\"\\ufeff\""},                       // byte-order mark
      {"\xE3\x80\x80", "\"\\u3000\""},                       // ideographic space
      {"\xEE\x80\x80", "\"\\ue000\""},                       // private use
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},               // language tag
      {"\xF0\x9F\x98", "\"\\xf0\\x9f\\x98\""},               // cut-off sequence
      {"\xFF" "a", "\"\\xffa\""},
      {"\xC3\xA4\xA4", "\"\xC3\xA4\\xa4\""},                 // stray continuation byte
      {"\xC0\x80", "\"\\xc0\\x80\""},                        // overlong NUL
      {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},               // encoded surrogate
  };
  for (const Quote& q : cases) {
    SCOPED_TRACE(q.shown);
    ParseOutcome got = parseOptions({"-y=" + q.value});
    EXPECT_EQ(got.action, Action::Error);
    EXPECT_EQ(got.message, std::string("invalid boolean value ") + q.shown + " for -y: parse error");
  }
}

TEST(UsageText, NamesTheProgram) {
  EXPECT_EQ(usageText("ZAMProxyManagerRemover.exe"),
            "Usage of ZAMProxyManagerRemover.exe:\n  -y\tdo not wait for keypress before exit\n");
  EXPECT_EQ(usageText("C:\\Tools\\r.exe"), "Usage of C:\\Tools\\r.exe:\n  -y\tdo not wait for keypress before exit\n");
}

}  // namespace
}  // namespace zam
