// The executable's entry point, run as a real process: options, help and
// errors with their statuses, the run's console texts, the final pause.

#include <gtest/gtest.h>

#include <regex>

#include "../programs/powershell_double.h"
#include "capture.h"
#include "test_support.h"

namespace zam {
namespace {

const char kUsage[] =
    "Usage of remover.exe:\n"
    "  -backup DIR\n"
    "    \tkeep the undo data below DIR instead of %ProgramData%\\ZAM Proxy Manager Removal\n"
    "  -check\n"
    "    \tonly check for traces, change nothing; exit status 0 when clean, 1 when not\n"
    "  -h\tshow this help and exit\n"
    "  -log FILE\n"
    "    \twrite the log to FILE instead of %TEMP%\\ZAM_Proxy_Manager_force_uninstall.log\n"
    "  -n\tpreview: list what the removal would act on, change nothing\n"
    "  -no-backup\n"
    "    \tremove without keeping undo data\n"
    "  -report FILE\n"
    "    \talso write a JSON report of the run to FILE\n"
    "  -y\tdo not wait for keypress before exit\n";
const char kPrompt[] = "Press Enter to exit...";

test::ProgramRun runRemover(const std::string& args, const std::string& stdinBytes = {}) {
  std::string exe = test::testPathFromEnv("ZAM_REMOVER_EXE");
  return test::runWithFiles(exe, "remover.exe" + (args.empty() ? "" : " " + args), stdinBytes);
}

TEST(Entry, OptionErrorsAndHelpEndBeforeAnythingElse) {
  struct Case {
    const char* args;
    uint32_t status;
    std::string err;
  } cases[] = {
      {"-h", 0, kUsage},
      {"--help", 0, kUsage},
      {"-x", 2, std::string("flag provided but not defined: -x\n") + kUsage},
      {"---y", 2, std::string("bad flag syntax: ---y\n") + kUsage},
      {"-=x", 2, std::string("bad flag syntax: -=x\n") + kUsage},
      {"-y=maybe", 2, std::string("invalid boolean value \"maybe\" for -y: parse error\n") + kUsage},
      {"/?", 0, kUsage},
      {"-?", 0, kUsage},
      // A leftover word never starts the removal.
      {"word -y", 2, std::string("unexpected argument: word\n") + kUsage},
      {"-y help", 2, std::string("unexpected argument: help\n") + kUsage},
      {"-y -- -n", 2, std::string("unexpected argument: -n\n") + kUsage},
      {"-n -check", 2, std::string("-n and -check cannot be used together\n") + kUsage},
      {"-report", 2, std::string("flag needs an argument: -report\n") + kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    test::ProgramRun run = runRemover(c.args);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "") << "no banner, no prompt";
  }
}

// A whole run: banner, the nine headings, summary; the prompt only without
// an effective -y, and an empty standard input never hangs the pause.
TEST(Entry, RunShowsBannerHeadingsSummaryAndPausesUnlessTold) {
  struct Case {
    const char* args;
    bool prompt;
  } cases[] = {
      {"-y", false},
      {"--y=true", false},
      {"-y=false", true},
  };
  // The last checks ask PowerShell, and no answer is no pass: Wine has
  // none, so the double answers, from an empty store of its own.
  test::ScratchDir store("store");
  test::EnvOverride storeEnv(test::kPsDoubleStore, store.path());
  test::EnvOverride path("PATH", test::testPathFromEnv("ZAM_POWERSHELL_DOUBLE_DIR") + ";" +
                                     test::environment("PATH").value_or(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    test::ProgramRun run = runRemover(c.args);
    ASSERT_TRUE(run.started);
    const std::string& out = run.out;
    std::string sep(60, '=');
    size_t bannerEnd = out.find(sep + "\n", sep.size());
    ASSERT_NE(bannerEnd, std::string::npos) << out;
    std::regex banner(sep + "\n ZAM Proxy Manager - FORCED REMOVAL\n"
                            " (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                            "\\d{4} \\d\\d:\\d\\d:\\d\\d ([A-Z]{2,5}|[+-]\\d{4})\n");
    EXPECT_TRUE(std::regex_match(out.substr(0, bannerEnd), banner)) << out;
    std::string firstHeading = sep + "\n\n[1/9 Kill processes]\n";
    EXPECT_EQ(out.substr(bannerEnd, firstHeading.size()), firstHeading);

    size_t at = 0;
    for (const char* h : {"[1/9 Kill processes]", "[2/9 Stop + delete services]",
                          "[3/9 Purge Windows Installer database]", "[4/9 Delete files and folders]",
                          "[5/9 Remove Defender exclusions]", "[6/9 Clean system PATH]",
                          "[7/9 Firewall rules + scheduled tasks]", "[8/9 Sweep remaining registry traces]",
                          "[9/9 Verification]"}) {
      size_t found = out.find(std::string("\n\n") + h + "\n", at);
      ASSERT_NE(found, std::string::npos) << h << " in order after an empty line\n" << out;
      at = found + 1;
    }

    std::string verdict = run.exitCode == 0 ? "  FORCED REMOVAL COMPLETE. Reboot recommended, then reinstall.\n"
                                            : "  INCOMPLETE - reboot and run this tool again.\n";
    size_t logAt = out.rfind("  Log: ");
    ASSERT_NE(logAt, std::string::npos) << out;
    size_t logEnd = out.find('\n', logAt);
    std::string logLine = out.substr(logAt, logEnd + 1 - logAt);
    EXPECT_TRUE(std::regex_match(logLine, std::regex(R"(  Log: [A-Z]:\\.*\\ZAM_Proxy_Manager_force_uninstall\.log\n)")))
        << logLine;
    std::string summary = "\n\n" + sep + "\n" + verdict + logLine + sep + "\n\n" + (c.prompt ? kPrompt : "");
    ASSERT_GE(out.size(), summary.size());
    EXPECT_EQ(out.substr(out.size() - summary.size()), summary) << out;
    EXPECT_EQ(run.exitCode, 0u) << "a clean prefix gives the COMPLETE verdict";
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace zam
