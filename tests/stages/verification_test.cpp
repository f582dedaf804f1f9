// Stage 9: eleven checks in a fixed order, each made whatever the others gave;
// each kind of trace fails its own check and no other.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesys_fixtures.h"
#include "log_file.h"
#include "registry_fixture.h"
#include "stages/probe.h"
#include "stages/user_hives.h"
#include "stages/verification.h"
#include "win/error.h"
#include "win/system.h"

namespace zam {
namespace {

using Lines = std::vector<std::string>;

const Lines kChecks = {
    "No ZAM Proxy Manager in Programs and Features",
    "No ZAM Proxy Manager in Windows Installer database",
    "No ZAM Proxy Manager services",
    "No ZAM Proxy Manager processes",
    "Install folders removed",
    "Start Menu shortcut removed",
    "Data folder, shortcuts and backups removed",
    "No Defender exclusions",
    "PATH clean",
    "No ZAM Proxy Manager scheduled tasks",
    "No ZAM Proxy Manager keys below SOFTWARE",
};

// The eleven lines with "[FAIL] " for the checks numbered (from 1) in `failing`.
Lines expected(const std::vector<int>& failing) {
  Lines lines;
  for (size_t i = 0; i < kChecks.size(); ++i) {
    bool fails = std::find(failing.begin(), failing.end(), static_cast<int>(i + 1)) != failing.end();
    lines.push_back((fails ? "[FAIL] " : "[OK] ") + kChecks[i]);
  }
  return lines;
}

class VerificationTest : public ::testing::Test {
 public:
  test::ProductTraces traces;
  test::SavedPath savedPath;
  test::PowerShellDouble powershell;
  test::LogFile log;
  // The running user's profile and registry alone.
  const UserProfile own{"", win::getEnv("USERPROFILE"), true};
  UserHives hives{{own}, {{own, win::reg::currentUserRoot(), false}}};

  void putExclusion(const std::string& path) {
    test::writeFile(powershell.storeDir() + "\\" + std::string(test::kExclusionsFile), path + "\r\n");
  }
  // A task: folder, name, program.
  void putTask(const std::string& task) {
    test::writeFile(powershell.storeDir() + "\\" + std::string(test::kTasksFile), task + "\r\n");
  }
};

TEST_F(VerificationTest, CleanMachinePassesEveryCheckAndAsksPowerShellExactly) {
  putExclusion("D:\\Other Product");
  putTask("\\Other\\\tUpdate\tC:\\Other Product\\update.exe");
  test::writePath(test::RegValue{REG_EXPAND_SZ, "C:\\windows\\system32;C:\\tools"});
  verifyRemoval(log.get(), hives);
  EXPECT_EQ(log.lines(), expected({}));
  EXPECT_FALSE(log.get()->Failed());

  std::vector<test::PowerShellCall> calls = powershell.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv, test::powerShellArgv(test::kDefenderCountScript));
  EXPECT_EQ(calls[1].argv, test::powerShellArgv(test::kPathProbeScript));
  EXPECT_EQ(calls[2].argv, test::powerShellArgv(test::kTaskListScript));
  for (const test::PowerShellCall& call : calls) EXPECT_EQ(call.show, "hide");
}

// A trace left on the machine while alive.
using Trace = std::shared_ptr<void>;

Trace registryValue(HKEY hive, const wchar_t* parent, const wchar_t* name, const wchar_t* text) {
  auto key = std::make_shared<test::ScratchKey>(hive, parent);
  key->setString(L"", name, text);
  return key;
}

// The product's key below the running user's SOFTWARE, with a key of its
// own (so the sweep would leave it); deleted again.
Trace softwareKey() {
  const std::wstring path = L"SOFTWARE\\ZAM Proxy Manager Test " + std::to_wstring(GetCurrentProcessId());
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (path + L"\\Profiles").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  return Trace(nullptr, [path](void*) { RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()); });
}

// A file, with its folders up to and without `existing`; all go again.
Trace file(const std::string& existing, const std::string& rest) {
  test::makeFile(existing + "\\" + rest);
  std::string top = existing + "\\" + rest.substr(0, rest.find('\\'));
  return Trace(nullptr, [top](void*) { test::removeAll(top); });
}

// A product program running from a folder named after the product.
Trace productProcess() {
  struct Running {
    std::string top;
    test::ChildProcess child;
    ~Running() {
      child.stop();
      // Wine lets go of an ended program's image a moment after its end.
      for (int i = 0; i < 100 && test::exists(top); ++i) {
        test::removeAll(top);
        Sleep(50);
      }
    }
  };
  auto running = std::make_shared<Running>();
  running->top = win::tempFolder().value + "\\zam-verify-" + std::to_string(GetCurrentProcessId());
  std::string exe = running->top + "\\ZAM Proxy Manager\\proxy.exe";
  EXPECT_TRUE(test::makeDirs(running->top + "\\ZAM Proxy Manager"));
  EXPECT_TRUE(test::copyFile(test::testChildPath(), exe));
  running->child = test::ChildProcess::start(win::widen(exe), "\"" + exe + "\" --sleep forever");
  EXPECT_TRUE(running->child) << exe;
  return running;
}

TEST_F(VerificationTest, EachTraceFailsItsOwnCheckAndNoOther) {
  struct Case {
    const char* what;
    std::function<Trace(VerificationTest&)> leave;
    std::vector<int> failing;
  };
  const Case cases[] = {
      {"Uninstall entry",
       [](VerificationTest&) {
         return registryValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                              L"DisplayName", L"ZAM Proxy Manager 2.4 (x64)");
       },
       {1}},
      {"Installer product",
       [](VerificationTest&) {
         return registryValue(HKEY_CLASSES_ROOT, L"Installer\\Products", L"ProductName", L"ZAM Proxy Manager");
       },
       {2}},
      {"service",
       [](VerificationTest&) {
         return registryValue(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", L"ImagePath",
                              L"\"C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe\" --service");
       },
       {3}},
      {"process", [](VerificationTest&) { return productProcess(); }, {4}},
      {"install folder", [](VerificationTest&) { return file("C:\\Program Files (x86)", "ZAM Proxy Manager\\x"); }, {5}},
      {"all-users shortcut",
       [](VerificationTest&) {
         return file("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", "ZAM Proxy Manager.lnk");
       },
       // Every shortcut the stage knows counts for check 7 as well.
       {6, 7}},
      {"data folder", [](VerificationTest&) { return file("C:\\ProgramData", "ZAM Proxy Manager\\config\\x"); }, {7}},
      {"public desktop shortcut",
       [](VerificationTest&) { return file("C:\\users\\Public\\Desktop", "ZAM Proxy Manager.lnk"); }, {7}},
      {"Defender exclusion",
       [](VerificationTest& t) {
         t.putExclusion("c:\\zam proxy manager\\cache");
         return Trace(nullptr, [&t](void*) { t.putExclusion("D:\\Other Product"); });
       },
       {8}},
      {"PATH entry",
       [](VerificationTest&) {
         test::writePath(test::RegValue{REG_EXPAND_SZ, "C:\\windows;C:\\Program Files\\Zam Proxy Manager\\bin"});
         return Trace(nullptr, [](void*) { test::writePath(test::RegValue{REG_EXPAND_SZ, "C:\\windows"}); });
       },
       {9}},
      {"key below SOFTWARE", [](VerificationTest&) { return softwareKey(); }, {11}},
      {"scheduled task",
       [](VerificationTest& t) {
         t.putTask("\\ZAM Proxy Manager\\\tUpdater\tC:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe");
         return Trace(nullptr, [&t](void*) { t.putTask("\\Other\\\tUpdate\tC:\\Other Product\\update.exe"); });
       },
       {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogFile caseLog;
    {
      Trace trace = c.leave(*this);
      verifyRemoval(caseLog.get(), hives);
    }
    EXPECT_EQ(caseLog.lines(), expected(c.failing));
    EXPECT_TRUE(caseLog.get()->Failed());
  }
}

// Checks 5 to 7 count only proof of absence, and checks 6 and 7 look into
// every profile: another user's Start Menu shortcut fails check 6, their
// desktop shortcut check 7, and an install folder's place the system cannot
// resolve (Wine: a loop of Unix links; elsewhere the link is seen as itself)
// fails check 5.
TEST_F(VerificationTest, FolderAndShortcutChecksProveAbsenceInEveryProfile) {
  test::ScratchDir other("other-user");
  UserHives both({UserProfile{"", win::getEnv("USERPROFILE"), true},
                  UserProfile{"S-1-5-21-1-2-3-1001", other.path(), false}},
                 {});
  ASSERT_TRUE(
      test::makeFile(other / "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\ZAM Proxy Manager.lnk"));
  ASSERT_TRUE(test::makeFile(other / "Desktop\\ZAM Proxy Manager.lnk"));
  const std::string dir = "C:\\Program Files\\ZAM Proxy Manager";
  test::BrokenLink loop(dir, test::BrokenLink::Kind::Loop);
  ASSERT_TRUE(loop.made());

  verifyRemoval(log.get(), both);

  Lines lines = expected({5, 6, 7});
  if (!test::detail::isLink(test::linkAttributes(dir))) {
    lines[4] += " (could not check: " + dir + ": " + win::systemMessage(ERROR_CANT_RESOLVE_FILENAME) + ")";
  }
  EXPECT_EQ(log.lines(), lines);
  EXPECT_TRUE(log.get()->Failed());
}

// Without PowerShell there is nobody to ask: the three probes have no
// answer, and no answer is no pass.
TEST_F(VerificationTest, WithoutPowerShellTheProbesCannotPass) {
  test::writePath(test::RegValue{REG_EXPAND_SZ, "C:\\windows"});
  test::ScratchDir empty("nopowershell");
  test::EnvOverride path("PATH", empty.path());
  verifyRemoval(log.get(), hives);
  Lines lines = log.lines();
  ASSERT_EQ(lines.size(), kChecks.size());
  Lines all = expected({});
  // Checks 8 to 10 ask PowerShell; the others do not.
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 10}) EXPECT_EQ(lines[i], all[i]);
  for (size_t i = 7; i < 10; ++i) {
    const std::string start = "[FAIL] " + kChecks[i] + " (could not check: powershell.exe";
    EXPECT_EQ(lines[i].rfind(start, 0), 0u) << lines[i];
    EXPECT_EQ(lines[i].back(), ')') << lines[i];
  }
  EXPECT_TRUE(log.get()->Failed());
  EXPECT_TRUE(powershell.calls().empty());
}

// A trace the restart deletes fails its check with the same line, but
// leaves the run failed only until the restart; a trace found elsewhere, a
// look without an answer, or any other failure of the run outweighs it.
TEST(CheckProbe, ATraceTheRestartDeletesFailsTheRunOnlyUntilThen) {
  using S = Probe::State;
  struct Case {
    std::vector<Probe> looks;
    S state;
    std::string line;
    bool onlyUntilRestart;
  };
  const std::string what = "Install folders removed";
  const Case cases[] = {
      {{Probe::absent(), Probe::absent()}, S::Absent, "[OK] " + what, false},
      {{Probe::absent(), Probe::untilRestart()}, S::UntilRestart, "[FAIL] " + what, true},
      {{Probe::untilRestart(), Probe::absent()}, S::UntilRestart, "[FAIL] " + what, true},
      {{Probe::untilRestart(), Probe::present()}, S::Present, "[FAIL] " + what, false},
      {{Probe::present(), Probe::untilRestart()}, S::Present, "[FAIL] " + what, false},
      {{Probe::untilRestart(), Probe::unknown("cut short")}, S::Unknown,
       "[FAIL] " + what + " (could not check: cut short)", false},
      {{Probe::unknown("cut short"), Probe::untilRestart()}, S::Unknown,
       "[FAIL] " + what + " (could not check: cut short)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " " + std::to_string(static_cast<int>(c.state)));
    Probe probe;
    for (const Probe& look : c.looks) probe.add(look);
    EXPECT_EQ(probe.state, c.state);
    test::LogFile log;
    checkProbe(log.get(), probe, what);
    EXPECT_EQ(log.lines(), Lines{c.line});
    EXPECT_EQ(log.get()->Failed(), c.state != S::Absent);
    EXPECT_EQ(log.get()->FailedOnlyUntilRestart(), c.onlyUntilRestart);
    ASSERT_EQ(log.get()->Checks().size(), 1u);
    EXPECT_EQ(log.get()->Checks()[0].ok, c.state == S::Absent);
    log.get()->Fail();
    EXPECT_FALSE(log.get()->FailedOnlyUntilRestart()) << "any other failure is for good";
  }
}

}  // namespace
}  // namespace zam
