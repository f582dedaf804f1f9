// Stage 1 against real processes: copies of test_child.exe under the
// product's program names, started from the install folder, from a folder
// named after the product on another drive, and from places that are not
// the product's.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "capture.h"
#include "procsvc_support.h"
#include "stages/processes.h"
#include "win/files.h"
#include "win/process.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam {
namespace {

using test::StageLog;

constexpr char kInstallDir[] = "C:\\Program Files\\ZAM Proxy Manager";
constexpr char kCheckOk[] = "[OK] No ZAM Proxy Manager processes running";

void makeDirs(const std::string& path) {
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    CreateDirectoryW(win::widen(path.substr(0, at)).c_str(), nullptr);
  }
  CreateDirectoryW(win::widen(path).c_str(), nullptr);
}

// A folder holding copies of test_child.exe; `root` (the folder or one above
// it) is removed with everything in it before and after.
class ProgramFolder {
 public:
  ProgramFolder(std::string path, std::string root) : path_(std::move(path)), root_(std::move(root)) {
    win::deleteTree(root_);
    makeDirs(path_);
  }
  ~ProgramFolder() { win::deleteTree(root_); }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  std::string add(const std::string& name) const {
    std::string target = path_ + "\\" + name;
    EXPECT_TRUE(CopyFileW(win::widen(test::envPath("ZAM_TEST_CHILD")).c_str(), win::widen(target).c_str(), FALSE))
        << target;
    return target;
  }

 private:
  std::string path_;
  std::string root_;
};

// A folder on drive Z: (the Linux root under Wine), beside test_child.exe.
std::string otherDriveRoot() {
  std::string child = test::envPath("ZAM_TEST_CHILD");
  return child.substr(0, child.rfind('\\')) + "\\procsvc-" + std::to_string(GetCurrentProcessId());
}

// A running copy; terminated and waited for when the object goes, so its
// folder can be removed after it.
class Child {
 public:
  explicit Child(const std::string& exe, const std::string& sleep = "forever") {
    std::wstring cmd = win::widen("\"" + exe + "\" --sleep " + sleep);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(win::widen(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      ADD_FAILURE() << "cannot start " << exe << ": error " << GetLastError();
      return;
    }
    process_.reset(pi.hProcess);
    win::Handle thread(pi.hThread);
    pid_ = pi.dwProcessId;
    // The image path shows only once the new process is set up.
    for (int i = 0; i < 500 && win::processImagePath(pid_).error && running(); ++i) Sleep(10);
  }
  ~Child() {
    if (process_ && running()) {
      TerminateProcess(process_.get(), 0);
      WaitForSingleObject(process_.get(), 10000);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  uint32_t pid() const { return pid_; }
  std::string id() const { return std::to_string(pid_); }
  bool running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  bool endsWithin(DWORD ms) const { return process_ && WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0; }

 private:
  win::Handle process_;
  uint32_t pid_ = 0;
};

TEST(NameMatchesExecutable, DropsOnlyALowerCaseExeAndIgnoresLetterCaseOtherwise) {
  struct Case {
    const char* name;
    const char* exe;
    bool match;
  };
  const Case cases[] = {
      {"proxy.exe", "proxy.exe", true},
      {"PROXY.exe", "proxy.exe", true},
      {"ProxyMgr.exe", "proxymgr.exe", true},
      {"proxy", "proxy.exe", true},  // a name without extension still names the program
      {"proxy.exe", "PROXY", true},
      {"proxy.EXE", "proxy.exe", false},  // only ".exe" in lower case is an extension here
      {"PROXY.EXE", "proxy.exe", false},
      {"proxy.Exe", "proxy", false},
      {"proxy.exe.exe", "proxy.exe", false},  // one suffix comes off, not two
      {"proxymgr.exe", "proxy.exe", false},
      {"xproxy.exe", "proxy.exe", false},
      {"proxy .exe", "proxy.exe", false},
      {"", "proxy.exe", false},
      {"prοxy.exe", "proxy.exe", false},  // Greek omicron: looks alike, folds apart
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameMatchesExecutable(c.name, c.exe), c.match) << c.name << " vs " << c.exe;
  }
}

// Checks the lines of one stage run: pass 1's lines come first, in the order
// of the (folder, program) pairs; pass 2's lines follow, all for proxymgr.exe
// before all for proxy.exe; the closing check ends it. A process that pass 1
// terminated may still be listed by pass 2, so its "leftover" line is allowed
// but not required.
struct PassTwoLine {
  std::string text;
  int program;  // 0 for proxymgr.exe, 1 for proxy.exe: the order of pass 2
  bool required;
};

void expectStageLines(const std::vector<std::string>& lines, const std::vector<std::vector<std::string>>& passOne,
                      const std::vector<PassTwoLine>& passTwo, const std::string& check) {
  size_t at = 0;
  for (const std::vector<std::string>& pair : passOne) {
    ASSERT_LE(at + pair.size(), lines.size());
    // Within one pair the order is the snapshot's.
    std::vector<std::string> got(lines.begin() + static_cast<ptrdiff_t>(at),
                                 lines.begin() + static_cast<ptrdiff_t>(at + pair.size()));
    std::vector<std::string> want = pair;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    at += pair.size();
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), check);
  std::vector<bool> seen(passTwo.size(), false);
  int lastProgram = 0;
  for (; at + 1 < lines.size(); ++at) {
    auto hit = std::find_if(passTwo.begin(), passTwo.end(), [&](const PassTwoLine& l) { return l.text == lines[at]; });
    if (hit == passTwo.end()) {
      ADD_FAILURE() << "unexpected line: " << lines[at];
      continue;
    }
    size_t index = static_cast<size_t>(hit - passTwo.begin());
    EXPECT_FALSE(seen[index]) << "twice: " << lines[at];
    seen[index] = true;
    EXPECT_GE(hit->program, lastProgram) << "out of order: " << lines[at];
    lastProgram = hit->program;
  }
  for (size_t i = 0; i < passTwo.size(); ++i) {
    if (passTwo[i].required) {
      EXPECT_TRUE(seen[i]) << "missing: " << passTwo[i].text;
    }
  }
}

TEST(KillProcesses, EndsTheProductsProcessesWhereverTheyRunAndSparesOthers) {
  ProgramFolder install(kInstallDir, kInstallDir);
  // "ſ" (long s) folds to "s": under Unicode folding this is the install
  // folder's path, so pass 1 finds it by full path.
  ProgramFolder folded("C:\\Program File\u017F\\ZAM Proxy Manager", "C:\\Program File\u017F");
  ProgramFolder elsewhere(otherDriveRoot() + "\\ZAM Proxy Manager", otherDriveRoot());
  test::ScratchDir unrelated;
  ProgramFolder decoys(unrelated.path() + "\\bin", unrelated.path() + "\\bin");

  Child manager(install.add("proxymgr.exe"));
  Child proxy(install.add("proxy.exe"));
  Child foldedProxy(folded.add("proxy.exe"));
  Child copy(elsewhere.add("proxy.exe"));
  Child capitals(elsewhere.add("PROXYMGR.exe"));
  Child helper(install.add("helper.exe"));  // in the folder, but not one of the product's programs
  Child decoy(decoys.add("proxy.exe"));     // the product's name, not its folder
  ASSERT_TRUE(manager.running() && proxy.running() && foldedProxy.running() && copy.running() &&
              capitals.running() && helper.running() && decoy.running());
  EXPECT_TRUE(hasMatchingProcess());

  StageLog log;
  auto started = std::chrono::steady_clock::now();
  KillProcesses(log.logger());
  auto took = std::chrono::steady_clock::now() - started;

  const std::string dir = kInstallDir;
  expectStageLines(
      log.messages(),
      {
          {"Killing PID " + manager.id() + " (proxymgr.exe) -> " + dir + "\\proxymgr.exe"},
          {"Killing PID " + proxy.id() + " (proxy.exe) -> " + dir + "\\proxy.exe",
           "Killing PID " + foldedProxy.id() + " (proxy.exe) -> C:\\Program File\u017F\\ZAM Proxy Manager\\proxy.exe"},
      },
      {
          {"Killing leftover proxymgr.exe PID " + manager.id(), 0, false},
          {"Killing leftover PROXYMGR.exe PID " + capitals.id(), 0, true},
          {"Killing leftover proxy.exe PID " + proxy.id(), 1, false},
          {"Killing leftover proxy.exe PID " + foldedProxy.id(), 1, false},
          {"Killing leftover proxy.exe PID " + copy.id(), 1, true},
      },
      kCheckOk);
  EXPECT_FALSE(log.logger()->Failed());

  for (const Child* c : {&manager, &proxy, &foldedProxy, &copy, &capitals}) {
    EXPECT_TRUE(c->endsWithin(5000)) << "PID " << c->pid();
  }
  EXPECT_TRUE(helper.running());
  EXPECT_TRUE(decoy.running());
  EXPECT_FALSE(hasMatchingProcess());

  // Nothing of the product left: no "Killing" line at all.
  StageLog again;
  KillProcesses(again.logger());
  EXPECT_EQ(again.messages(), std::vector<std::string>{kCheckOk});
  EXPECT_TRUE(helper.running());
  EXPECT_TRUE(decoy.running());
  std::printf("[ stage 1 ] seven listings and five terminations took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST(KillProcesses, ProcessesEndingOnTheirOwnDuringTheStageAreNoTrouble) {
  ProgramFolder install(kInstallDir, kInstallDir);
  const std::string programs[] = {install.add("proxymgr.exe"), install.add("proxy.exe")};
  // Lifetimes spread over the stage's own duration, so that some end between
  // the listing that shows them and the attempt to terminate them.
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 24; ++i) {
    children.push_back(std::make_unique<Child>(programs[i % 2], std::to_string(20 + 15 * i)));
  }

  StageLog log;
  KillProcesses(log.logger());

  const std::vector<std::string> lines = log.messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kCheckOk);
  EXPECT_FALSE(log.logger()->Failed());
  const std::regex killing(R"(Killing PID (\d+) \((proxymgr|proxy)\.exe\) -> C:\\Program Files\\ZAM Proxy Manager\\\2\.exe|Killing leftover (proxymgr|proxy)\.exe PID (\d+))");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, killing)) << lines[i];
    uint32_t pid = static_cast<uint32_t>(std::stoul(m[1].matched ? m[1].str() : m[4].str()));
    EXPECT_TRUE(std::any_of(children.begin(), children.end(), [&](const auto& c) { return c->pid() == pid; }))
        << "not one of ours: " << lines[i];
  }
  for (const auto& c : children) EXPECT_TRUE(c->endsWithin(5000)) << "PID " << c->pid();
  EXPECT_FALSE(hasMatchingProcess());
}

TEST(HasMatchingProcess, AProgramNamedLikeTheProductsInTheProductsFolders) {
  enum class Where { Install, OtherDrive, Unrelated };
  struct Case {
    Where where;
    const char* file;
    bool match;
  };
  const Case cases[] = {
      {Where::Install, "proxymgr.exe", true},
      {Where::Install, "PROXY.exe", true},
      {Where::Install, "proxy.EXE", false},  // the extension counts only in lower case
      {Where::Install, "helper.exe", false},
      {Where::OtherDrive, "proxy.exe", true},
      {Where::OtherDrive, "ProxyMgr.exe", true},
      {Where::Unrelated, "proxymgr.exe", false},
  };
  ASSERT_FALSE(hasMatchingProcess()) << "a product process was running before the test";
  for (const Case& c : cases) {
    std::string folder = c.where == Where::Install      ? std::string(kInstallDir)
                         : c.where == Where::OtherDrive ? otherDriveRoot() + "\\zam proxy manager"
                                                        : otherDriveRoot() + "\\tools";
    ProgramFolder programs(folder, c.where == Where::Install ? folder : otherDriveRoot());
    Child child(programs.add(c.file));
    ASSERT_TRUE(child.running()) << folder << "\\" << c.file;
    EXPECT_EQ(hasMatchingProcess(), c.match) << folder << "\\" << c.file;
  }
  EXPECT_FALSE(hasMatchingProcess());
}

}  // namespace
}  // namespace zam
