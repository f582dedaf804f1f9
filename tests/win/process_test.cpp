/*
 * Tests the process inventory functions: listProcesses, processImagePath by id or by handle,
 * openProcess, terminateProcess, hasExited and waitForExit. Each test copies the test child
 * program into a scratch folder as proxy.exe and starts one or more copies. It then checks three
 * things: the listing shows each copy by file name and full image path, ending a copy by id or
 * through a handle leaves exit code 1, and a pid whose process has gone gives Win32 errors.
 * findPid and modulePath give the lookup into a listing and the expected path of the running test
 * binary.
 */
#include "win/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "win/error.h"
#include "long_path.h"
#include "test_support.h"

namespace zam::win {
namespace {

using namespace zam::test;

// Linear search by pid. The returned pointer points into `listing`, so it is valid only while that
// vector lives unchanged. Null means the pid is not listed.
const processInfo* findPid(const std::vector<processInfo>& listing, uint32_t pid) {
  for (const processInfo& p : listing) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

// GetModuleFileNameW returns the number of units copied, not counting the terminator, so narrow
// converts exactly the path without its NUL.
std::string modulePath() {
  wchar_t buffer[1024] = {};
  DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return narrow(buffer, n);
}

class ProcessInventory : public ::testing::Test {
 protected:
  // A copy of test_child named like the product's program.
  std::string placeProxy(const std::string& folder) {
    // The expected image path of every copy is therefore the scratch folder plus \proxy.exe.
    // EXPECT rather than ASSERT lets the caller go on and fail when starting the program.
    const std::string exe = folder + "\\proxy.exe";
    EXPECT_TRUE(copyFile(testChildPath(), exe)) << exe;
    return exe;
  }

  // Each test gets its own "proc" scratch folder, so copies of different tests never share a path.
  ScratchDir dir{"proc"};
};

TEST_F(ProcessInventory, ListsOwnProcessWithNameAndPath) {
  const std::string self = modulePath();
  ProcessListing listing = listProcesses();
  EXPECT_FALSE(listing.error) << errorText(listing.error);
  const processInfo* me = findPid(listing.processes, GetCurrentProcessId());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->path, self);
  // The name is what follows the last backslash. If there were none, rfind gives npos, and npos +
  // 1 wraps to 0, which yields the whole string.
  EXPECT_EQ(me->name, self.substr(self.rfind('\\') + 1));
  EXPECT_FALSE(me->pathError);

  Result<std::string> path = processImagePath(GetCurrentProcessId());
  EXPECT_FALSE(path.error) << errorText(path.error);
  EXPECT_EQ(path.value, self);
}

TEST_F(ProcessInventory, SeesAndTerminatesRunningCopies) {
  const std::string proxy = placeProxy(dir.path());
  std::vector<ChildProcess> children;
  // Three copies: the first is ended by pid, the other two through handles opened here.
  for (int i = 0; i < 3; ++i) {
    // The command line begins with the program name as its first argument. "--sleep forever" keeps
    // the copy running until it is terminated.
    children.push_back(ChildProcess::start(widen(proxy), "proxy.exe --sleep forever"));
    ASSERT_TRUE(children.back()) << "start failed: " << systemMessage(children.back().startError());
  }

  ProcessListing listing = listProcesses();
  EXPECT_FALSE(listing.error) << errorText(listing.error);
  for (const ChildProcess& child : children) {
    const processInfo* seen = findPid(listing.processes, child.pid());
    ASSERT_NE(seen, nullptr) << "pid " << child.pid() << " not listed";
    EXPECT_EQ(seen->name, "proxy.exe");
    EXPECT_EQ(seen->path, proxy);
  }

  // By id, and through a handle of our own opened by id.
  Error err = terminateProcess(children[0].pid());
  EXPECT_FALSE(err) << errorText(err);
  for (size_t i = 1; i < children.size(); ++i) {
    // Each right is used below: limited query for the image path and hasExited, terminate for
    // terminateProcess, synchronize for waitForExit.
    Result<Handle> process = openProcess(children[i].pid(), PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE |
                                                                 SYNCHRONIZE);
    ASSERT_FALSE(process.error) << errorText(process.error);
    EXPECT_FALSE(hasExited(process.value.get()));
    Result<std::string> path = processImagePath(process.value.get());
    EXPECT_EQ(path.value, proxy);
    // A zero timeout only polls; false means the process is still running.
    EXPECT_FALSE(waitForExit(process.value.get(), 0));
    err = terminateProcess(process.value.get());
    EXPECT_FALSE(err) << errorText(err);
    EXPECT_TRUE(waitForExit(process.value.get(), 10000));
    EXPECT_TRUE(hasExited(process.value.get()));
  }
  for (const ChildProcess& child : children) {
    // The child objects still hold their own handles, so they can be waited on even though the
    // processes were ended elsewhere.
    ASSERT_EQ(WaitForSingleObject(child.handle(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child.handle(), &code));
    // Both forms of terminateProcess, by pid and by handle, are expected to leave exit code 1.
    EXPECT_EQ(code, 1u);
  }

  // Every listing is a new snapshot, and a process that has ended is not
  // listed while a handle (the test's) keeps its object.
  listing = listProcesses();
  for (const ChildProcess& child : children) EXPECT_EQ(findPid(listing.processes, child.pid()), nullptr);
}

TEST_F(ProcessInventory, EndedProcessGivesErrors) {
  const std::string proxy = placeProxy(dir.path());
  ChildProcess child = ChildProcess::start(widen(proxy), "proxy.exe --exit 0");
  ASSERT_TRUE(child);
  // "--exit 0" makes the copy end by itself; waiting on its handle makes sure it has ended before
  // the pid is examined.
  ASSERT_EQ(WaitForSingleObject(child.handle(), 10000), WAIT_OBJECT_0);
  const uint32_t pid = child.pid();
  child.stop();  // our handle was the last thing keeping the identifier alive
  // Wine keeps the process object for a moment after that.
  auto opens = [pid] { return Handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)).get() != nullptr; };
  // Polls up to 100 times at 50 ms, about five seconds in all. Each probe's Handle is a temporary
  // that closes at once, so the probing itself does not keep the process object alive.
  for (int i = 0; i < 100 && opens(); ++i) Sleep(50);
  ASSERT_FALSE(opens()) << "pid " << pid << " is still there";

  // The pid now names no process, so each call below must report a Win32 error.
  Error err = terminateProcess(pid);
  EXPECT_EQ(err.kind(), Error::Kind::Win32);
  Result<std::string> path = processImagePath(pid);
  EXPECT_EQ(path.error.kind(), Error::Kind::Win32);
  EXPECT_EQ(path.error.code(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));  // what "no such process" reads as
  EXPECT_EQ(path.value, "");
  // openProcess reports the same code as processImagePath for a vanished pid.
  EXPECT_EQ(openProcess(pid, PROCESS_TERMINATE).error.code(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

// Image paths of any length are read in full, also by the listing: a
// process from a deep folder is no process without a path.
TEST_F(ProcessInventory, LongImagePathsAreReadInFull) {
  struct Case {
    size_t length;
    char letter;
  };
  // 259 is the last length below MAX_PATH (260), 260 reaches it, and the rest lie far beyond. Each
  // case uses its own letter so that its folders differ from the other cases'.
  const Case cases[] = {{259, 'p'}, {260, 'q'}, {300, 'r'}, {1100, 's'}, {4000, 't'}};
  for (const Case& c : cases) {
    const std::string exe = deepPath(dir.path(), c.length, c.letter, "proxy.exe");
    ASSERT_EQ(exe.size(), c.length);
    ASSERT_TRUE(copyFile(testChildPath(), exe)) << exe;

    // Paths below MAX_PATH start through the ordinary ChildProcess::start. From 260 characters on,
    // the program is started with startFromLongPath.
    ChildProcess child = c.length < MAX_PATH ? ChildProcess::start(widen(exe), "proxy.exe --sleep forever")
                                             : startFromLongPath(widen(exe), L"proxy.exe --sleep forever");
    ASSERT_TRUE(child) << "cannot start a program from a path of " << c.length << " characters";

    Result<std::string> path = processImagePath(child.pid());
    EXPECT_FALSE(path.error) << c.length << ": " << errorText(path.error);
    EXPECT_EQ(path.value, exe);

    ProcessListing listing = listProcesses();
    const processInfo* listed = findPid(listing.processes, child.pid());
    ASSERT_NE(listed, nullptr) << c.length;
    EXPECT_EQ(listed->name, "proxy.exe");
    EXPECT_EQ(listed->path, exe);
    // An empty pathError shows the listing read the whole path rather than listing the process
    // without one.
    EXPECT_FALSE(listed->pathError) << c.length << ": " << errorText(listed->pathError);
  }
}

}  // namespace
}  // namespace zam::win
