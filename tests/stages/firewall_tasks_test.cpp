// Stage 7: the netsh runs (a copy of the double standing in for netsh.exe,
// as Wine's netsh knows no advfirewall, deleting from the double's firewall
// store), the firewall rule query, and the scheduled-task scripts against
// the double's task store.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "filesys_fixtures.h"
#include "sink/logger.h"
#include "stages/firewall_tasks.h"
#include "win/error.h"
#include "win/handle.h"
#include "win/runner.h"
#include "win/winapi.h"

namespace zam {
namespace {

using Lines = std::vector<std::string>;
using test::Recorded;
using test::recorded;

constexpr char kManager[] = "C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe";
constexpr char kClient[] = "C:\\Program Files\\ZAM Proxy Manager\\proxy.exe";
constexpr char kManager86[] = "C:\\Program Files (x86)\\ZAM Proxy Manager\\proxymgr.exe";
constexpr char kClient86[] = "C:\\Program Files (x86)\\ZAM Proxy Manager\\proxy.exe";

using test::lockStore;

class FirewallTasksTest : public ::testing::Test {
 protected:
  test::ProductTraces traces;
  test::PowerShellDouble powershell;
  test::LogFile log;

  std::string tasksFile() const { return powershell.storeDir() + "\\" + std::string(test::kTasksFile); }
  std::string rulesFile() const { return powershell.storeDir() + "\\" + std::string(test::kFirewallRulesFile); }

  // The argument lists of the calls made to the program named `argv0`.
  std::vector<std::vector<std::string>> callsOf(const std::string& argv0) const {
    std::vector<std::vector<std::string>> out;
    for (const test::PowerShellCall& call : powershell.calls()) {
      if (!call.argv.empty() && call.argv[0] == argv0) out.push_back(call.argv);
    }
    return out;
  }
};

std::vector<std::string> netshDelete(const std::string& program) {
  return {"netsh.exe", "advfirewall", "firewall", "delete", "rule", "name=all", "program=" + program};
}

// The product's rules beside another vendor's, one of them on a program of
// the same name elsewhere.
constexpr char kRules[] =
    "ZAM Proxy Manager\tC:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe\r\n"
    "Lite proxy\tC:\\Program Files\\Other Vendor\\Proxy Manager Lite\\proxy.exe\r\n"
    "ZAM client in\tc:\\program files (x86)\\zam proxy manager\\PROXY.EXE\r\n"
    "ZAM client out\tC:\\Program Files (x86)\\ZAM Proxy Manager\\proxy.exe\r\n";
constexpr char kOtherRules[] = "Lite proxy\tC:\\Program Files\\Other Vendor\\Proxy Manager Lite\\proxy.exe\r\n";

TEST_F(FirewallTasksTest, EveryProgramOfEveryInstallFolderGetsOneNetshRun) {
  // No install folder present and no rule: the runs take place all the same.
  powershell.recordProgram("netsh.exe");

  RemoveFirewallRules(log.get());

  EXPECT_EQ(callsOf("netsh.exe"), (std::vector<std::vector<std::string>>{
                                      netshDelete(kManager), netshDelete(kClient), netshDelete(kManager86),
                                      netshDelete(kClient86)}));
  for (const test::PowerShellCall& call : powershell.calls()) EXPECT_EQ(call.show, "hide");
  EXPECT_EQ(callsOf("powershell.exe"),
            std::vector<std::vector<std::string>>{test::powerShellArgv(test::kFirewallCountScript)});
  EXPECT_EQ(log.lines(), Lines{"firewall rules referencing install dir deleted (if any)"});
  EXPECT_TRUE(log.get()->Actions().empty());
  EXPECT_FALSE(log.get()->Failed());
}

TEST_F(FirewallTasksTest, RulesOfTheProductsProgramsAreDeletedAndChecked) {
  powershell.recordProgram("netsh.exe");
  test::writeFile(rulesFile(), kRules);

  RemoveFirewallRules(log.get());

  EXPECT_EQ(log.lines(), (Lines{"deleted firewall rules of " + std::string(kManager),
                                "deleted firewall rules of " + std::string(kClient86),
                                "firewall rules referencing install dir deleted (if any)"}));
  EXPECT_EQ(recorded(log.get()), (std::vector<Recorded>{{ActionKind::FirewallRule, kManager, Outcome::Done, ""},
                                                       {ActionKind::FirewallRule, kClient86, Outcome::Done, ""}}));
  EXPECT_EQ(test::readFile(rulesFile()).value_or(""), kOtherRules);
  // The query, the four runs, the query again.
  std::vector<test::PowerShellCall> calls = powershell.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].argv, test::powerShellArgv(test::kFirewallCountScript));
  EXPECT_EQ(calls[5].argv, test::powerShellArgv(test::kFirewallCountScript));
  EXPECT_FALSE(log.get()->Failed());
}

// Rules still there afterwards are a failure, whatever netsh said: Wine's
// own netsh ends with success and deletes nothing; the double copied as
// netsh refuses when it cannot write its store. No later check looks at
// firewall rules, so the run is marked failed here.
TEST_F(FirewallTasksTest, RulesLeftBehindFailTheRun) {
  const struct {
    const char* what;
    bool doubleNetsh;
    Lines lines;
  } cases[] = {
      {"netsh that does nothing", false,
       {"firewall rules still present: " + std::string(kManager),
        "firewall rules still present: " + std::string(kClient86)}},
      {"netsh that refuses", true,
       {"netsh failed for " + std::string(kManager) + ": exit status 1",
        "netsh failed for " + std::string(kClient86) + ": exit status 1",
        "firewall rules still present: " + std::string(kManager),
        "firewall rules still present: " + std::string(kClient86)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PowerShellDouble caseDouble;
    if (c.doubleNetsh) caseDouble.recordProgram("netsh.exe");
    const std::string rules = caseDouble.storeDir() + "\\" + std::string(test::kFirewallRulesFile);
    test::writeFile(rules, kRules);
    test::LogFile caseLog;
    {
      win::FileHandle lock = lockStore(rules);
      RemoveFirewallRules(caseLog.get());
    }

    EXPECT_EQ(caseLog.lines(), c.lines);
    EXPECT_EQ(recorded(caseLog.get()),
              (std::vector<Recorded>{
                  {ActionKind::FirewallRule, kManager, Outcome::Failed, "still present after removal"},
                  {ActionKind::FirewallRule, kClient86, Outcome::Failed, "still present after removal"}}));
    EXPECT_TRUE(caseLog.get()->Failed());
    EXPECT_EQ(test::readFile(rules).value_or(""), kRules);
  }
}

// One answer for both queries and for netsh: four counts of one are a
// listing before and after, so the rules are still there whatever netsh
// said; two counts for four programs are no answer at all.
TEST_F(FirewallTasksTest, RuleQueryIsReadStrictly) {
  powershell.recordProgram("netsh.exe");
  test::writeFile(rulesFile(), kRules);
  const struct {
    std::string out;
    Lines lines;
    std::vector<Recorded> actions;
  } cases[] = {
      {"1\r\n1\r\n1\r\n1\r\n",
       {"firewall rules still present: " + std::string(kManager), "firewall rules still present: " + std::string(kClient),
        "firewall rules still present: " + std::string(kManager86),
        "firewall rules still present: " + std::string(kClient86)},
       {{ActionKind::FirewallRule, kManager, Outcome::Failed, "still present after removal"},
        {ActionKind::FirewallRule, kClient, Outcome::Failed, "still present after removal"},
        {ActionKind::FirewallRule, kManager86, Outcome::Failed, "still present after removal"},
        {ActionKind::FirewallRule, kClient86, Outcome::Failed, "still present after removal"}}},
      // netsh still runs for every program; what it did cannot be told.
      {"1\r\n1\r\n", {"firewall rule query failed: unexpected output: 2 counts, 4 expected"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    test::EnvOverride out(test::kPsDoubleStdout, c.out);
    test::LogFile caseLog;
    RemoveFirewallRules(caseLog.get());
    EXPECT_EQ(caseLog.lines(), c.lines);
    EXPECT_EQ(recorded(caseLog.get()), c.actions);
    // Rules left, or no telling whether any are: no later check looks.
    EXPECT_TRUE(caseLog.get()->Failed());
  }
}

TEST_F(FirewallTasksTest, FailingOrMissingNetshChangesNothing) {
  // Wine's own netsh, which does nothing with advfirewall, where the query
  // finds no rule: nothing to tell.
  RemoveFirewallRules(log.get());
  EXPECT_EQ(log.lines(), (Lines{"firewall rules referencing install dir deleted (if any)"}));
  EXPECT_FALSE(log.get()->Failed());

  // None at all, and then no PowerShell either: the query cannot run, each
  // netsh that did not run is said, and the run cannot be called clean.
  test::LogFile none;
  std::string missing;
  {
    test::ScratchDir empty;
    test::EnvOverride path("PATH", empty.path());
    missing = win::errorText(win::runHidden("netsh.exe", {}, 60));
    RemoveFirewallRules(none.get());
  }
  Lines lines = none.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("firewall rule query failed: powershell.exe", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "netsh failed for " + std::string(kManager) + ": " + missing);
  EXPECT_EQ(lines[4], "netsh failed for " + std::string(kClient86) + ": " + missing);
  EXPECT_TRUE(none.get()->Actions().empty());
  EXPECT_TRUE(none.get()->Failed());
}

constexpr char kTasks[] =
    "\\ZAM\\\tUpdater\tC:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe\r\n"
    "\\\tTwoActions\tC:\\Windows\\System32\\cmd.exe\tc:\\program files (x86)\\zam proxy manager\\proxy.exe\r\n"
    "\\\tOtherProxy\tC:\\Other\\proxy.exe\r\n"
    "\\Tools\\\tManagerElsewhere\tC:\\Tools\\proxymgr.exe\r\n";
constexpr char kOtherTasks[] =
    "\\\tOtherProxy\tC:\\Other\\proxy.exe\r\n"
    "\\Tools\\\tManagerElsewhere\tC:\\Tools\\proxymgr.exe\r\n";

TEST_F(FirewallTasksTest, TasksStartingTheProductAreUnregistered) {
  // Task folder, name, then the program of each action.
  test::writeFile(tasksFile(), kTasks);

  RemoveScheduledTasks(log.get());

  EXPECT_EQ(test::readFile(tasksFile()).value_or(""), kOtherTasks);
  EXPECT_EQ(log.lines(), (Lines{"unregistered scheduled task \\ZAM\\Updater", "unregistered scheduled task \\TwoActions",
                                "scheduled tasks referencing install dir removed (if any)"}));
  EXPECT_EQ(recorded(log.get()),
            (std::vector<Recorded>{{ActionKind::ScheduledTask, "\\ZAM\\Updater", Outcome::Done, ""},
                                   {ActionKind::ScheduledTask, "\\TwoActions", Outcome::Done, ""}}));
  // Listed, unregistered, listed again.
  std::vector<test::PowerShellCall> calls = powershell.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv, test::powerShellArgv(test::kTaskListScript));
  EXPECT_EQ(calls[1].argv, test::powerShellArgv(std::string(test::kScheduledTaskScript)));
  EXPECT_EQ(calls[2].argv, test::powerShellArgv(test::kTaskListScript));
  for (const test::PowerShellCall& call : calls) EXPECT_EQ(call.show, "hide");
}

TEST_F(FirewallTasksTest, WithoutTasksNothingIsUnregistered) {
  test::writeFile(tasksFile(), kOtherTasks);
  RemoveScheduledTasks(log.get());
  EXPECT_EQ(log.lines(), Lines{"scheduled tasks referencing install dir removed (if any)"});
  EXPECT_TRUE(log.get()->Actions().empty());
  std::vector<test::PowerShellCall> calls = powershell.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, test::powerShellArgv(test::kTaskListScript));
}

TEST_F(FirewallTasksTest, ATaskThatStaysIsReportedAsFailed) {
  // Unregister-ScheduledTask fails: the double cannot write its store.
  test::writeFile(tasksFile(), kTasks);
  {
    win::FileHandle lock = lockStore(tasksFile());
    RemoveScheduledTasks(log.get());
  }

  EXPECT_EQ(log.lines(), (Lines{"scheduled task cleanup: exit status 122",
                                "scheduled task still present: \\ZAM\\Updater",
                                "scheduled task still present: \\TwoActions"}));
  EXPECT_EQ(recorded(log.get()),
            (std::vector<Recorded>{
                {ActionKind::ScheduledTask, "\\ZAM\\Updater", Outcome::Failed, "still present after removal"},
                {ActionKind::ScheduledTask, "\\TwoActions", Outcome::Failed, "still present after removal"}}));
  EXPECT_EQ(test::readFile(tasksFile()).value_or(""), kTasks);
  // The verification's check sees it too.
  EXPECT_EQ(taskProbe().state, Probe::State::Present);
}

TEST_F(FirewallTasksTest, TaskScriptFailureIsLogged) {
  test::EnvOverride exit(test::kPsDoubleExit, "4");
  RemoveScheduledTasks(log.get());
  EXPECT_EQ(log.lines(), Lines{"scheduled task cleanup: exit status 4"});
  EXPECT_TRUE(log.get()->Actions().empty());
  EXPECT_FALSE(log.get()->Failed());
}

// A listing of one task for the first run and the last, which the
// unregistering run answers with the same text: the task is still listed.
TEST_F(FirewallTasksTest, TaskListingIsReadStrictly) {
  const struct {
    std::string out;
    Lines lines;
  } cases[] = {
      {"1\r\n\\ZAM\\Updater\r\n", {"scheduled task still present: \\ZAM\\Updater"}},
      {"0\r\n", {"scheduled tasks referencing install dir removed (if any)"}},
      {"\\ZAM\\Updater\r\n", {"scheduled task cleanup: unexpected output: \\ZAM\\Updater"}},
      {"3\r\n\\A\r\n\\B\r\n", {"scheduled task cleanup: unexpected output: 3 announced, 2 listed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    test::EnvOverride out(test::kPsDoubleStdout, c.out);
    test::LogFile caseLog;
    RemoveScheduledTasks(caseLog.get());
    EXPECT_EQ(caseLog.lines(), c.lines);
  }
}

// The preview lists exactly what the removal then acts on, changing
// nothing; then the removal runs on the same machine.
TEST_F(FirewallTasksTest, PreviewListsWhatTheRemovalRemoves) {
  powershell.recordProgram("netsh.exe");
  test::writeFile(rulesFile(), kRules);
  test::writeFile(tasksFile(), kTasks);

  test::LogFile preview;
  PreviewFirewallRules(preview.get());
  PreviewScheduledTasks(preview.get());

  EXPECT_EQ(preview.lines(),
            (Lines{"would delete firewall rules of " + std::string(kManager) + " (1 rule)",
                   "would delete firewall rules of " + std::string(kClient86) + " (2 rules)",
                   "would unregister scheduled task \\ZAM\\Updater", "would unregister scheduled task \\TwoActions"}));
  EXPECT_EQ(test::readFile(rulesFile()).value_or(""), kRules);
  EXPECT_EQ(test::readFile(tasksFile()).value_or(""), kTasks);
  // Read-only queries only: no netsh run, no unregistering.
  std::vector<test::PowerShellCall> calls = powershell.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, test::powerShellArgv(test::kFirewallCountScript));
  EXPECT_EQ(calls[1].argv, test::powerShellArgv(test::kTaskListScript));

  test::LogFile removal;
  RemoveFirewallRules(removal.get());
  RemoveScheduledTasks(removal.get());

  test::expectRemovalDidPreview(preview.get(), removal.get());
  EXPECT_EQ(test::readFile(rulesFile()).value_or(""), kOtherRules);
  EXPECT_EQ(test::readFile(tasksFile()).value_or(""), kOtherTasks);

  test::LogFile again;
  PreviewFirewallRules(again.get());
  PreviewScheduledTasks(again.get());
  EXPECT_EQ(again.lines(), (Lines{"no firewall rules of the product's programs", "no scheduled tasks of the product"}));
}

}  // namespace
}  // namespace zam
