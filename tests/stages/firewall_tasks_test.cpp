// Stage 7: the netsh runs (recorded by a copy of the double standing in for
// netsh.exe, as Wine's netsh knows no advfirewall) and the scheduled-task
// script against the double's task store.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesys_fixtures.h"
#include "stages/firewall_tasks.h"

namespace zam {
namespace {

using Lines = std::vector<std::string>;

class FirewallTasksTest : public ::testing::Test {
 protected:
  test::ProductTraces traces;
  test::PowerShellDouble powershell;
  test::LogFile log;

  std::string tasksFile() const { return powershell.storeDir() + "\\" + std::string(test::kTasksFile); }
};

TEST_F(FirewallTasksTest, EveryProgramOfEveryInstallFolderGetsOneNetshRun) {
  // No install folder present: the runs take place all the same.
  powershell.recordProgram("netsh.exe");

  RemoveFirewallRules(log.get());

  std::vector<std::vector<std::string>> argvs;
  for (const test::PowerShellCall& call : powershell.calls()) argvs.push_back(call.argv);
  std::vector<std::vector<std::string>> expected;
  for (const char* prog : {"C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe",
                           "C:\\Program Files\\ZAM Proxy Manager\\proxy.exe",
                           "C:\\Program Files (x86)\\ZAM Proxy Manager\\proxymgr.exe",
                           "C:\\Program Files (x86)\\ZAM Proxy Manager\\proxy.exe"}) {
    expected.push_back(
        {"netsh.exe", "advfirewall", "firewall", "delete", "rule", "name=all", std::string("program=") + prog});
  }
  EXPECT_EQ(argvs, expected);
  for (const test::PowerShellCall& call : powershell.calls()) EXPECT_EQ(call.show, "hide");
  EXPECT_EQ(log.lines(), Lines{"firewall rules referencing install dir deleted (if any)"});
}

TEST_F(FirewallTasksTest, FailingOrMissingNetshChangesNothing) {
  // Wine's own netsh, which fails on advfirewall, or none at all.
  RemoveFirewallRules(log.get());
  {
    test::ScratchDir empty;
    test::EnvOverride path("PATH", empty.path());
    RemoveFirewallRules(log.get());
  }
  EXPECT_EQ(log.lines(), (Lines{"firewall rules referencing install dir deleted (if any)",
                                "firewall rules referencing install dir deleted (if any)"}));
  EXPECT_FALSE(log.get()->Failed());
}

TEST_F(FirewallTasksTest, TasksStartingTheProductAreUnregistered) {
  // Task folder, name, then the program of each action.
  test::writeFile(tasksFile(),
                  "\\ZAM\\\tUpdater\tC:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe\r\n"
                  "\\\tTwoActions\tC:\\Windows\\System32\\cmd.exe\tc:\\program files (x86)\\zam proxy "
                  "manager\\proxy.exe\r\n"
                  "\\\tOtherProxy\tC:\\Other\\proxy.exe\r\n"
                  "\\Tools\\\tManagerElsewhere\tC:\\Tools\\proxymgr.exe\r\n");

  RemoveScheduledTasks(log.get());

  EXPECT_EQ(test::readFile(tasksFile()).value_or(""),
            "\\\tOtherProxy\tC:\\Other\\proxy.exe\r\n"
            "\\Tools\\\tManagerElsewhere\tC:\\Tools\\proxymgr.exe\r\n");
  EXPECT_EQ(log.lines(), Lines{"scheduled tasks referencing install dir removed (if any)"});
  std::vector<test::PowerShellCall> calls = powershell.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, test::powerShellArgv(std::string(test::kScheduledTaskScript)));
  EXPECT_EQ(calls[0].show, "hide");
}

TEST_F(FirewallTasksTest, TaskScriptFailureIsLogged) {
  test::EnvOverride exit(test::kPsDoubleExit, "4");
  RemoveScheduledTasks(log.get());
  EXPECT_EQ(log.lines(), Lines{"scheduled task cleanup: exit status 4"});
  EXPECT_FALSE(log.get()->Failed());
}

}  // namespace
}  // namespace zam
