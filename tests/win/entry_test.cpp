// The executable's entry point, run as a real process: options, help and
// errors with their statuses, the run's console texts, the final pause.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <vector>

#include "../programs/powershell_double.h"
#include "capture.h"
#include "core/cmdline.h"
#include "core/options.h"
#include "run/version.h"
#include "test_support.h"

namespace zam {
namespace {

// The text itself is pinned by the core's own tests.
const std::string kUsage = usageText("remover.exe");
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
      {"-x", 2, "flag provided but not defined: -x\n" + kUsage},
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

// -version prints the version the build set and nothing else, without
// elevation or lock; a command line that is wrong otherwise stays an error.
TEST(Entry, VersionPrintsTheBuildsVersionAndEnds) {
  test::ProgramRun run = runRemover("-version");
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, std::string(toolVersion()) + "\n");
  EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(1\.3\.0\+([0-9a-f]{7,}|unknown)\n)"))) << run.out;

  test::ProgramRun wrong = runRemover("-version -y extra");
  EXPECT_EQ(wrong.exitCode, 2u);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "unexpected argument: extra\n" + kUsage);
}

const std::string kSeparator(60, '=');

// The last checks ask PowerShell, and no answer is no pass: Wine has none,
// so the double answers, from an empty store of its own.
class CleanMachine {
 public:
  CleanMachine()
      : storeEnv_(test::kPsDoubleStore, store_.path()),
        path_("PATH", test::testPathFromEnv("ZAM_POWERSHELL_DOUBLE_DIR") + ";" + test::environment("PATH").value_or("")) {}

 private:
  test::ScratchDir store_{"store"};
  test::EnvOverride storeEnv_;
  test::EnvOverride path_;
};

// The banner with its title, up to and with its closing separator.
void expectBanner(const std::string& out, const std::string& title, size_t& bannerEnd) {
  bannerEnd = out.find(kSeparator + "\n", kSeparator.size());
  ASSERT_NE(bannerEnd, std::string::npos) << out;
  std::regex banner(kSeparator + "\n ZAM Proxy Manager - " + title +
                    "\n (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                    "\\d{4} \\d\\d:\\d\\d:\\d\\d ([A-Z]{2,5}|[+-]\\d{4})\n");
  EXPECT_TRUE(std::regex_match(out.substr(0, bannerEnd), banner)) << out;
  bannerEnd += kSeparator.size() + 1;
}

// Each heading in order, after an empty line.
void expectHeadings(const std::string& out, const std::vector<const char*>& headings) {
  size_t at = 0;
  for (const char* h : headings) {
    size_t found = out.find(std::string("\n\n[") + h + "]\n", at);
    ASSERT_NE(found, std::string::npos) << h << " in order after an empty line\n" << out;
    at = found + 1;
  }
}

const std::vector<const char*> kStages = {
    "1/9 Kill processes",
    "2/9 Stop + delete services",
    "3/9 Purge Windows Installer database",
    "4/9 Delete files and folders",
    "5/9 Remove Defender exclusions",
    "6/9 Clean system PATH",
    "7/9 Firewall rules + scheduled tasks",
    "8/9 Sweep remaining registry traces",
    "9/9 Verification",
};

// A whole removal: banner, where the undo data goes, the nine headings,
// summary; the prompt only without an effective -y, and an empty standard
// input never hangs the pause.
TEST(Entry, RunShowsBannerHeadingsSummaryAndPausesUnlessTold) {
  struct Case {
    const char* args;
    bool prompt;
  } cases[] = {
      {"-y", false},
      {"--y=true", false},
      {"-y=false", true},
  };
  CleanMachine machine;
  test::ScratchDir backup("backup");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    test::ProgramRun run = runRemover(std::string(c.args) + " -backup \"" + backup.path() + "\"");
    ASSERT_TRUE(run.started);
    const std::string& out = run.out;
    size_t bannerEnd = 0;
    expectBanner(out, "FORCED REMOVAL", bannerEnd);
    std::smatch undo;
    std::string afterBanner = out.substr(bannerEnd);
    ASSERT_TRUE(std::regex_search(afterBanner, undo, std::regex(R"(^  Undo data: (.*\\\d{8}T\d{6}Z(-\d+)?)\n\n\[1/9 Kill processes\]\n)")))
        << out;
    const std::string undoFolder = undo[1];
    EXPECT_EQ(undoFolder.rfind(backup.path() + "\\", 0), 0u) << undoFolder;
    EXPECT_TRUE(test::exists(undoFolder + "\\undo.reg"));
    EXPECT_TRUE(test::exists(undoFolder + "\\restore.ps1"));
    EXPECT_TRUE(test::exists(undoFolder + "\\deleted-files.txt"));
    expectHeadings(out, kStages);

    std::string verdict = run.exitCode == 0 ? "  FORCED REMOVAL COMPLETE. Reboot recommended, then reinstall.\n"
                                            : "  INCOMPLETE - reboot and run this tool again.\n";
    size_t logAt = out.rfind("  Log: ");
    ASSERT_NE(logAt, std::string::npos) << out;
    size_t logEnd = out.find('\n', logAt);
    std::string logLine = out.substr(logAt, logEnd + 1 - logAt);
    EXPECT_TRUE(std::regex_match(logLine, std::regex(R"(  Log: [A-Z]:\\.*\\ZAM_Proxy_Manager_force_uninstall\.log\n)")))
        << logLine;
    std::string summary = "\n\n" + kSeparator + "\n" + verdict + "  Exit status: 0\n" + logLine + "  Undo data: " +
                          undoFolder + "\n" + kSeparator + "\n\n" + (c.prompt ? kPrompt : "");
    ASSERT_GE(out.size(), summary.size());
    EXPECT_EQ(out.substr(out.size() - summary.size()), summary) << out;
    EXPECT_EQ(run.exitCode, 0u) << "a clean prefix gives the COMPLETE verdict";
    EXPECT_EQ(run.err, "");
  }
}

// The preview and the check on a clean machine: their own banners,
// headings and verdicts, no undo data, and a report for each.
TEST(Entry, PreviewAndCheckChangeNothingAndReport) {
  CleanMachine machine;
  test::ScratchDir dir("modes");
  struct Case {
    const char* args;
    const char* title;
    std::vector<const char*> headings;
    const char* verdict;
    const char* mode;
    const char* verdictName;
  };
  const std::vector<Case> cases = {
      {"-n", "FORCED REMOVAL PREVIEW", kStages, "  PREVIEW - nothing was changed.\n", "preview", "preview"},
      {"-check", "CHECK", {"Verification"}, "  CLEAN - no trace of ZAM Proxy Manager found.\n", "check", "clean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string report = dir / (std::string(c.mode) + ".json");
    test::ProgramRun run = runRemover(std::string(c.args) + " -y -report \"" + report + "\"");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.out;
    size_t bannerEnd = 0;
    expectBanner(run.out, c.title, bannerEnd);
    EXPECT_EQ(run.out.find("Undo data"), std::string::npos) << "a preview or a check keeps no undo data";
    expectHeadings(run.out, c.headings);
    EXPECT_NE(run.out.find("\n" + kSeparator + "\n" + c.verdict + "  Exit status: 0\n  Log: "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  Report: " + report + "\n"), std::string::npos) << run.out;
    // Beside the removal's log, never over it.
    EXPECT_NE(run.out.find("\\ZAM_Proxy_Manager_force_uninstall." + std::string(c.mode) + ".log\n"), std::string::npos)
        << run.out;
    std::string json = test::readFile(report).value_or("");
    EXPECT_NE(json.find("\"mode\": \"" + std::string(c.mode) + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"verdict\": \"" + std::string(c.verdictName) + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"exit_status\": 0,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"undo\": null,"), std::string::npos) << json;
  }
  // The check's ten checks are in its report as printed.
  std::string json = test::readFile(dir / "check.json").value_or("");
  EXPECT_NE(json.find("{\"text\": \"No ZAM Proxy Manager scheduled tasks\", \"ok\": true}"), std::string::npos) << json;
}

// One run at a time: a second one says so and touches nothing, not even
// the log; a removal with msiexec's codes ends 1618, as msiexec does when
// another installation is in progress, and a check keeps its 1.
TEST(Entry, ASecondRunEndsWithoutTouchingAnything) {
  test::ScratchDir dir("second");
  const std::string log = dir / "second.log";
  std::string child = test::testChildPath();
  test::ChildProcess holder = test::ChildProcess::start(
      win::widen(child), "\"" + child + "\" --mutex Global\\ZAMProxyManagerRemover.Run --sleep forever");
  ASSERT_TRUE(holder);
  Sleep(500);  // until it holds the lock
  struct Case {
    const char* args;
    uint32_t status;
  } cases[] = {
      {"-y", 1},
      {"-y -msi-exit-codes", 1618},
      {"-check -y -msi-exit-codes", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    test::ProgramRun run = runRemover(std::string(c.args) + " -log \"" + log + "\" -report \"" + dir / "r.json\"");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, c.status);
    EXPECT_EQ(run.out, "\nAnother run of the remover is in progress; this one ends without changing anything.\n\n");
    EXPECT_FALSE(test::exists(log));
    EXPECT_FALSE(test::exists(dir / "r.json")) << "no report over the other run's";
  }

  // A lock left by a run that crashed is taken over.
  holder.stop();
  test::ProgramRun after = runRemover("-check -y -log \"" + log + "\"");
  EXPECT_NE(after.out.find("[Verification]"), std::string::npos) << after.out;
}

// A log that cannot be written is said once, and the summary says why in
// place of a path that holds nothing; the run goes on.
TEST(Entry, ALogThatCannotBeWrittenIsSaidOnce) {
  CleanMachine machine;
  test::ScratchDir dir("badlog");
  ASSERT_TRUE(test::makeDir(dir / "taken.log"));
  struct Case {
    std::string log;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "missing\\x.log", dir / "missing\\x.log: Path not found."},
      {dir / "taken.log", dir / "taken.log is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    test::ProgramRun run = runRemover("-check -y -log \"" + c.log + "\"");
    EXPECT_EQ(run.exitCode, 0u) << run.out;
    const std::string warning = "  WARN: the log file cannot be written: " + c.reason + "\n";
    size_t at = run.out.find(warning);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(warning, at + 1), std::string::npos) << "said once";
    EXPECT_NE(run.out.find("  Log: not written (" + c.reason + ")\n"), std::string::npos) << run.out;
  }
}

// Undo data that cannot be written stops the removal before stage 1; with
// -no-backup the removal runs without it.
TEST(Entry, UndoDataThatCannotBeWrittenStopsTheRemoval) {
  CleanMachine machine;
  test::ScratchDir dir("undo");
  ASSERT_TRUE(test::writeFile(dir / "file", "x"));
  test::ProgramRun run = runRemover("-y -backup \"" + dir / "file\\below" + "\"");
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_NE(run.out.find("  Undo data: cannot be written: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("[1/9"), std::string::npos) << "nothing started";
  EXPECT_NE(run.out.find("  STOPPED - nothing was changed: the undo data cannot be written.\n"), std::string::npos);

  test::ProgramRun without = runRemover("-y -no-backup");
  EXPECT_EQ(without.exitCode, 0u) << without.out;
  EXPECT_NE(without.out.find("  Undo data: none (-no-backup)\n\n[1/9 Kill processes]\n"), std::string::npos)
      << without.out;
}

// -log and -report where the removal deletes are refused as -backup there
// is: before anything changes, with status 1, and nothing is written there.
// The stopped run's account goes beside the usual log.
TEST(Entry, LogAndReportInsideAFolderTheRemovalDeletesAreRefused) {
  struct Case {
    const char* option;
    std::string path;    // as typed
    std::string shown;   // as the run names it
    std::string folder;  // the folder the removal deletes
  };
  const std::string data = "C:\\ProgramData\\ZAM Proxy Manager";
  const std::string install = "C:\\Program Files\\ZAM Proxy Manager";
  const std::string install86 = "C:\\Program Files (x86)\\ZAM Proxy Manager";
  const Case cases[] = {
      {"-log", data + "\\run.log", data + "\\run.log", data},
      {"-report", data + "\\r.json", data + "\\r.json", data},
      {"-log", install + "\\logs\\x.log", install + "\\logs\\x.log", install},
      {"-report", install86 + "\\", install86 + "\\ZAM_Proxy_Manager_removal_report.json", install86},
      {"-log", "c:\\programdata\\zam proxy manager", "c:\\programdata\\zam proxy manager", data},
  };
  CleanMachine machine;
  test::ScratchDir backup("backup");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.path);
    test::ProgramRun run =
        runRemover("-y -backup " + quoteArgument(backup.path()) + " " + c.option + " " + quoteArgument(c.path));
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_NE(run.out.find(std::string("\n  ") + c.option + " " + c.shown + " is inside " + c.folder +
                           ", which the removal deletes\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  STOPPED - nothing was changed: the removal would delete the log or the report.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("[1/9"), std::string::npos) << "nothing started";
    EXPECT_EQ(run.out.find("Undo data: "), std::string::npos) << "no undo data made";
    EXPECT_FALSE(test::exists(c.shown));
    EXPECT_FALSE(test::exists(c.folder)) << "not made to write there";
    std::smatch log;
    ASSERT_TRUE(std::regex_search(run.out, log, std::regex(R"(\n  Log: (.*\\ZAM_Proxy_Manager_force_uninstall\.stopped\.log)\n)")))
        << run.out;
    std::string text = test::readFile(log[1]).value_or("");
    EXPECT_NE(text.find(std::string("] ") + c.option + " " + c.shown + " is inside "), std::string::npos) << text;
    DeleteFileA(std::string(log[1]).c_str());
  }
}

// A removal that stops before stage 1 leaves the previous removal's log as
// it was, and names the file it wrote its own account to.
TEST(Entry, ARunThatStopsBeforeStageOneKeepsThePreviousLog) {
  CleanMachine machine;
  test::ScratchDir dir("stopped");
  ASSERT_TRUE(test::writeFile(dir / "file", "x"));
  ASSERT_TRUE(test::writeFile(dir / "run.log", "the previous removal's account\n"));
  test::ProgramRun run = runRemover("-y -log \"" + dir / "run.log" + "\" -backup \"" + dir / "file\\below" + "\"");
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_NE(run.out.find("  STOPPED - nothing was changed: the undo data cannot be written.\n"), std::string::npos);
  EXPECT_EQ(test::readFile(dir / "run.log").value_or(""), "the previous removal's account\n");
  EXPECT_NE(run.out.find("\n  Log: " + dir / "run.stopped.log" + "\n"), std::string::npos) << run.out;
  std::string stopped = test::readFile(dir / "run.stopped.log").value_or("");
  EXPECT_EQ(stopped.rfind("== force uninstall ", 0), 0u) << stopped;
  EXPECT_NE(stopped.find("] Undo data: cannot be written: "), std::string::npos) << stopped;

  // Once the run starts changing things, the log is its own.
  test::ProgramRun started = runRemover("-y -no-backup -log \"" + dir / "run.log" + "\"");
  EXPECT_NE(started.out.find("\n  Log: " + dir / "run.log" + "\n"), std::string::npos) << started.out;
  std::string log = test::readFile(dir / "run.log").value_or("");
  EXPECT_EQ(log.find("previous"), std::string::npos);
  EXPECT_NE(log.find("] Undo data: none (-no-backup)\n"), std::string::npos) << log;
}

// A path ending in a separator names a folder: the file goes in it under its
// usual name. The same file for the log and the report is a usage error.
TEST(Entry, FolderPlacesAndOneFileForLogAndReport) {
  CleanMachine machine;
  test::ScratchDir dir("places");
  test::ProgramRun preview =
      runRemover("-n -y -report " + quoteArgument(dir.path() + "\\") + " -log " + quoteArgument(dir.path() + "/"));
  EXPECT_EQ(preview.exitCode, 0u) << preview.out;
  const std::string report = dir / "ZAM_Proxy_Manager_removal_report.json";
  const std::string log = dir / "ZAM_Proxy_Manager_force_uninstall.preview.log";
  EXPECT_NE(preview.out.find("\n  Report: " + report + "\n"), std::string::npos) << preview.out;
  EXPECT_NE(preview.out.find("\n  Log: " + log + "\n"), std::string::npos) << preview.out;
  EXPECT_TRUE(test::exists(report));
  EXPECT_TRUE(test::exists(log));

  const std::string same = dir / "same.txt";
  struct Case {
    std::string args;
    std::string shown;
  };
  const Case cases[] = {
      {"-report \"" + same + "\" -log \"" + same + "\"", same},
      {"-y -report \"" + dir / "SAME.TXT" + "\" -log \"" + dir / "x\\..\\same.txt" + "\"", dir / "SAME.TXT"},
      {"-n -report " + quoteArgument(dir.path() + "\\") + " -log " + quoteArgument(report), report},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    test::ProgramRun run = runRemover(c.args);
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.err, "-report and -log name the same file: " + c.shown + "\n" + kUsage);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(test::exists(same));
}

// A run killed while a child works (here PowerShell, which hangs after
// starting a grandchild of its own) leaves neither running: the child's job
// ends them when the remover's handle to it closes.
TEST(Entry, AKilledRunLeavesNoChildRunning) {
  CleanMachine machine;
  test::ScratchDir dir("killed");
  const std::string pids = dir / "pids.txt";
  test::EnvOverride hang(test::kPsDoubleHang, "1");
  test::EnvOverride grandchild(test::kPsDoubleGrandchild, pids);
  test::EnvOverride psLog(test::kPsDoubleLog, dir / "calls.log");
  const std::string exe = test::testPathFromEnv("ZAM_REMOVER_EXE");
  test::ChildProcess run = test::ChildProcess::start(win::widen(exe), "remover.exe -n -y");
  ASSERT_TRUE(run) << run.startError();
  // The PowerShell call has started its grandchild and hangs.
  std::string line;
  for (int i = 0; i < 600 && line.empty(); ++i) {
    line = test::readFile(pids).value_or("");
    if (line.empty()) Sleep(100);
  }
  ASSERT_FALSE(line.empty()) << "no PowerShell call within a minute";
  unsigned long child = 0, grand = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "%lu %lu", &child, &grand), 2) << line;
  win::Handle childProcess(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child)));
  win::Handle grandProcess(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(grand)));
  ASSERT_TRUE(childProcess && grandProcess) << "both run while the remover does";
  ASSERT_EQ(WaitForSingleObject(childProcess.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(TerminateProcess(run.handle(), 9));
  EXPECT_EQ(WaitForSingleObject(childProcess.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the child";
  EXPECT_EQ(WaitForSingleObject(grandProcess.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "its grandchild";
  // Whatever the outcome, nothing of the test stays behind.
  TerminateProcess(childProcess.get(), 9);
  TerminateProcess(grandProcess.get(), 9);
}

}  // namespace
}  // namespace zam
