#include "win/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "win/error.h"
#include "test_support.h"

// After winapi.h (through test_support.h): the native process call.
#include <winternl.h>

namespace zam::win {
namespace {

using namespace zam::test;

const processInfo* findPid(const std::vector<processInfo>& listing, uint32_t pid) {
  for (const processInfo& p : listing) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

std::string modulePath() {
  wchar_t buffer[1024] = {};
  DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return narrow(buffer, n);
}

class ProcessInventory : public ::testing::Test {
 protected:
  // A copy of test_child named like the product's program.
  std::string placeProxy(const std::string& folder) {
    const std::string exe = folder + "\\proxy.exe";
    EXPECT_TRUE(copyFile(testChildPath(), exe)) << exe;
    return exe;
  }

  ScratchDir dir{"proc"};
};

TEST_F(ProcessInventory, ListsOwnProcessWithNameAndPath) {
  const std::string self = modulePath();
  std::vector<processInfo> listing = listProcesses();
  const processInfo* me = findPid(listing, GetCurrentProcessId());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->path, self);
  EXPECT_EQ(me->name, self.substr(self.rfind('\\') + 1));

  Result<std::string> path = processImagePath(GetCurrentProcessId());
  EXPECT_FALSE(path.error) << errorText(path.error);
  EXPECT_EQ(path.value, self);
}

TEST_F(ProcessInventory, SeesAndTerminatesRunningCopies) {
  const std::string proxy = placeProxy(dir.path());
  std::vector<ChildProcess> children;
  for (int i = 0; i < 3; ++i) {
    children.push_back(ChildProcess::start(widen(proxy), "proxy.exe --sleep forever"));
    ASSERT_TRUE(children.back()) << "start failed: " << systemMessage(children.back().startError());
  }

  std::vector<processInfo> listing = listProcesses();
  for (const ChildProcess& child : children) {
    const processInfo* seen = findPid(listing, child.pid());
    ASSERT_NE(seen, nullptr) << "pid " << child.pid() << " not listed";
    EXPECT_EQ(seen->name, "proxy.exe");
    EXPECT_EQ(seen->path, proxy);
  }

  for (const ChildProcess& child : children) {
    Error err = terminateProcess(child.pid());
    EXPECT_FALSE(err) << errorText(err);
  }
  for (const ChildProcess& child : children) {
    ASSERT_EQ(WaitForSingleObject(child.handle(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child.handle(), &code));
    EXPECT_EQ(code, 1u);
  }

  // Every listing is a new snapshot.
  listing = listProcesses();
  for (const ChildProcess& child : children) EXPECT_EQ(findPid(listing, child.pid()), nullptr);
}

TEST_F(ProcessInventory, EndedProcessGivesErrors) {
  const std::string proxy = placeProxy(dir.path());
  ChildProcess child = ChildProcess::start(widen(proxy), "proxy.exe --exit 0");
  ASSERT_TRUE(child);
  ASSERT_EQ(WaitForSingleObject(child.handle(), 10000), WAIT_OBJECT_0);
  const uint32_t pid = child.pid();
  child.stop();  // our handle was the last thing keeping the identifier alive
  // Wine keeps the process object for a moment after that.
  auto opens = [pid] { return Handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)).get() != nullptr; };
  for (int i = 0; i < 100 && opens(); ++i) Sleep(50);
  ASSERT_FALSE(opens()) << "pid " << pid << " is still there";

  Error err = terminateProcess(pid);
  EXPECT_EQ(err.kind(), Error::Kind::Win32);
  Result<std::string> path = processImagePath(pid);
  EXPECT_EQ(path.error.kind(), Error::Kind::Win32);
  EXPECT_EQ(path.value, "");
}

// A copy of proxy.exe whose full path is exactly `length` characters, below
// `dir` in folders named with `letter`.
std::string deepProxyPath(const std::string& dir, size_t length, char letter) {
  const std::string tail = "\\proxy.exe";
  std::string path = dir;
  size_t remaining = length - dir.size() - tail.size();  // for "\" + folder name, repeated
  while (remaining > 0) {
    // Folder names stay well below the 255-character limit, and never leave
    // a single character, which could not hold a separator and a name.
    size_t name = remaining <= 201 ? remaining - 1 : std::min<size_t>(200, remaining - 3);
    path += '\\';
    path.append(name, letter);
    remaining -= name + 1;
    EXPECT_TRUE(makeDir(path)) << path.size();
  }
  path += tail;
  return path;
}

// CreateProcess, in Wine as in Windows without long-path support, takes no
// program path of MAX_PATH characters or more; the native call underneath
// does, and gives the process such an image path.
struct PsAttribute {
  ULONG_PTR attribute;
  SIZE_T size;
  PVOID value;
  PSIZE_T returnLength;
};
struct PsAttributeList {
  SIZE_T totalLength;
  PsAttribute attributes[1];
};
struct PsCreateInfo {
  SIZE_T size;
  unsigned char opaque[80];
};
constexpr ULONG_PTR kPsAttributeImageName = 0x20005;
constexpr ULONG kParametersNormalized = 1;
using NtCreateUserProcessFn = NTSTATUS(NTAPI*)(PHANDLE, PHANDLE, ACCESS_MASK, ACCESS_MASK, PVOID, PVOID, ULONG, ULONG,
                                               PVOID, PsCreateInfo*, PsAttributeList*);
using RtlCreateProcessParametersExFn = NTSTATUS(NTAPI*)(PVOID*, PUNICODE_STRING, PUNICODE_STRING, PUNICODE_STRING,
                                                        PUNICODE_STRING, PVOID, PUNICODE_STRING, PUNICODE_STRING,
                                                        PUNICODE_STRING, PUNICODE_STRING, ULONG);
using RtlDestroyProcessParametersFn = NTSTATUS(NTAPI*)(PVOID);

ChildProcess startNative(const std::wstring& path, const std::wstring& commandLine) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto create = reinterpret_cast<NtCreateUserProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateUserProcess")));
  auto makeParameters = reinterpret_cast<RtlCreateProcessParametersExFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlCreateProcessParametersEx")));
  auto destroyParameters = reinterpret_cast<RtlDestroyProcessParametersFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDestroyProcessParameters")));
  if (!create || !makeParameters || !destroyParameters) return {};

  auto unicode = [](const std::wstring& text) {
    UNICODE_STRING u{};
    u.Buffer = const_cast<wchar_t*>(text.c_str());
    u.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    u.MaximumLength = static_cast<USHORT>(u.Length + sizeof(wchar_t));
    return u;
  };
  UNICODE_STRING image = unicode(path);
  UNICODE_STRING line = unicode(commandLine);
  PVOID parameters = nullptr;
  if (makeParameters(&parameters, &image, nullptr, nullptr, &line, nullptr, nullptr, nullptr, nullptr, nullptr,
                     kParametersNormalized) != 0) {
    return {};
  }
  const std::wstring ntPath = L"\\??\\" + path;
  PsAttributeList attributes{};
  attributes.totalLength = sizeof attributes;
  attributes.attributes[0].attribute = kPsAttributeImageName;
  attributes.attributes[0].size = ntPath.size() * sizeof(wchar_t);
  attributes.attributes[0].value = const_cast<wchar_t*>(ntPath.c_str());
  PsCreateInfo info{};
  info.size = sizeof info;
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  NTSTATUS status = create(&process, &thread, PROCESS_ALL_ACCESS, THREAD_ALL_ACCESS, nullptr, nullptr, 0, 0,
                           parameters, &info, &attributes);
  destroyParameters(parameters);
  if (status != 0) return {};
  CloseHandle(thread);
  return ChildProcess::adopt(process);
}

TEST_F(ProcessInventory, ImagePathMustFitIntoTwoHundredSixtyUnits) {
  struct Case {
    size_t length;
    char letter;
    bool fits;
  };
  const Case cases[] = {{259, 'p', true}, {260, 'q', false}, {300, 'r', false}};
  for (const Case& c : cases) {
    const std::string exe = deepProxyPath(dir.path(), c.length, c.letter);
    ASSERT_EQ(exe.size(), c.length);
    ASSERT_TRUE(copyFile(testChildPath(), exe)) << exe;

    ChildProcess child = c.length < MAX_PATH ? ChildProcess::start(widen(exe), "proxy.exe --sleep forever")
                                             : startNative(widen(exe), L"proxy.exe --sleep forever");
    ASSERT_TRUE(child) << "cannot start a program from a path of " << c.length << " characters";

    Result<std::string> path = processImagePath(child.pid());
    const processInfo* listed = nullptr;
    std::vector<processInfo> listing = listProcesses();
    listed = findPid(listing, child.pid());
    ASSERT_NE(listed, nullptr) << c.length;
    EXPECT_EQ(listed->name, "proxy.exe");
    if (c.fits) {
      EXPECT_FALSE(path.error) << c.length << ": " << errorText(path.error);
      EXPECT_EQ(path.value, exe);
      EXPECT_EQ(listed->path, exe);
    } else {
      EXPECT_EQ(path.error.kind(), Error::Kind::Win32) << c.length << " gave " << path.value;
      EXPECT_EQ(path.value, "");
      EXPECT_EQ(listed->path, "");
    }
  }
}

}  // namespace
}  // namespace zam::win
