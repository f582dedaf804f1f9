#pragma once
// Helpers for tests that run under Wine against real files, environment
// variables and child processes. Each helper undoes what it did.

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/handle.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam::test {

// Env vars from ctest hold Linux paths; Wine shows / as drive Z:.
inline std::string linuxToWine(std::string_view path) {
  std::string out = "Z:";
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

inline std::optional<std::string> environment(const char* name) {
  std::wstring wideName = win::widen(name);
  DWORD n = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wideName.c_str(), value.data(), n);
  value.resize(n);
  return win::narrow(value);
}

// A Linux path from the test environment, as a Windows path.
inline std::string testPathFromEnv(const char* name) {
  std::optional<std::string> value = environment(name);
  if (!value) ADD_FAILURE() << name << " is not set";
  return value ? linuxToWine(*value) : std::string();
}

inline std::string testChildPath() { return testPathFromEnv("ZAM_TEST_CHILD"); }

// Sets (or with nullopt removes) an environment variable until destroyed.
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name), saved_(environment(name)) {
    set(value);
  }
  ~EnvOverride() { set(saved_); }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    SetEnvironmentVariableW(win::widen(name_).c_str(), value ? win::widen(*value).c_str() : nullptr);
  }
  std::string name_;
  std::optional<std::string> saved_;
};

inline std::string currentDirectory() {
  wchar_t buffer[MAX_PATH * 4] = {};
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(std::size(buffer)), buffer);
  return win::narrow(buffer, n);
}

class CwdOverride {
 public:
  explicit CwdOverride(const std::string& dir) : saved_(currentDirectory()) {
    EXPECT_TRUE(SetCurrentDirectoryW(win::widen(dir).c_str())) << dir;
  }
  ~CwdOverride() { SetCurrentDirectoryW(win::widen(saved_).c_str()); }
  CwdOverride(const CwdOverride&) = delete;
  CwdOverride& operator=(const CwdOverride&) = delete;

 private:
  std::string saved_;
};

// The \\?\ form, so that trees deeper than MAX_PATH can be made and removed.
inline std::wstring extendedPath(const std::string& path) {
  std::wstring wide = win::widen(path);
  return wide.rfind(L"\\\\?\\", 0) == 0 ? wide : L"\\\\?\\" + wide;
}

// Removes a path with everything below it without the code under test;
// links are removed, never entered.
void removeAll(const std::string& path);

// The entry's own attributes (a link's, not its target's), or INVALID_FILE_ATTRIBUTES.
DWORD linkAttributes(const std::string& path);

inline bool exists(const std::string& path) {
  return GetFileAttributesW(extendedPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fresh folder in the temporary folder, removed with all it holds.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag = "t") {
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::string base = win::narrow(temp, n);
    if (!base.empty() && base.back() == '\\') base.pop_back();
    path_ = base + "\\zam-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    removeAll(path_);
    EXPECT_TRUE(CreateDirectoryW(extendedPath(path_).c_str(), nullptr)) << path_;
  }
  ~ScratchDir() {
    removeAll(path_);
    EXPECT_FALSE(exists(path_)) << "left behind: " << path_;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "\\" + std::string(name); }

 private:
  std::string path_;
};

inline bool makeDir(const std::string& path) { return CreateDirectoryW(extendedPath(path).c_str(), nullptr); }

inline bool copyFile(const std::string& from, const std::string& to) {
  return CopyFileW(extendedPath(from).c_str(), extendedPath(to).c_str(), TRUE);
}

inline bool writeFile(const std::string& path, std::string_view content) {
  win::FileHandle file(CreateFileW(extendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
         written == content.size();
}

inline std::optional<std::string> readFile(const std::string& path) {
  win::FileHandle file(CreateFileW(extendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  return content;
}

// Splits test_child's --argv dump (each argument followed by a NUL).
inline std::vector<std::string> splitArgvDump(const std::string& dump) {
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < dump.size(); ++i) {
    if (dump[i] == '\0') {
      args.push_back(dump.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

// A child process the test started itself; ended and waited for at the latest
// when the test is over, so no test leaves a process behind.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) = default;
  ChildProcess& operator=(ChildProcess&&) = default;
  ~ChildProcess() { stop(); }

  // Starts `application` with `commandLine` (its first word included).
  static ChildProcess start(const std::wstring& application, const std::string& commandLine) {
    ChildProcess child;
    std::wstring line = win::widen(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &info)) {
      child.process_.reset(info.hProcess);
      CloseHandle(info.hThread);
      child.pid_ = info.dwProcessId;
    } else {
      child.startError_ = GetLastError();
    }
    return child;
  }

  // Takes over a process handle from another way of starting.
  static ChildProcess adopt(HANDLE process) {
    ChildProcess child;
    child.process_.reset(process);
    child.pid_ = GetProcessId(process);
    return child;
  }

  explicit operator bool() const { return static_cast<bool>(process_); }
  HANDLE handle() const { return process_.get(); }
  uint32_t pid() const { return pid_; }
  DWORD startError() const { return startError_; }

  void stop() {
    if (!process_) return;
    if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 255);
      WaitForSingleObject(process_.get(), 10000);
    }
    process_.reset();
  }

 private:
  win::Handle process_;
  uint32_t pid_ = 0;
  DWORD startError_ = 0;
};

}  // namespace zam::test
