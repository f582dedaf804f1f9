// Stages 5 and 6 against the PowerShell double: Defender exclusions in the
// double's store, the machine-wide Path in the prefix's real registry, and
// what the stages, their previews and their probes make of PowerShell's
// output and failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/needs_you.h"
#include "core/profile.h"
#include "core/winpath.h"
#include "filesys_fixtures.h"
#include "installer_fixtures.h"
#include "sink/logger.h"
#include "sink/undo.h"
#include "stages/defender.h"
#include "stages/firewall_tasks.h"
#include "stages/system_path.h"
#include "win/error.h"
#include "win/handle.h"
#include "win/runner.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam {
namespace {

using Lines = std::vector<std::string>;
using test::kDefenderCountScript;
using test::kDefenderListScript;
using test::kDefenderRemoveScript;
using test::kPathCleanScript;
using test::kPathListScript;
using test::kPathProbeScript;

using test::readPath;
using test::RegValue;
using test::SavedPath;
using test::writePath;

using test::Recorded;
using test::recorded;

using test::lockStore;

class SystemSettingsTest : public ::testing::Test {
 protected:
  test::PowerShellDouble powershell;
  test::LogFile log;

  std::string exclusionsFile() const { return powershell.storeDir() + "\\" + std::string(test::kExclusionsFile); }

  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const test::PowerShellCall& call : powershell.calls()) out.push_back(call.script());
    return out;
  }
};

TEST_F(SystemSettingsTest, DefenderExclusionsNamingTheProductAreRemoved) {
  test::writeFile(exclusionsFile(),
                  "C:\\Program Files\\ZAM Proxy Manager\r\n"
                  "D:\\Other\r\n"
                  "c:\\data\\zam proxy manager\\cache\r\n"
                  "C:\\ZAM Proxy\r\n");

  RemoveDefenderExclusions(log.get());

  EXPECT_EQ(log.lines(), (Lines{"removed exclusion C:\\Program Files\\ZAM Proxy Manager",
                                "removed exclusion c:\\data\\zam proxy manager\\cache"}));
  EXPECT_EQ(test::readFile(exclusionsFile()).value_or(""), "D:\\Other\r\nC:\\ZAM Proxy\r\n");
  EXPECT_EQ(recorded(log.get()),
            (std::vector<Recorded>{
                {ActionKind::DefenderExclusion, "C:\\Program Files\\ZAM Proxy Manager", Outcome::Done, ""},
                {ActionKind::DefenderExclusion, "c:\\data\\zam proxy manager\\cache", Outcome::Done, ""}}));
  // A listing, so that the undo data names each one before it goes; the
  // removal; then a fresh listing: Defender's own answer proves nothing.
  std::vector<test::PowerShellCall> calls = powershell.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv, test::powerShellArgv(std::string(kDefenderListScript)));
  EXPECT_EQ(calls[1].argv, test::powerShellArgv(std::string(kDefenderRemoveScript)));
  EXPECT_EQ(calls[2].argv, test::powerShellArgv(std::string(kDefenderListScript)));
  for (const test::PowerShellCall& call : calls) EXPECT_EQ(call.show, "hide");
  EXPECT_FALSE(log.get()->Failed());
}

TEST_F(SystemSettingsTest, AnExclusionDefenderKeepsIsReportedAsFailed) {
  // Remove-MpPreference fails quietly: the double cannot write its store.
  test::writeFile(exclusionsFile(), "C:\\ZAM Proxy Manager\r\nD:\\Other\r\n");
  {
    win::FileHandle lock = lockStore(exclusionsFile());
    RemoveDefenderExclusions(log.get());
  }

  EXPECT_EQ(log.lines(), Lines{"exclusion still present: C:\\ZAM Proxy Manager"});
  EXPECT_EQ(recorded(log.get()), (std::vector<Recorded>{{ActionKind::DefenderExclusion, "C:\\ZAM Proxy Manager",
                                                         Outcome::Failed, "still present after removal"}}));
  EXPECT_EQ(test::readFile(exclusionsFile()).value_or(""), "C:\\ZAM Proxy Manager\r\nD:\\Other\r\n");
}

// An exclusion a policy sets is in the policy's registry place, and
// Remove-MpPreference does not take it (the double's store marks it so):
// the stage names it, the check fails on it, and it needs the policy
// changed. Once the policy no longer sets it, the check passes.
TEST_F(SystemSettingsTest, AnExclusionAPolicySetsNeedsThePolicyChanged) {
  const std::string groupPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Exclusions\\Paths";
  const std::string deviceManagement = "SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\Defender";
  const std::string installed = "C:\\Program Files\\ZAM Proxy Manager";
  const std::string data = "C:\\ProgramData\\ZAM Proxy Manager";
  std::optional<test::TestKeys> policy(std::in_place);
  policy->own(HKEY_LOCAL_MACHINE, groupPolicy);
  policy->setString(HKEY_LOCAL_MACHINE, groupPolicy, installed, L"0");
  policy->setString(HKEY_LOCAL_MACHINE, groupPolicy, "D:\\Other", L"0");
  policy->own(HKEY_LOCAL_MACHINE, deviceManagement);
  policy->setString(HKEY_LOCAL_MACHINE, deviceManagement, "ExcludedPaths", L"D:\\x| " + win::widen(data) + L" ");
  test::writeFile(exclusionsFile(), installed + "\tpolicy\r\n" + data + "\tpolicy\r\nC:\\ZAM Proxy Manager\\cache\r\n"
                                    "D:\\Other\tpolicy\r\n");
  EXPECT_EQ(defenderProbe().state, Probe::State::Present);

  RemoveDefenderExclusions(log.get());
  EXPECT_EQ(log.lines(), (Lines{"exclusion set by policy (Remove-MpPreference cannot remove it): " + installed,
                                "exclusion set by policy (Remove-MpPreference cannot remove it): " + data,
                                "exclusion still present: " + installed, "exclusion still present: " + data,
                                "removed exclusion C:\\ZAM Proxy Manager\\cache"}));
  EXPECT_EQ(defenderProbe().state, Probe::State::Present);
  NotePolicyExclusions(log.get());
  NotePolicyExclusions(log.get());  // met again: kept once
  const std::string action(kPolicyAction);
  EXPECT_EQ(test::needsYouLines(log.get()),
            (Lines{needsYouLine({"Defender exclusion " + installed + " (set by policy)", action}),
                   needsYouLine({"Defender exclusion " + data + " (set by policy)", action})}));

  // The policy no longer sets them: Defender drops them, the check passes.
  policy.reset();
  test::writeFile(exclusionsFile(), "D:\\Other\r\n");
  EXPECT_EQ(defenderProbe().state, Probe::State::Absent);
  test::LogFile after;
  NotePolicyExclusions(after.get());
  EXPECT_EQ(test::needsYouLines(after.get()), Lines{});
}

// The removal's answer, canned, read line by line; the listings before and
// after it are the store's, which keeps its one exclusion.
TEST_F(SystemSettingsTest, DefenderOutputIsReadLineByLine) {
  test::writeFile(exclusionsFile(), "C:\\ZAM Proxy Manager\r\n");
  const struct {
    std::string out;
    Lines lines;
  } cases[] = {
      {"C:\\A ZAM Proxy Manager\r\nD:\\B\\ZAM Proxy Manager\r\n",
       {"removed exclusion C:\\A ZAM Proxy Manager", "removed exclusion D:\\B\\ZAM Proxy Manager"}},
      {"\r\n\r\nC:\\ZAM Proxy Manager\\A\r\n\r\n \t \r\nC:\\zam proxy manager\\B\r\n\r\n",
       {"removed exclusion C:\\ZAM Proxy Manager\\A", "removed exclusion C:\\zam proxy manager\\B"}},
      {"  C:\\padded ZAM Proxy Manager  \n", {"removed exclusion C:\\padded ZAM Proxy Manager"}},
      {"C:\\ZAM Proxy Manager\r\n", {"exclusion still present: C:\\ZAM Proxy Manager"}},
      {" \r\n\t\r\n", {"none present"}},
      {"", {"none present"}},
      // Only paths naming the product can come out of the script.
      {"C:\\ZAM Proxy Manager\r\nWARNING: Defender is turned off\r\n",
       {"Defender exclusion cleanup: unexpected output: WARNING: Defender is turned off"}},
  };
  test::EnvOverride only(test::kPsDoubleOnlyFor, "Remove-MpPreference");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    test::EnvOverride out(test::kPsDoubleStdout, c.out);
    test::LogFile caseLog;
    RemoveDefenderExclusions(caseLog.get());
    EXPECT_EQ(caseLog.lines(), c.lines);
    // One action for each path read, done unless still listed.
    std::vector<Recorded> want;
    for (const std::string& line : c.lines) {
      if (line.starts_with("removed exclusion ")) {
        want.push_back({ActionKind::DefenderExclusion, line.substr(18), Outcome::Done, ""});
      } else if (line.starts_with("exclusion still present: ")) {
        want.push_back({ActionKind::DefenderExclusion, line.substr(25), Outcome::Failed, "still present after removal"});
      }
    }
    EXPECT_EQ(recorded(caseLog.get()), want);
  }
}

TEST_F(SystemSettingsTest, DefenderFailureSkipsTheOutput) {
  test::EnvOverride out(test::kPsDoubleStdout, "C:\\ZAM Proxy Manager\r\n");
  test::EnvOverride exit(test::kPsDoubleExit, "3");
  RemoveDefenderExclusions(log.get());
  EXPECT_EQ(log.lines(), Lines{"Defender exclusion cleanup skipped (Defender may be unavailable): exit status 3"});
  EXPECT_TRUE(log.get()->Actions().empty());
}

struct PathCase {
  std::optional<RegValue> before;
  std::optional<RegValue> after;
  Lines lines;
};

TEST_F(SystemSettingsTest, PathLosesTheProductsEntriesOnly) {
  SavedPath saved;
  const PathCase cases[] = {
      {RegValue{REG_SZ, "C:\\windows\\system32;;C:\\Program Files\\ZAM Proxy Manager;C:\\tools"},
       RegValue{REG_EXPAND_SZ, "C:\\windows\\system32;C:\\tools"},
       {"removed PATH entry C:\\Program Files\\ZAM Proxy Manager", "removed from PATH"}},
      // References stay unexpanded; case does not matter.
      {RegValue{REG_EXPAND_SZ, "%SystemRoot%\\system32;c:\\zam proxy manager\\bin;;%ProgramFiles%\\Tools;"},
       RegValue{REG_EXPAND_SZ, "%SystemRoot%\\system32;%ProgramFiles%\\Tools"},
       {"removed PATH entry c:\\zam proxy manager\\bin", "removed from PATH"}},
      {RegValue{REG_SZ, "ZAM PROXY MANAGER"}, RegValue{REG_EXPAND_SZ, ""},
       {"removed PATH entry ZAM PROXY MANAGER", "removed from PATH"}},
      // Entries keep their blanks in the report.
      {RegValue{REG_SZ, "C:\\a; C:\\ZAM Proxy Manager\\bin ;C:\\ZAM Proxy Manager\\tools"},
       RegValue{REG_EXPAND_SZ, "C:\\a"},
       {"removed PATH entry  C:\\ZAM Proxy Manager\\bin ", "removed PATH entry C:\\ZAM Proxy Manager\\tools",
        "removed from PATH"}},
      // Not touched at all: still REG_SZ.
      {RegValue{REG_SZ, "C:\\windows\\system32;;C:\\ZAM Proxy"}, RegValue{REG_SZ, "C:\\windows\\system32;;C:\\ZAM Proxy"},
       {"not in PATH"}},
      {std::nullopt, std::nullopt, {"not in PATH"}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.before ? c.before->text : "(no value)");
    writePath(c.before);
    test::LogFile caseLog;
    CleanPATH(caseLog.get());
    EXPECT_EQ(caseLog.lines(), c.lines);
    EXPECT_EQ(readPath(), c.after);
    std::vector<Recorded> expected;
    for (const std::string& line : c.lines) {
      const std::string prefix = "removed PATH entry ";
      if (line.rfind(prefix, 0) == 0) {
        expected.emplace_back(ActionKind::PathEntry, line.substr(prefix.size()), Outcome::Done, "");
      }
    }
    EXPECT_EQ(recorded(caseLog.get()), expected);
  }
}

// With undo data, each exclusion and PATH entry is in restore.ps1's list
// before its removal starts, marked attempted until a listing after it
// confirms it gone: a removal that fails (or a run stopped during it)
// leaves it marked, and restore.ps1 puts it back unless it is still there.
TEST_F(SystemSettingsTest, RestoreScriptNamesEachTargetBeforeItsRemoval) {
  SavedPath saved;
  const std::string exclusion = "C:\\ZAM Proxy Manager";
  const std::string entry = "C:\\ZAM Proxy Manager\\bin";
  const struct {
    const char* stage;
    const char* removal;  // a text of the stage's removal script alone
    std::string target;
    bool removalFails;
    std::string listed;  // as restore.ps1's list holds it afterwards
  } cases[] = {
      {"Defender", "Remove-MpPreference", exclusion, false, "  'C:\\ZAM Proxy Manager'\r\n"},
      {"Defender", "Remove-MpPreference", exclusion, true,
       "  'C:\\ZAM Proxy Manager'  # attempted, not confirmed removed\r\n"},
      {"PATH", "Set-ItemProperty", entry, false, "  'C:\\ZAM Proxy Manager\\bin'\r\n"},
      {"PATH", "Set-ItemProperty", entry, true,
       "  'C:\\ZAM Proxy Manager\\bin'  # attempted, not confirmed removed\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + (c.removalFails ? ", removal fails" : ""));
    test::writeFile(exclusionsFile(), exclusion + "\r\n");
    writePath(RegValue{REG_EXPAND_SZ, "C:\\a;" + entry});
    test::ScratchDir base{"undo-ahead"};
    Result<std::unique_ptr<UndoJournal>> journal = UndoJournal::Create(base.path(), LocalTime{2025, 1, 31, 14, 5, 9, 5, 0, ""});
    ASSERT_FALSE(journal.error) << win::errorText(journal.error);
    test::LogFile caseLog;
    caseLog.get()->SetUndo(journal.value.get());
    test::EnvOverride only(test::kPsDoubleOnlyFor, c.removal);
    std::optional<test::EnvOverride> fails;
    if (c.removalFails) fails.emplace(test::kPsDoubleExit, "3");
    if (std::string(c.stage) == "Defender") {
      RemoveDefenderExclusions(caseLog.get());
    } else {
      CleanPATH(caseLog.get());
    }
    const std::string script = test::readFile(journal.value->Folder() + "\\restore.ps1").value_or("<missing>");
    const std::string list = std::string(c.stage) == "Defender" ? "$defenderExclusions = @(\r\n" : "$pathEntries = @(\r\n";
    EXPECT_TRUE(script.find(list + c.listed + ")\r\n") != std::string::npos) << script;
    // The removal happened exactly when it did not fail.
    const bool stillThere = std::string(c.stage) == "Defender"
                                ? test::readFile(exclusionsFile()).value_or("").find(exclusion) != std::string::npos
                                : readPath()->text.find(entry) != std::string::npos;
    EXPECT_EQ(stillThere, c.removalFails);
  }
}

TEST_F(SystemSettingsTest, PathIsListedRewrittenAndListedAgain) {
  SavedPath saved;
  writePath(RegValue{REG_EXPAND_SZ, "C:\\a;C:\\ZAM Proxy Manager"});
  CleanPATH(log.get());
  std::vector<test::PowerShellCall> calls = powershell.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv, test::powerShellArgv(std::string(kPathListScript)));
  EXPECT_EQ(calls[1].argv, test::powerShellArgv(std::string(kPathCleanScript)));
  EXPECT_EQ(calls[2].argv, test::powerShellArgv(std::string(kPathListScript)));
  EXPECT_EQ(calls[0].show, "hide");
  EXPECT_EQ(calls[1].show, "default") << "the one PowerShell start that is not hidden";
  EXPECT_EQ(calls[2].show, "hide");
  EXPECT_EQ(log.lines(), (Lines{"removed PATH entry C:\\ZAM Proxy Manager", "removed from PATH"}));
}

// One answer for all three runs: the listing before the rewrite, the
// rewrite, the listing after it.
TEST_F(SystemSettingsTest, PathStageSaysWhatItCouldNotRead) {
  SavedPath saved;
  writePath(RegValue{REG_EXPAND_SZ, "C:\\a"});
  const struct {
    std::string out;
    Lines lines;
    std::vector<Recorded> actions;
  } cases[] = {
      {"0\r\n", {"not in PATH"}, {}},
      // The listing cannot read these: the Path is left alone.
      {"removed\r\n", {"PATH cleanup failed: unexpected output: removed"}, {}},
      {"not_present\r\n", {"PATH cleanup failed: unexpected output: not_present"}, {}},
      {"", {"PATH cleanup failed: no output"}, {}},
      {"2\r\nC:\\ZAM Proxy Manager\r\n", {"PATH cleanup failed: unexpected output: 2 announced, 1 listed"}, {}},
      // A listing the rewrite then answers with nonsense: it is said, and the
      // entry still listed afterwards is a failure, not "not in PATH".
      {"1\r\nC:\\ZAM Proxy Manager\r\n",
       {"PATH cleanup: unexpected output: 1", "PATH entry still present: C:\\ZAM Proxy Manager"},
       {{ActionKind::PathEntry, "C:\\ZAM Proxy Manager", Outcome::Failed, "still present after removal"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    test::EnvOverride out(test::kPsDoubleStdout, c.out);
    test::LogFile caseLog;
    CleanPATH(caseLog.get());
    EXPECT_EQ(caseLog.lines(), c.lines);
    EXPECT_EQ(recorded(caseLog.get()), c.actions);
    EXPECT_EQ(readPath(), (RegValue{REG_EXPAND_SZ, "C:\\a"}));
  }
}

TEST_F(SystemSettingsTest, PathFailureIsLogged) {
  test::EnvOverride out(test::kPsDoubleStdout, "removed\r\n");
  test::EnvOverride exit(test::kPsDoubleExit, "65536");
  CleanPATH(log.get());
  EXPECT_EQ(log.lines(), Lines{"PATH cleanup failed: exit status 0x10000"});
}

TEST_F(SystemSettingsTest, WithoutPowerShellEachStageSaysWhy) {
  test::ScratchDir empty;
  test::EnvOverride path("PATH", empty.path());

  RemoveDefenderExclusions(log.get());
  CleanPATH(log.get());
  RemoveScheduledTasks(log.get());

  const std::string prefixes[] = {"Defender exclusion cleanup skipped (Defender may be unavailable): ",
                                  "PATH cleanup failed: ", "scheduled task cleanup: "};
  Lines lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find("powershell.exe", prefixes[i].size()), std::string::npos) << lines[i];
  }
  EXPECT_TRUE(powershell.calls().empty());
  EXPECT_FALSE(log.get()->Failed());
}

// Every PowerShell step of stages 5 to 7, their previews and their probes,
// when PowerShell fails, answers nonsense or is not there: the reason in
// the step's own line, no action, an unknown probe. (A time-out reaches
// them as the runner's error text, by the same way as an exit status.)
TEST_F(SystemSettingsTest, EveryStepGivesTheReasonWhenPowerShellGivesNoAnswer) {
  const struct Step {
    const char* name;
    std::function<void(Logger*)> run;
    std::string prefix;  // the line is prefix + reason
    bool fails = false;  // the run is marked failed: no later check covers it
  } steps[] = {
      {"RemoveDefenderExclusions", RemoveDefenderExclusions,
       "Defender exclusion cleanup skipped (Defender may be unavailable): "},
      {"PreviewDefenderExclusions", PreviewDefenderExclusions, "Defender exclusion query failed: "},
      {"CleanPATH", CleanPATH, "PATH cleanup failed: "},
      {"PreviewPATH", PreviewPATH, "PATH query failed: "},
      {"RemoveFirewallRules", RemoveFirewallRules, "firewall rule query failed: ", true},
      {"PreviewFirewallRules", PreviewFirewallRules, "firewall rule query failed: "},
      {"RemoveScheduledTasks", RemoveScheduledTasks, "scheduled task cleanup: "},
      {"PreviewScheduledTasks", PreviewScheduledTasks, "scheduled task query failed: "},
  };
  const struct Probed {
    const char* name;
    std::function<Probe()> probe;
  } probes[] = {{"defenderProbe", defenderProbe}, {"pathProbe", pathProbe}, {"taskProbe", taskProbe}};

  test::ScratchDir empty("nopowershell");
  const struct {
    const char* what;
    std::optional<std::string> out;
    std::optional<std::string> exit;
    bool noPowerShell;
  } answers[] = {
      {"exit status", "2\r\nC:\\ZAM Proxy Manager\\a\r\nC:\\ZAM Proxy Manager\\b\r\n", "5", false},
      {"nonsense", "WARNING: the module could not be loaded\r\n", std::nullopt, false},
      {"no output", "", std::nullopt, false},
      {"no PowerShell", std::nullopt, std::nullopt, true},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.what);
    test::EnvOverride out(test::kPsDoubleStdout, a.out);
    test::EnvOverride exit(test::kPsDoubleExit, a.exit);
    std::optional<test::EnvOverride> path;
    if (a.noPowerShell) path.emplace("PATH", empty.path());
    // The reason as the runner and the readers give it.
    std::string reason = a.noPowerShell ? win::errorText(win::runPowerShellOutput("exit 0", 60).error)
                         : a.exit       ? "exit status " + *a.exit
                         : a.out->empty() ? "no output"
                                          : "unexpected output: WARNING: the module could not be loaded";
    if (a.noPowerShell) {
      EXPECT_NE(reason.find("powershell.exe"), std::string::npos) << reason;
    }

    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      // Each removal lists its targets first (the undo data names them
      // before they go), so that listing's failure is what it says.
      Lines expected{step.prefix + reason};
      // Without PowerShell there is no netsh either, and that is said.
      if (step.fails && a.noPowerShell) {
        const std::string missing = win::errorText(win::runHidden("netsh.exe", {}, 60));
        for (std::string_view dir : profile::InstallDirs) {
          for (std::string_view exe : profile::Executables) {
            expected.push_back("netsh failed for " + joinPath({dir, exe}) + ": " + missing);
          }
        }
      }
      test::LogFile stepLog;
      step.run(stepLog.get());
      EXPECT_EQ(stepLog.lines(), expected);
      EXPECT_TRUE(stepLog.get()->Actions().empty());
      EXPECT_EQ(stepLog.get()->Failed(), step.fails);
    }
    for (const Probed& p : probes) {
      SCOPED_TRACE(p.name);
      Probe probe = p.probe();
      EXPECT_EQ(probe.state, Probe::State::Unknown);
      EXPECT_EQ(probe.reason, reason);
    }
  }
}

TEST_F(SystemSettingsTest, ProbesSeeTheProductsTracesOnly) {
  SavedPath saved;
  const std::string tasksFile = powershell.storeDir() + "\\" + std::string(test::kTasksFile);
  const struct {
    const char* what;
    std::string exclusions;
    std::string path;
    std::string tasks;
    Probe::State defender;
    Probe::State inPath;
    Probe::State task;
  } cases[] = {
      {"decoys only", "D:\\Proxy Manager Lite\r\n", "C:\\a;C:\\ZAM Proxy",
       "\\\tOther\tC:\\Other\\proxy.exe\r\n", Probe::State::Absent, Probe::State::Absent, Probe::State::Absent},
      {"nothing at all", "", "", "", Probe::State::Absent, Probe::State::Absent,
       Probe::State::Absent},
      {"the product's", "D:\\x\r\nc:\\zam proxy manager\\cache\r\n", "C:\\a;C:\\Zam Proxy Manager\\bin",
       "\\\tUpdater\tC:\\Windows\\cmd.exe\tC:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe\r\n",
       Probe::State::Present, Probe::State::Present, Probe::State::Present},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(exclusionsFile(), c.exclusions);
    writePath(RegValue{REG_EXPAND_SZ, c.path});
    test::writeFile(tasksFile, c.tasks);
    EXPECT_EQ(defenderProbe().state, c.defender);
    EXPECT_EQ(pathProbe().state, c.inPath);
    EXPECT_EQ(taskProbe().state, c.task);
  }
  EXPECT_EQ(scripts().size(), 9u);
  for (size_t i = 0; i < scripts().size(); i += 3) {
    EXPECT_EQ(scripts()[i], kDefenderCountScript);
    EXPECT_EQ(scripts()[i + 1], kPathProbeScript);
    EXPECT_EQ(scripts()[i + 2], test::kTaskListScript);
  }
}

// The preview lists exactly what the removal then acts on, and changes
// nothing: the stores and the Path stay byte for byte as they were.
TEST_F(SystemSettingsTest, PreviewListsWhatTheRemovalRemoves) {
  SavedPath saved;
  const std::string exclusions =
      "C:\\Program Files\\ZAM Proxy Manager\r\nD:\\Proxy Manager Lite\r\nC:\\ProgramData\\zam proxy manager\\cache\r\n";
  test::writeFile(exclusionsFile(), exclusions);
  const RegValue path{REG_EXPAND_SZ,
                      "%SystemRoot%\\system32;C:\\Program Files\\ZAM Proxy Manager\\bin;;C:\\Tools;"
                      "D:\\ZAM Proxy Manager"};
  writePath(path);

  test::LogFile preview;
  PreviewDefenderExclusions(preview.get());
  PreviewPATH(preview.get());
  EXPECT_EQ(preview.lines(), (Lines{"would remove Defender exclusion C:\\Program Files\\ZAM Proxy Manager",
                                    "would remove Defender exclusion C:\\ProgramData\\zam proxy manager\\cache",
                                    "would remove PATH entry C:\\Program Files\\ZAM Proxy Manager\\bin",
                                    "would remove PATH entry D:\\ZAM Proxy Manager"}));
  EXPECT_EQ(test::readFile(exclusionsFile()).value_or(""), exclusions);
  EXPECT_EQ(readPath(), path);
  EXPECT_EQ(scripts(), (std::vector<std::string>{std::string(kDefenderListScript), std::string(kPathListScript)}));

  test::LogFile removal;
  RemoveDefenderExclusions(removal.get());
  CleanPATH(removal.get());
  test::expectRemovalDidPreview(preview.get(), removal.get());
  EXPECT_EQ(test::readFile(exclusionsFile()).value_or(""), "D:\\Proxy Manager Lite\r\n");
  EXPECT_EQ(readPath(), (RegValue{REG_EXPAND_SZ, "%SystemRoot%\\system32;C:\\Tools"}));

  // On the cleaned machine there is nothing left to preview.
  test::LogFile again;
  PreviewDefenderExclusions(again.get());
  PreviewPATH(again.get());
  EXPECT_EQ(again.lines(), (Lines{"nothing to do", "nothing to do"}));
  EXPECT_TRUE(again.get()->Actions().empty());
}

// The double also answers the verification's probes, from the same stores.
TEST_F(SystemSettingsTest, DoubleAnswersTheVerificationProbes) {
  SavedPath saved;
  test::writeFile(exclusionsFile(), "C:\\ZAM Proxy Manager\r\nD:\\x\r\nE:\\zam proxy manager\\y\r\n");
  writePath(RegValue{REG_EXPAND_SZ, "C:\\a;C:\\Zam Proxy Manager\\bin"});
  EXPECT_EQ(win::runPowerShellOutput(kDefenderCountScript, 60).value, "2\r\n");
  EXPECT_EQ(win::runPowerShellOutput(kPathProbeScript, 60).value, "dirty\r\n");

  RemoveDefenderExclusions(log.get());
  CleanPATH(log.get());
  EXPECT_EQ(win::runPowerShellOutput(kDefenderCountScript, 60).value, "0\r\n");
  EXPECT_EQ(win::runPowerShellOutput(kPathProbeScript, 60).value, "clean\r\n");
}

}  // namespace
}  // namespace zam
