/*
 * Redirects standard output to a scratch file for the life of a StdoutCapture, and runs a child
 * program whose standard handles are files in a scratch folder. runWithFiles writes the input to a
 * file, opens inheritable handles for all three streams, optionally builds an extended environment
 * block, then waits for the child and reads back its exit code, output and error.
 */
#include "capture.h"

#include <string>

#include "win/text.h"
#include "win/winapi.h"

namespace zam::test {

namespace {

win::FileHandle openForWrite(const std::string& path, bool inheritable) {
  // The inheritable flag decides whether a child created with handle inheritance receives this
  // handle; CREATE_ALWAYS empties any earlier file.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritable ? TRUE : FALSE};
  return win::FileHandle(CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

StdoutCapture::StdoutCapture() : saved_(GetStdHandle(STD_OUTPUT_HANDLE)) {
  file_ = openForWrite(dir_ / "stdout.txt", false);
  // The capture handle is not inheritable, so children started meanwhile do not get it.
  SetStdHandle(STD_OUTPUT_HANDLE, file_.get());
}

// file_ is closed only after this body restores the saved handle.
StdoutCapture::~StdoutCapture() { SetStdHandle(STD_OUTPUT_HANDLE, saved_); }

std::string StdoutCapture::text() const { return readFile(dir_ / "stdout.txt").value_or(""); }

ProgramRun runWithFiles(const std::string& exe, const std::string& commandLine, const std::string& stdinBytes,
                        const std::vector<std::string>& extraEnv) {
  ScratchDir dir("run");
  writeFile(dir / "in", stdinBytes);
  // Inheritable, because CreateProcessW below passes TRUE for handle inheritance.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  win::FileHandle in(CreateFileW(win::widen(dir / "in").c_str(), GENERIC_READ, FILE_SHARE_READ, &sa,
                                 OPEN_EXISTING, 0, nullptr));
  win::FileHandle out = openForWrite(dir / "out", true);
  win::FileHandle err = openForWrite(dir / "err", true);

  // The child's environment: ours plus the extra NAME=value pairs.
  std::wstring env;
  // An empty block means nullptr is passed, so the child inherits our environment unchanged.
  if (!extraEnv.empty()) {
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings ending in an empty one; each copy keeps its
    // terminator.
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
  // When the start fails, exitCode stays 0 and out and err stay empty.
  if (!run.started) return run;
  win::Handle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  run.exitCode = code;
  out.reset();
  err.reset();
  run.out = readFile(dir / "out").value_or("");
  run.err = readFile(dir / "err").value_or("");
  return run;
}

}  // namespace zam::test
