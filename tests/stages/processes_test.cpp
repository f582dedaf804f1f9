// Stage 1 against real processes: copies of test_child.exe under the
// product's program names, started from the install folder, from a folder
// named after the product on another drive or deeper than MAX_PATH, and
// from places that are not the product's.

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
#include "long_path.h"
#include "stages/processes.h"
#include "win/error.h"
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

  std::string file(const std::string& name) const { return path_ + "\\" + name; }
  std::string add(const std::string& name) const {
    std::string target = file(name);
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

using test::Act;
using test::acts;

// Lines of a stage run in groups, one group per step: within a group the
// order is the snapshot's, so each group is compared as a set.
void expectGroups(const std::vector<std::string>& lines, const std::vector<std::vector<std::string>>& groups) {
  size_t at = 0;
  for (const std::vector<std::string>& group : groups) {
    ASSERT_LE(at + group.size(), lines.size());
    std::vector<std::string> got(lines.begin() + static_cast<ptrdiff_t>(at),
                                 lines.begin() + static_cast<ptrdiff_t>(at + group.size()));
    std::vector<std::string> want = group;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    at += group.size();
  }
  EXPECT_EQ(at, lines.size()) << "more lines than expected";
}

// A process's access list that denies `mask` to everyone and allows the rest.
bool denyOnProcess(HANDLE process, DWORD mask) {
  alignas(8) unsigned char sid[SECURITY_MAX_SID_SIZE]{};
  alignas(8) unsigned char buffer[512]{};
  DWORD sidSize = sizeof sid;
  PACL acl = reinterpret_cast<PACL>(buffer);
  SECURITY_DESCRIPTOR sd;
  return CreateWellKnownSid(WinWorldSid, nullptr, sid, &sidSize) && InitializeAcl(acl, sizeof buffer, ACL_REVISION) &&
         AddAccessDeniedAce(acl, ACL_REVISION, mask, sid) &&
         AddAccessAllowedAce(acl, ACL_REVISION, PROCESS_ALL_ACCESS, sid) &&
         InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
         SetKernelObjectSecurity(process, DACL_SECURITY_INFORMATION, &sd);
}

// Whether OpenProcess honours a process's access list here.
bool accessListsHonoured(HANDLE process, DWORD denied) {
  win::Handle probe(OpenProcess(denied, FALSE, GetProcessId(process)));
  return !probe && GetLastError() == ERROR_ACCESS_DENIED;
}

TEST(KillProcesses, EndsTheProductsProcessesWhereverTheyRunAndSparesOthers) {
  ProgramFolder install(kInstallDir, kInstallDir);
  // "ſ" (long s) folds to "s": under Unicode folding this is the install
  // folder's path, so a folder step finds it by full path.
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
  EXPECT_FALSE(processProbe().clean());

  LogFile log;
  auto started = std::chrono::steady_clock::now();
  KillProcesses(log.get());
  auto took = std::chrono::steady_clock::now() - started;

  // Each step waits for the ends of its processes, so no later step sees
  // them again.
  const std::string dir = kInstallDir;
  const std::string foldedPath = "C:\\Program File\u017F\\ZAM Proxy Manager\\proxy.exe";
  expectGroups(log.lines(),
               {
                   {"Killing PID " + pidText(manager) + " (proxymgr.exe) -> " + dir + "\\proxymgr.exe"},
                   {"Killing PID " + pidText(proxy) + " (proxy.exe) -> " + dir + "\\proxy.exe",
                    "Killing PID " + pidText(foldedProxy) + " (proxy.exe) -> " + foldedPath},
                   {"Killing leftover PROXYMGR.exe PID " + pidText(capitals)},
                   {"Killing leftover proxy.exe PID " + pidText(copy)},
                   {kCheckOk},
               });
  EXPECT_FALSE(log.get()->Failed());
  std::vector<Act> done = acts(log.get());
  std::vector<Act> want = {
      {ActionKind::Process, dir + "\\proxymgr.exe", Outcome::Done},
      {ActionKind::Process, dir + "\\proxy.exe", Outcome::Done},
      {ActionKind::Process, foldedPath, Outcome::Done},
      {ActionKind::Process, elsewhere.file("PROXYMGR.exe"), Outcome::Done},
      {ActionKind::Process, elsewhere.file("proxy.exe"), Outcome::Done},
  };
  auto byTarget = [](const Act& a, const Act& b) { return a.target < b.target; };
  std::sort(done.begin(), done.end(), byTarget);
  std::sort(want.begin(), want.end(), byTarget);
  EXPECT_EQ(done, want);

  // Done means ended: the stage waited for it.
  for (const test::ChildProcess* c : {&manager, &proxy, &foldedProxy, &copy, &capitals}) {
    EXPECT_TRUE(endsWithin(*c, 0)) << "PID " << c->pid();
  }
  EXPECT_TRUE(running(helper));
  EXPECT_TRUE(running(decoy));
  EXPECT_TRUE(processProbe().clean());

  // Nothing of the product left: no "Killing" line at all.
  LogFile again;
  KillProcesses(again.get());
  EXPECT_EQ(again.lines(), std::vector<std::string>{kCheckOk});
  EXPECT_TRUE(again.get()->Actions().empty());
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
  // Ended by the stage or on their own: gone either way.
  for (const ActionRecord& a : log.get()->Actions()) {
    EXPECT_EQ(a.outcome, Outcome::Done) << a.target << ": " << a.error;
  }
  EXPECT_TRUE(processProbe().clean());
}

// The verification's probe and stage 1's check look with the same finding
// as the removal: what a step would end is a trace.
TEST(ProcessProbe, AProgramTheRemovalWouldEnd) {
  enum class Where { Install, OtherDrive, Unrelated };
  struct Case {
    Where where;
    const char* file;
    bool present;
  };
  const Case cases[] = {
      {Where::Install, "proxymgr.exe", true},
      {Where::Install, "PROXY.exe", true},
      {Where::Install, "proxy.EXE", true},  // the folder step folds the whole path
      {Where::Install, "helper.exe", false},
      {Where::OtherDrive, "proxy.exe", true},
      {Where::OtherDrive, "ProxyMgr.exe", true},
      {Where::OtherDrive, "proxy.EXE", false},  // a leftover's extension counts only in lower case
      {Where::Unrelated, "proxymgr.exe", false},
  };
  ASSERT_TRUE(processProbe().clean()) << "a product process was running before the test";
  for (const Case& c : cases) {
    std::string folder = c.where == Where::Install      ? std::string(kInstallDir)
                         : c.where == Where::OtherDrive ? otherDriveRoot() + "\\zam proxy manager"
                                                        : otherDriveRoot() + "\\tools";
    ProgramFolder programs(folder, c.where == Where::Install ? folder : otherDriveRoot());
    test::ChildProcess child = startProgram(programs.add(c.file));
    ASSERT_TRUE(running(child)) << folder << "\\" << c.file;
    const Probe probe = processProbe();
    EXPECT_EQ(probe.state, c.present ? Probe::State::Present : Probe::State::Absent) << folder << "\\" << c.file;
    EXPECT_EQ(!processProbe().clean(), c.present) << folder << "\\" << c.file;
  }
  EXPECT_TRUE(processProbe().clean());
}

// A listing made by hand: what the finding concludes from what a snapshot
// can give, failures included (a snapshot cannot be made to fail here).
TEST(FindProductProcesses, OnlyProofOfAbsenceCountsAsAbsence) {
  const std::string install = std::string(kInstallDir) + "\\proxy.exe";
  const std::string copy = "D:\\old\\ZAM Proxy Manager\\proxymgr.exe";
  auto process = [](uint32_t pid, std::string name, std::string path, Error err = {}) {
    return win::processInfo{pid, std::move(name), std::move(path), std::move(err)};
  };
  const Error denied = Error::win32(ERROR_ACCESS_DENIED);
  struct Case {
    const char* what;
    win::ProcessListing listing;
    std::vector<uint32_t> found;
    Probe::State state;
    std::string unknown;
  };
  const Case cases[] = {
      {"nothing of the product", {{process(4, "svchost.exe", "C:\\windows\\system32\\svchost.exe")}, {}},
       {}, Probe::State::Absent, ""},
      {"snapshot failed",
       {{}, Error::win32(ERROR_NOT_ENOUGH_MEMORY, "CreateToolhelp32Snapshot")},
       {},
       Probe::State::Unknown,
       "cannot list the processes: CreateToolhelp32Snapshot: " + win::systemMessage(ERROR_NOT_ENOUGH_MEMORY)},
      {"listing cut short after a product process",
       {{process(7, "proxy.exe", install)}, Error::win32(ERROR_INVALID_DATA, "Process32NextW")},
       {7},
       Probe::State::Present,
       "cannot list the processes: Process32NextW: " + win::systemMessage(ERROR_INVALID_DATA)},
      {"product-named process without a path",
       {{process(8, "proxy.exe", "", denied), process(9, "other.exe", "", denied)}, {}},
       {},
       Probe::State::Unknown,
       "cannot read the image path of PID 8 (proxy.exe): " + win::systemMessage(ERROR_ACCESS_DENIED)},
      {"a name only a folder step could take", {{process(10, "PROXY.EXE", "", denied)}, {}}, {},
       Probe::State::Unknown,
       "cannot read the image path of PID 10 (PROXY.EXE): " + win::systemMessage(ERROR_ACCESS_DENIED)},
      {"other names without a path prove nothing is hidden", {{process(11, "other.exe", "", denied)}, {}}, {},
       Probe::State::Absent, ""},
      // Steps in order, each process once: the install path's proxymgr.exe
      // step comes before proxy.exe's and before the leftovers.
      {"found in the order of the steps",
       {{process(20, "proxymgr.exe", copy), process(21, "proxy.exe", install),
         process(22, "proxymgr.exe", std::string(kInstallDir) + "\\proxymgr.exe")},
        {}},
       {22, 21, 20},
       Probe::State::Present,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessFinding finding = findProductProcesses(c.listing);
    std::vector<uint32_t> pids;
    for (const ProductProcess& p : finding.processes) pids.push_back(p.pid);
    EXPECT_EQ(pids, c.found);
    EXPECT_EQ(finding.probe().state, c.state);
    EXPECT_EQ(finding.unknown, c.unknown);
    if (c.state == Probe::State::Unknown) {
      EXPECT_EQ(finding.probe().reason, c.unknown);
    }
  }
  const ProcessFinding leftovers = findProductProcesses({{process(30, "proxymgr.exe", copy)}, {}});
  ASSERT_EQ(leftovers.processes.size(), 1u);
  EXPECT_TRUE(leftovers.processes[0].leftover);
  EXPECT_EQ(leftovers.processes[0].path, copy);
  EXPECT_EQ(leftovers.processes[0].name, "proxymgr.exe");
}

// A copy of the product's program deeper than MAX_PATH: its path is read in
// full, so the process is found, ended, and no longer hides from the check.
TEST(KillProcesses, FindsAndEndsAProgramFromAPathLongerThanMaxPath) {
  ProgramFolder root(otherDriveRoot() + "\\ZAM Proxy Manager", otherDriveRoot());
  const std::string exe = test::deepPath(otherDriveRoot() + "\\ZAM Proxy Manager", 700, 'd', "proxy.exe");
  ASSERT_TRUE(test::copyFile(test::testChildPath(), exe)) << exe;
  test::ChildProcess child = test::startFromLongPath(win::widen(exe), L"proxy.exe --sleep forever");
  ASSERT_TRUE(running(child));
  EXPECT_EQ(processProbe().state, Probe::State::Present);

  LogFile preview;
  PreviewProcesses(preview.get());
  EXPECT_EQ(preview.lines(), std::vector<std::string>{"would end PID " + pidText(child) + " (proxy.exe) " + exe});

  LogFile log;
  KillProcesses(log.get());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Killing leftover proxy.exe PID " + pidText(child), kCheckOk}));
  EXPECT_EQ(acts(log.get()), (std::vector<Act>{{ActionKind::Process, exe, Outcome::Done}}));
  EXPECT_TRUE(endsWithin(child, 0));
}

// The process ended is the one that was found: its id is opened and its
// image path read again through that handle before anything is ended.
TEST(EndProductProcess, EndsOnlyTheProcessThatWasFound) {
  ProgramFolder install(kInstallDir, kInstallDir);
  test::ScratchDir unrelated("procsvc");
  ProgramFolder decoys(unrelated / "bin", unrelated / "bin");
  const std::string product = install.add("proxy.exe");
  const std::string other = decoys.add("proxy.exe");

  // Found as it runs.
  {
    test::ChildProcess child = startProgram(product);
    LogFile log;
    EXPECT_EQ(endProductProcess(log.get(), {child.pid(), "proxy.exe", product, false}), Outcome::Done);
    EXPECT_TRUE(endsWithin(child, 0));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(acts(log.get()), (std::vector<Act>{{ActionKind::Process, product, Outcome::Done}}));
  }
  // Its id now belongs to another program (a reused id, or a process whose
  // path is no longer the one found): left running, and said.
  {
    test::ChildProcess child = startProgram(other);
    LogFile log;
    EXPECT_EQ(endProductProcess(log.get(), {child.pid(), "proxy.exe", product, false}), Outcome::Skipped);
    EXPECT_TRUE(running(child));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"  left running: PID " + pidText(child) + " now runs " + other});
    ASSERT_EQ(log.get()->Actions().size(), 1u);
    const ActionRecord& a = log.get()->Actions()[0];
    EXPECT_EQ(a.outcome, Outcome::Skipped);
    EXPECT_EQ(a.target, product);
    EXPECT_EQ(a.error, "PID " + pidText(child) + " now runs " + other);
  }
  // Ended on its own before the stage came to it: gone, so done.
  {
    test::ChildProcess child = startProgram(product, "0");
    ASSERT_TRUE(endsWithin(child, 5000));
    const uint32_t pid = child.pid();
    child.stop();
    for (int i = 0; i < 100 && win::openProcess(pid, SYNCHRONIZE).value; ++i) Sleep(50);
    LogFile log;
    EXPECT_EQ(endProductProcess(log.get(), {pid, "proxy.exe", product, false}), Outcome::Done);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(acts(log.get()), (std::vector<Act>{{ActionKind::Process, product, Outcome::Done}}));
  }
}

// A process that may not be ended, or whose path may not be read again.
TEST(EndProductProcess, ReportsWhatItMayNotDo) {
  ProgramFolder install(kInstallDir, kInstallDir);
  const std::string product = install.add("proxy.exe");
  struct Case {
    DWORD denied;
    Outcome outcome;
    std::string line;
  };
  const Case cases[] = {
      {PROCESS_TERMINATE, Outcome::Failed, "  not ended: " + win::systemMessage(ERROR_ACCESS_DENIED)},
      // Opened with the rights to query and to end, or not at all.
      {PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_QUERY_INFORMATION, Outcome::Failed,
       "  not ended: " + win::systemMessage(ERROR_ACCESS_DENIED)},
  };
  for (const Case& c : cases) {
    test::ChildProcess child = startProgram(product);
    ASSERT_TRUE(denyOnProcess(child.handle(), c.denied));
    if (!accessListsHonoured(child.handle(), c.denied)) GTEST_SKIP() << "OpenProcess ignores access lists here";
    LogFile log;
    EXPECT_EQ(endProductProcess(log.get(), {child.pid(), "proxy.exe", product, false}), c.outcome);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(running(child));
  }
}

// A process that could not be ended is said once, by the first step that
// takes it; the later steps that would take it too leave it, and the check
// reports it.
TEST(KillProcesses, AProcessThatCannotBeEndedIsTriedOnceAndFailsTheCheck) {
  ProgramFolder install(kInstallDir, kInstallDir);
  const std::string product = install.add("proxy.exe");
  test::ChildProcess child = startProgram(product);
  ASSERT_TRUE(denyOnProcess(child.handle(), PROCESS_TERMINATE));
  if (!accessListsHonoured(child.handle(), PROCESS_TERMINATE)) GTEST_SKIP() << "OpenProcess ignores access lists here";

  LogFile log;
  KillProcesses(log.get());
  const std::string denied = win::systemMessage(ERROR_ACCESS_DENIED);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Killing PID " + pidText(child) + " (proxy.exe) -> " + product,
                             "  not ended: " + denied,
                             "[FAIL] No ZAM Proxy Manager processes running",
                         }));
  ASSERT_EQ(log.get()->Actions().size(), 1u);
  EXPECT_EQ(log.get()->Actions()[0].outcome, Outcome::Failed);
  EXPECT_EQ(log.get()->Actions()[0].error, denied);
  EXPECT_TRUE(log.get()->Failed());
  EXPECT_TRUE(running(child));
}

// Stage 1's own check gives no pass it cannot prove: a process named like
// the product's program whose path cannot be read leaves it failed, with
// the reason.
TEST(KillProcesses, AProductNamedProcessWhosePathCannotBeReadFailsTheCheck) {
  test::ScratchDir unrelated("procsvc");
  ProgramFolder somewhere(unrelated / "bin", unrelated / "bin");
  test::ChildProcess child = startProgram(somewhere.add("proxy.exe"));
  ASSERT_TRUE(denyOnProcess(child.handle(), PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_QUERY_INFORMATION));
  if (!accessListsHonoured(child.handle(), PROCESS_QUERY_LIMITED_INFORMATION)) {
    GTEST_SKIP() << "OpenProcess ignores access lists here";
  }
  const std::string reason =
      "cannot read the image path of PID " + pidText(child) + " (proxy.exe): " + win::systemMessage(ERROR_ACCESS_DENIED);
  const Probe probe = processProbe();
  EXPECT_EQ(probe.state, Probe::State::Unknown);
  EXPECT_EQ(probe.reason, reason);
  EXPECT_FALSE(processProbe().clean());

  LogFile log;
  KillProcesses(log.get());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[FAIL] No ZAM Proxy Manager processes running (could not check: " +
                                                  reason + ")"});
  EXPECT_TRUE(log.get()->Failed());
  EXPECT_TRUE(running(child));

  LogFile preview;
  PreviewProcesses(preview.get());
  EXPECT_EQ(preview.lines(), std::vector<std::string>{"could not check: " + reason});
}

// The preview lists exactly what the removal then ends, and changes nothing.
TEST(PreviewProcesses, ListsWhatTheRemovalEndsAndEndsNothing) {
  {
    LogFile none;
    PreviewProcesses(none.get());
    EXPECT_EQ(none.lines(), std::vector<std::string>{"nothing to do"});
    EXPECT_TRUE(none.get()->Actions().empty());
  }
  ProgramFolder install(kInstallDir, kInstallDir);
  ProgramFolder elsewhere(otherDriveRoot() + "\\ZAM Proxy Manager", otherDriveRoot());
  test::ScratchDir unrelated("procsvc");
  ProgramFolder decoys(unrelated / "bin", unrelated / "bin");
  test::ChildProcess manager = startProgram(install.add("proxymgr.exe"));
  test::ChildProcess proxy = startProgram(install.add("proxy.exe"));
  test::ChildProcess copy = startProgram(elsewhere.add("proxy.exe"));
  test::ChildProcess decoy = startProgram(decoys.add("proxy.exe"));
  const std::vector<const test::ChildProcess*> product = {&manager, &proxy, &copy};

  LogFile preview;
  auto started = std::chrono::steady_clock::now();
  PreviewProcesses(preview.get());
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string dir = kInstallDir;
  EXPECT_EQ(preview.lines(), (std::vector<std::string>{
                                 "would end PID " + pidText(manager) + " (proxymgr.exe) " + dir + "\\proxymgr.exe",
                                 "would end PID " + pidText(proxy) + " (proxy.exe) " + dir + "\\proxy.exe",
                                 "would end PID " + pidText(copy) + " (proxy.exe) " + elsewhere.file("proxy.exe"),
                             }));
  for (const test::ChildProcess* c : product) EXPECT_TRUE(running(*c)) << c->pid();
  EXPECT_TRUE(running(decoy));
  EXPECT_LT(took, std::chrono::seconds(2)) << "the preview waits for nothing";

  LogFile removal;
  KillProcesses(removal.get());
  test::expectRemovalDidPreview(preview.get(), removal.get());
  for (const test::ChildProcess* c : product) EXPECT_TRUE(endsWithin(*c, 0)) << c->pid();
  EXPECT_TRUE(running(decoy));
}

}  // namespace
}  // namespace zam
