/*
 * Tests the command-line parser, its help text and the argument list built for an elevated
 * relaunch. parseOptions turns the arguments into an outcome whose action is Run, Help, Version or
 * Error. Run carries the parsed options and Error carries a message worded like Go's flag package.
 * The cases pin how switches take values, where parsing stops, which combinations are refused and
 * which outcome wins when several apply. relaunchArguments is checked by parsing its output again
 * and comparing the options.
 */
#include "core/options.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

using Action = ParseOutcome::Action;

// One expected outcome. noPause is compared only when the action is Run, and message only when it
// is Error; for the other three actions the message must be empty.
struct Case {
  std::vector<std::string> args;
  Action action;
  bool noPause;         // for Run
  const char* message;  // for Error
};

// Brackets each argument so that empty strings and spaces show in the trace; the arguments "" and
// -y show as [][-y].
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

// A switch takes one or two leading dashes and an optional =value. The accepted spellings here are
// 1, 0, t, f, T, F, true, false, TRUE, FALSE, True and False, and the last occurrence on the line
// wins.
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

// Parsing ends at the first word, a lone "-" or after "--"; whatever is
// left is a mistake, and a destructive tool does not start on one.
TEST(ParseOptions, LeftoverWordsAreErrors) {
  // A switch never takes the next argument as its value, so -y false stops at false. A lone --
  // ends parsing and is itself accepted, but anything after it is reported, even a valid switch.
  // Only the first leftover is named.
  expectOutcomes({
      {{"-y", "--"}, Action::Run, true, ""},
      {{"--"}, Action::Run, false, ""},
      {{"-y", "false"}, Action::Error, false, "unexpected argument: false"},
      {{"word", "-y"}, Action::Error, false, "unexpected argument: word"},
      {{"-", "-y"}, Action::Error, false, "unexpected argument: -"},
      {{"--", "-y"}, Action::Error, false, "unexpected argument: -y"},
      {{"-y", "--", "-x"}, Action::Error, false, "unexpected argument: -x"},
      {{"-y", "word", "-x"}, Action::Error, false, "unexpected argument: word"},
      {{"", "-y"}, Action::Error, false, "unexpected argument: "},
      {{"word", "-h"}, Action::Error, false, "unexpected argument: word"},
      {{"help"}, Action::Error, false, "unexpected argument: help"},
      {{"-y", "/y"}, Action::Error, false, "unexpected argument: /y"},
  });
}

// Help wins over valid switches before or after it, and an undefined flag after -h gives no error.
// An undefined flag or leftover word before -h is still an error. Any value after -h or -help is
// ignored.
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
      // The Windows habits for help.
      {{"/?"}, Action::Help, false, ""},
      {{"-?"}, Action::Help, false, ""},
      {{"--?"}, Action::Help, false, ""},
      {{"-y", "/?"}, Action::Help, false, ""},
  });
}

// The version ends the run like help, but only on an otherwise sound
// command line: a mistake in it is still a bad command line.
TEST(ParseOptions, Version) {
  // Unlike help, the version only wins once the whole line is sound. A later -h still turns it
  // into Help, and -version=false simply runs. A leftover, an undefined flag, a refused
  // combination or a bad value of its own gives Error.
  expectOutcomes({
      {{"-version"}, Action::Version, false, ""},
      {{"--version"}, Action::Version, false, ""},
      {{"-y", "-version=true", "-report", "r.json"}, Action::Version, false, ""},
      {{"-version=false", "-y"}, Action::Run, true, ""},
      {{"-version", "-h"}, Action::Help, false, ""},
      {{"-version", "extra"}, Action::Error, false, "unexpected argument: extra"},
      {{"-version", "-x"}, Action::Error, false, "flag provided but not defined: -x"},
      {{"-version", "-n", "-check"}, Action::Error, false, "-n and -check cannot be used together"},
      {{"-version=2"}, Action::Error, false, "invalid boolean value \"2\" for -version: parse error"},
  });
}

// Flag names are case-sensitive and must match whole, so -Y, -H and -yes are undefined, and the
// message shows them with one dash and no value. Three dashes, or an empty name before =, is bad
// syntax. A boolean value is everything after the first =, so a space or a second = makes it
// invalid.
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
      {"\xED\xA0\x80", "\"\\ud800\""},                         // unpaired surrogate typed (WTF-8)
  };
  for (const Quote& q : cases) {
    SCOPED_TRACE(q.shown);
    ParseOutcome got = parseOptions({"-y=" + q.value});
    EXPECT_EQ(got.action, Action::Error);
    EXPECT_EQ(got.message, std::string("invalid boolean value ") + q.shown + " for -y: parse error");
  }
}

TEST(ParseOptions, ModesAndValues) {
  struct ModeCase {
    std::vector<std::string> args;
    Mode mode;
    std::string report, log, backup;
    bool noBackup;
    // Defaults to false, so rows that do not test msi exit codes can leave it out.
    bool msiExitCodes = false;
  };
  // -n selects Preview and -check selects Check, with Remove when neither is set. -n=false after
  // -n returns to Remove, and -n=false beside -check is allowed. A value option takes its value
  // after = or from the next argument, even one starting with a dash, and the last occurrence
  // wins.
  const ModeCase cases[] = {
      {{}, Mode::Remove, "", "", "", false},
      {{"-msi-exit-codes"}, Mode::Remove, "", "", "", false, true},
      {{"--msi-exit-codes=true", "-msi-exit-codes=0"}, Mode::Remove, "", "", "", false, false},
      {{"-check", "-msi-exit-codes"}, Mode::Check, "", "", "", false, true},
      {{"-n"}, Mode::Preview, "", "", "", false},
      {{"--n=true"}, Mode::Preview, "", "", "", false},
      {{"-n", "-n=false"}, Mode::Remove, "", "", "", false},
      {{"-check"}, Mode::Check, "", "", "", false},
      {{"-check", "-n=false"}, Mode::Check, "", "", "", false},
      {{"-report", "C:\\r.json"}, Mode::Remove, "C:\\r.json", "", "", false},
      {{"-report=C:\\r.json"}, Mode::Remove, "C:\\r.json", "", "", false},
      {{"--log", "D:\\logs\\zam.log", "-y"}, Mode::Remove, "", "D:\\logs\\zam.log", "", false},
      // A value option takes the next argument whatever it looks like.
      {{"-log", "-y"}, Mode::Remove, "", "-y", "", false},
      {{"-report", "a=b", "-report", "c"}, Mode::Remove, "c", "", "", false},
      {{"-backup", "E:\\undo"}, Mode::Remove, "", "", "E:\\undo", false},
      {{"-no-backup"}, Mode::Remove, "", "", "", true},
      {{"-n", "-report", "p.json", "-log=l.txt"}, Mode::Preview, "p.json", "l.txt", "", false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ParseOutcome got = parseOptions(c.args);
    ASSERT_EQ(got.action, Action::Run) << got.message;
    EXPECT_EQ(got.options.mode, c.mode);
    EXPECT_EQ(got.options.reportPath, c.report);
    EXPECT_EQ(got.options.logPath, c.log);
    EXPECT_EQ(got.options.backupDir, c.backup);
    EXPECT_EQ(got.options.noBackup, c.noBackup);
    EXPECT_EQ(got.options.msiExitCodes, c.msiExitCodes);
  }
}

// These rows refuse a value option with nothing after it to take, and an empty path given in
// either form. They also refuse -n together with -check, and -backup together with -no-backup, in
// either order and whatever form switched them on.
TEST(ParseOptions, MisusedOptions) {
  expectOutcomes({
      {{"-report"}, Action::Error, false, "flag needs an argument: -report"},
      {{"-y", "--log"}, Action::Error, false, "flag needs an argument: -log"},
      {{"-backup="}, Action::Error, false, "invalid value \"\" for flag -backup: a path is needed"},
      {{"-log", ""}, Action::Error, false, "invalid value \"\" for flag -log: a path is needed"},
      {{"-n", "-check"}, Action::Error, false, "-n and -check cannot be used together"},
      {{"-check=1", "--n"}, Action::Error, false, "-n and -check cannot be used together"},
      {{"-backup", "D:\\u", "-no-backup"}, Action::Error, false, "-backup and -no-backup cannot be used together"},
      {{"-check=maybe"}, Action::Error, false, "invalid boolean value \"maybe\" for -check: parse error"},
      {{"-no-backup=2"}, Action::Error, false, "invalid boolean value \"2\" for -no-backup: parse error"},
      {{"-msi-exit-codes=yes"}, Action::Error, false,
       "invalid boolean value \"yes\" for -msi-exit-codes: parse error"},
      {{"-msi-exit-codes", "-n", "-check"}, Action::Error, false, "-n and -check cannot be used together"},
      {{"-N"}, Action::Error, false, "flag provided but not defined: -N"},
      {{"-report", "r.json", "extra"}, Action::Error, false, "unexpected argument: extra"},
  });
}

// Options are listed alphabetically. A one-letter switch without a value shares its line with the
// description after a tab. Other entries put the description on the next line after four spaces
// and a tab. The program path given appears verbatim in the first line.
TEST(UsageText, ListsEveryOptionInGoLayout) {
  EXPECT_EQ(usageText("C:\\Tools\\r.exe"),
            "Usage of C:\\Tools\\r.exe:\n"
            "  -backup DIR\n"
            "    \tkeep the undo data below DIR instead of %ProgramData%\\ZAM Proxy Manager Removal\n"
            "  -check\n"
            "    \tonly check for traces, change nothing; exit status 0 when clean, 1 when not\n"
            "  -h\tshow this help and exit\n"
            "  -log FILE\n"
            "    \twrite the log to FILE instead of %TEMP%\\ZAM_Proxy_Manager_force_uninstall.log\n"
            "  -msi-exit-codes\n"
            "    \tend a removal with msiexec's exit codes: 0 complete, 3010 restart required, 1603 failed, 1618 busy\n"
            "  -n\tpreview: list what the removal would act on, change nothing\n"
            "  -no-backup\n"
            "    \tremove without keeping undo data\n"
            "  -report FILE\n"
            "    \talso write a JSON report of the run to FILE\n"
            "  -version\n"
            "    \tprint the version and exit\n"
            "  -y\tdo not wait for keypress before exit\n");
}

// The elevated instance gets every option but -y (its window must stay
// open), in a form the parser reads back as the same options.
TEST(RelaunchArguments, RoundTripWithoutTheSwitch) {
  // The lines carry what the relaunch must preserve: a path with a space, a value starting with a
  // dash, a value containing =, a switch set to false and the = form of a value option.
  const std::vector<std::vector<std::string>> lines = {
      {"-y"},
      {"-n", "-report", "C:\\out dir\\r.json", "-log", "-odd", "-y"},
      {"-check", "-y=false"},
      {"-backup", "D:\\undo=here", "--report=x"},
      {"-no-backup", "-log", "C:\\l.txt"},
      {"-msi-exit-codes", "-y"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(joined(line));
    ParseOutcome first = parseOptions(line);
    ASSERT_EQ(first.action, Action::Run);
    // The list is built from the parsed options rather than the original arguments, so only what
    // parsing kept can come back.
    std::vector<std::string> again = relaunchArguments(first.options);
    ParseOutcome second = parseOptions(again);
    ASSERT_EQ(second.action, Action::Run) << second.message;
    // noPause is false on the second parse even for lines that set -y.
    EXPECT_FALSE(second.options.noPause);
    EXPECT_EQ(second.options.mode, first.options.mode);
    EXPECT_EQ(second.options.reportPath, first.options.reportPath);
    EXPECT_EQ(second.options.logPath, first.options.logPath);
    EXPECT_EQ(second.options.backupDir, first.options.backupDir);
    EXPECT_EQ(second.options.noBackup, first.options.noBackup);
    EXPECT_EQ(second.options.msiExitCodes, first.options.msiExitCodes);
  }
}

}  // namespace
}  // namespace zam
