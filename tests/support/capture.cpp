#include "capture.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "win/files.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam::test {

namespace {

std::string tempRoot() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::string root = win::narrow(buffer, n);
  if (!root.empty() && root.back() == '\\') root.pop_back();
  return root;
}

win::FileHandle openForWrite(const std::string& path, bool inheritable) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritable ? TRUE : FALSE};
  return win::FileHandle(CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  path_ = tempRoot() + "\\zamtest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
  win::deleteTree(path_);
  CreateDirectoryW(win::widen(path_).c_str(), nullptr);
}

ScratchDir::~ScratchDir() { win::deleteTree(path_); }

std::string readFile(const std::string& path) {
  win::FileHandle f(CreateFileW(win::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  std::string bytes;
  if (!f) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(f.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
  win::FileHandle f = openForWrite(path, false);
  DWORD written = 0;
  if (f) WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

StdoutCapture::StdoutCapture() : saved_(GetStdHandle(STD_OUTPUT_HANDLE)) {
  file_ = openForWrite(dir_.file("stdout.txt"), false);
  SetStdHandle(STD_OUTPUT_HANDLE, file_.get());
}

StdoutCapture::~StdoutCapture() { SetStdHandle(STD_OUTPUT_HANDLE, saved_); }

std::string StdoutCapture::text() const { return readFile(dir_.file("stdout.txt")); }

ProgramRun runWithFiles(const std::string& exe, const std::string& commandLine, const std::string& stdinBytes,
                        const std::vector<std::string>& extraEnv) {
  ScratchDir dir;
  writeFile(dir.file("in"), stdinBytes);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  win::FileHandle in(CreateFileW(win::widen(dir.file("in")).c_str(), GENERIC_READ, FILE_SHARE_READ, &sa,
                                 OPEN_EXISTING, 0, nullptr));
  win::FileHandle out = openForWrite(dir.file("out"), true);
  win::FileHandle err = openForWrite(dir.file("err"), true);

  // The child's environment: ours plus the extra NAME=value pairs.
  std::wstring env;
  if (!extraEnv.empty()) {
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) env.append(p).push_back(L'\0');
    FreeEnvironmentStringsW(block);
    for (const std::string& kv : extraEnv) env.append(win::widen(kv)).push_back(L'\0');
    env.push_back(L'\0');
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.get();
  si.hStdOutput = out.get();
  si.hStdError = err.get();
  PROCESS_INFORMATION pi{};
  std::wstring cmd = win::widen(commandLine);
  ProgramRun run;
  run.started = CreateProcessW(win::widen(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                               env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT, env.empty() ? nullptr : env.data(),
                               nullptr, &si, &pi);
  if (!run.started) return run;
  win::Handle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  run.exitCode = code;
  out.reset();
  err.reset();
  run.out = readFile(dir.file("out"));
  run.err = readFile(dir.file("err"));
  return run;
}

std::string fromUnixPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string envPath(const char* name) {
  const char* value = std::getenv(name);
  return value ? fromUnixPath(value) : std::string();
}

}  // namespace zam::test
