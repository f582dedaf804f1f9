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
#include <thread>
#include <vector>

#include "log_file.h"
#include "stages/processes.h"
#include "win/process.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam {
namespace {

using test::LogFile;

constexpr char kInstallDir[] = "C:\\Program Files\\ZAM Proxy Manager";
constexpr char kCheckOk[] = "[OK] No ZAM Proxy Manager processes running";

void makeDirs(const std::string& path) {
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    test::makeDir(path.substr(0, at));
  }
  test::makeDir(path);
}

// A folder holding copies of test_child.exe; `root` (the folder or one above
// it) is removed with everything in it before and after.
class ProgramFolder {
 public:
  ProgramFolder(std::string path, std::string root) : path_(std::move(path)), root_(std::move(root)) {
    test::removeAll(root_);
    makeDirs(path_);
  }
  ~ProgramFolder() {
    test::removeAll(root_);
    EXPECT_FALSE(test::exists(root_)) << "left behind: " << root_;
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  std::string add(const std::string& name) const {
    std::string target = path_ + "\\" + name;
    EXPECT_TRUE(test::copyFile(test::testChildPath(), target)) << target;
    return target;
  }

 private:
  std::string path_;
  std::string root_;
};

// A folder on drive Z: (the Linux root under Wine), beside test_child.exe.
std::string otherDriveRoot() {
  std::string child = test::testChildPath();
  return child.substr(0, child.rfind('\\')) + "\\procsvc-" + std::to_string(GetCurrentProcessId());
}

bool running(const test::ChildProcess& c) { return c && WaitForSingleObject(c.handle(), 0) == WAIT_TIMEOUT; }
bool endsWithin(const test::ChildProcess& c, DWORD ms) {
  return c && WaitForSingleObject(c.handle(), ms) == WAIT_OBJECT_0;
}

// Starts a copy that sleeps `sleep` ("forever" or milliseconds) and returns
// once its image path can be read, as the stage will read it.
test::ChildProcess startProgram(const std::string& exe, const std::string& sleep = "forever") {
  test::ChildProcess child = test::ChildProcess::start(win::widen(exe), "\"" + exe + "\" --sleep " + sleep);
  EXPECT_TRUE(child) << "cannot start " << exe << ": error " << child.startError();
  for (int i = 0; i < 500 && running(child) && win::processImagePath(child.pid()).error; ++i) Sleep(10);
  return child;
}

std::string pidText(const test::ChildProcess& c) { return std::to_string(c.pid()); }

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
  test::ScratchDir unrelated("procsvc");
  ProgramFolder decoys(unrelated / "bin", unrelated / "bin");

  test::ChildProcess manager = startProgram(install.add("proxymgr.exe"));
  test::ChildProcess proxy = startProgram(install.add("proxy.exe"));
  test::ChildProcess foldedProxy = startProgram(folded.add("proxy.exe"));
  test::ChildProcess copy = startProgram(elsewhere.add("proxy.exe"));
  test::ChildProcess capitals = startProgram(elsewhere.add("PROXYMGR.exe"));
  // In the folder, but not one of the product's programs.
  test::ChildProcess helper = startProgram(install.add("helper.exe"));
  // The product's program name, not its folder.
  test::ChildProcess decoy = startProgram(decoys.add("proxy.exe"));
  for (const test::ChildProcess* c : {&manager, &proxy, &foldedProxy, &copy, &capitals, &helper, &decoy}) {
    ASSERT_TRUE(running(*c));
  }
  EXPECT_TRUE(hasMatchingProcess());

  LogFile log;
  auto started = std::chrono::steady_clock::now();
  KillProcesses(log.get());
  auto took = std::chrono::steady_clock::now() - started;

  const std::string dir = kInstallDir;
  expectStageLines(
      log.lines(),
      {
          {"Killing PID " + pidText(manager) + " (proxymgr.exe) -> " + dir + "\\proxymgr.exe"},
          {"Killing PID " + pidText(proxy) + " (proxy.exe) -> " + dir + "\\proxy.exe",
           "Killing PID " + pidText(foldedProxy) + " (proxy.exe) -> C:\\Program File\u017F\\ZAM Proxy Manager\\proxy.exe"},
      },
      {
          {"Killing leftover proxymgr.exe PID " + pidText(manager), 0, false},
          {"Killing leftover PROXYMGR.exe PID " + pidText(capitals), 0, true},
          {"Killing leftover proxy.exe PID " + pidText(proxy), 1, false},
          {"Killing leftover proxy.exe PID " + pidText(foldedProxy), 1, false},
          {"Killing leftover proxy.exe PID " + pidText(copy), 1, true},
      },
      kCheckOk);
  EXPECT_FALSE(log.get()->Failed());

  for (const test::ChildProcess* c : {&manager, &proxy, &foldedProxy, &copy, &capitals}) {
    EXPECT_TRUE(endsWithin(*c, 5000)) << "PID " << c->pid();
  }
  EXPECT_TRUE(running(helper));
  EXPECT_TRUE(running(decoy));
  EXPECT_FALSE(hasMatchingProcess());

  // Nothing of the product left: no "Killing" line at all.
  LogFile again;
  KillProcesses(again.get());
  EXPECT_EQ(again.lines(), std::vector<std::string>{kCheckOk});
  EXPECT_TRUE(running(helper));
  EXPECT_TRUE(running(decoy));
  std::printf("[ stage 1 ] seven listings and five terminations took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST(KillProcesses, ProcessesEndingOnTheirOwnDuringTheStageAreNoTrouble) {
  ProgramFolder install(kInstallDir, kInstallDir);
  const std::string programs[] = {install.add("proxymgr.exe"), install.add("proxy.exe")};
  // Their ends are spread over the first 190 ms of the stage, about as long
  // as it takes with this many processes under Wine, so that some end
  // between the listing that shows them and the attempt to terminate them.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point stageStart = Clock::now() + std::chrono::milliseconds(600);
  std::vector<test::ChildProcess> children;
  for (int i = 0; i < 24; ++i) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stageStart - Clock::now()).count() + 8 * i;
    children.push_back(startProgram(programs[i % 2], std::to_string(std::max<long long>(left, 0))));
  }
  std::this_thread::sleep_until(stageStart);

  LogFile log;
  KillProcesses(log.get());

  const std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kCheckOk);
  EXPECT_FALSE(log.get()->Failed());
  const std::regex killing(
      R"(Killing PID (\d+) \((proxymgr|proxy)\.exe\) -> C:\\Program Files\\ZAM Proxy Manager\\\2\.exe|)"
      R"(Killing leftover (proxymgr|proxy)\.exe PID (\d+))");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, killing)) << lines[i];
    uint32_t pid = static_cast<uint32_t>(std::stoul(m[1].matched ? m[1].str() : m[4].str()));
    EXPECT_TRUE(std::any_of(children.begin(), children.end(), [&](const auto& c) { return c.pid() == pid; }))
        << "not one of ours: " << lines[i];
  }
  for (const test::ChildProcess& c : children) EXPECT_TRUE(endsWithin(c, 5000)) << "PID " << c.pid();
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
    test::ChildProcess child = startProgram(programs.add(c.file));
    ASSERT_TRUE(running(child)) << folder << "\\" << c.file;
    EXPECT_EQ(hasMatchingProcess(), c.match) << folder << "\\" << c.file;
  }
  EXPECT_FALSE(hasMatchingProcess());
}

}  // namespace
}  // namespace zam
