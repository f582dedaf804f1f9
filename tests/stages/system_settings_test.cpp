// Stages 5 and 6 against the PowerShell double: Defender exclusions in the
// double's store, the machine-wide Path in the prefix's real registry, and
// what the stages make of PowerShell's output and failures.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "filesys_fixtures.h"
#include "stages/defender.h"
#include "stages/firewall_tasks.h"
#include "stages/system_path.h"
#include "win/handle.h"
#include "win/runner.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam {
namespace {

using Lines = std::vector<std::string>;
using test::kDefenderCountScript;
using test::kDefenderRemoveScript;
using test::kPathCleanScript;
using test::kPathProbeScript;

using test::readPath;
using test::RegValue;
using test::SavedPath;
using test::writePath;

class SystemSettingsTest : public ::testing::Test {
 protected:
  test::PowerShellDouble powershell;
  test::LogFile log;

  std::string exclusionsFile() const { return powershell.storeDir() + "\\" + std::string(test::kExclusionsFile); }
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
  std::vector<test::PowerShellCall> calls = powershell.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, test::powerShellArgv(std::string(kDefenderRemoveScript)));
  EXPECT_EQ(calls[0].show, "hide");
  EXPECT_FALSE(log.get()->Failed());
}

TEST_F(SystemSettingsTest, DefenderOutputIsReadLineByLine) {
  const struct {
    std::string out;
    Lines lines;
  } cases[] = {
      {"C:\\A ZAM Proxy Manager\r\nD:\\B\\ZAM Proxy Manager\r\n",
       {"removed exclusion C:\\A ZAM Proxy Manager", "removed exclusion D:\\B\\ZAM Proxy Manager"}},
      {"\r\n\r\nC:\\A\r\n\r\n \t \r\nC:\\B\r\n\r\n", {"removed exclusion C:\\A", "removed exclusion C:\\B"}},
      {"  C:\\padded path  \n", {"removed exclusion C:\\padded path"}},
      {" \r\n\t\r\n", {"none present"}},
      {"", {"none present"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    test::EnvOverride out(test::kPsDoubleStdout, c.out);
    test::LogFile caseLog;
    RemoveDefenderExclusions(caseLog.get());
    EXPECT_EQ(caseLog.lines(), c.lines);
  }
}

TEST_F(SystemSettingsTest, DefenderFailureSkipsTheOutput) {
  test::EnvOverride out(test::kPsDoubleStdout, "C:\\ZAM Proxy Manager\r\n");
  test::EnvOverride exit(test::kPsDoubleExit, "3");
  RemoveDefenderExclusions(log.get());
  EXPECT_EQ(log.lines(), Lines{"Defender exclusion cleanup skipped (Defender may be unavailable): exit status 3"});
}

struct PathCase {
  std::optional<RegValue> before;
  std::optional<RegValue> after;
  std::string line;
};

TEST_F(SystemSettingsTest, PathLosesTheProductsEntriesOnly) {
  SavedPath saved;
  const PathCase cases[] = {
      {RegValue{REG_SZ, "C:\\windows\\system32;;C:\\Program Files\\ZAM Proxy Manager;C:\\tools"},
       RegValue{REG_EXPAND_SZ, "C:\\windows\\system32;C:\\tools"}, "removed from PATH"},
      // References stay unexpanded; case does not matter.
      {RegValue{REG_EXPAND_SZ, "%SystemRoot%\\system32;c:\\zam proxy manager\\bin;;%ProgramFiles%\\Tools;"},
       RegValue{REG_EXPAND_SZ, "%SystemRoot%\\system32;%ProgramFiles%\\Tools"}, "removed from PATH"},
      {RegValue{REG_SZ, "ZAM PROXY MANAGER"}, RegValue{REG_EXPAND_SZ, ""}, "removed from PATH"},
      // Not touched at all: still REG_SZ.
      {RegValue{REG_SZ, "C:\\windows\\system32;;C:\\ZAM Proxy"}, RegValue{REG_SZ, "C:\\windows\\system32;;C:\\ZAM Proxy"},
       "not in PATH"},
      {std::nullopt, std::nullopt, "not in PATH"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.before ? c.before->text : "(no value)");
    writePath(c.before);
    test::LogFile caseLog;
    CleanPATH(caseLog.get());
    EXPECT_EQ(caseLog.lines(), Lines{c.line});
    EXPECT_EQ(readPath(), c.after);
  }
}

TEST_F(SystemSettingsTest, PathScriptArrivesWhole) {
  SavedPath saved;
  writePath(RegValue{REG_EXPAND_SZ, "C:\\a;C:\\ZAM Proxy Manager"});
  CleanPATH(log.get());
  std::vector<test::PowerShellCall> calls = powershell.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, test::powerShellArgv(std::string(kPathCleanScript)));
  EXPECT_EQ(calls[0].show, "default") << "the one PowerShell start that is not hidden";
  EXPECT_EQ(log.lines(), Lines{"removed from PATH"});
}

TEST_F(SystemSettingsTest, PathOutputMustBeRemovedExactly) {
  const struct {
    std::string out;
    std::string line;
  } cases[] = {
      {"removed\r\n", "removed from PATH"},
      {" \t removed \r\n\r\n", "removed from PATH"},
      {"Removed\r\n", "not in PATH"},
      {"removed.\r\n", "not in PATH"},
      {"removed\r\nremoved\r\n", "not in PATH"},
      {"not_present\r\n", "not in PATH"},
      {"", "not in PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    test::EnvOverride out(test::kPsDoubleStdout, c.out);
    test::LogFile caseLog;
    CleanPATH(caseLog.get());
    EXPECT_EQ(caseLog.lines(), Lines{c.line});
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
