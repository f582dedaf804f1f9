#include "win/runner.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/winpath.h"
#include "win/error.h"
#include "win/handle.h"
#include "win/process.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam::win {

namespace {

constexpr char kPowerShell[] = "powershell.exe";
constexpr DWORD kPipeBufferSize = 64 * 1024;
// The exit code of a child ended at its time limit.
constexpr UINT kTimedOutExitCode = ERROR_TIMEOUT;
// How long ended processes get to be gone: termination is asynchronous, and
// what they held (files, the pipe) should be free when the caller goes on.
constexpr DWORD kEndGraceMs = 5000;

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

// PATH entries may be quoted (and a quoted entry may hold ';'); the quotes
// themselves are not part of the folder name.
std::vector<std::wstring> splitPathList(std::wstring_view list) {
  std::vector<std::wstring> entries(1);
  bool inQuotes = false;
  for (wchar_t c : list) {
    if (c == L'"') {
      inQuotes = !inQuotes;
    } else if (c == L';' && !inQuotes) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

wchar_t lowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::vector<std::wstring> pathExtensions() {
  std::vector<std::wstring> extensions;
  if (std::optional<std::wstring> value = environmentVariable(L"PATHEXT")) {
    for (std::wstring& ext : splitPathList(*value)) {
      if (ext.empty()) continue;
      if (ext.front() != L'.') ext.insert(ext.begin(), L'.');
      // The file system ignores case; lower case gives the usual spelling.
      for (wchar_t& c : ext) c = lowerAscii(c);
      extensions.push_back(std::move(ext));
    }
  }
  if (extensions.empty()) extensions = {L".com", L".exe", L".bat", L".cmd"};
  return extensions;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring joinPath(std::wstring_view dir, std::wstring_view name) {
  std::wstring path(dir);
  if (!path.empty() && !isSeparator(path.back()) && path.back() != L':') path += L'\\';
  path += name;
  return path;
}

// A name that already carries an extension is tried as it is first; then,
// as the command interpreter does, with each extension of PATHEXT appended.
std::optional<std::wstring> findExecutable(std::wstring_view dir, std::wstring_view name,
                                           const std::vector<std::wstring>& extensions) {
  std::wstring base = joinPath(dir, name);
  if (name.find(L'.') != std::wstring_view::npos && isFile(base)) return base;
  for (const std::wstring& ext : extensions) {
    std::wstring candidate = base + ext;
    if (isFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::wstring fullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

std::wstring currentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring dir(n, L'\0');
  n = GetCurrentDirectoryW(n, dir.data());
  if (n == 0 || n >= dir.size()) return {};
  dir.resize(n);
  return dir;
}

// Two spellings of one file (case, "..", links) compare by volume and file
// index, not by text.
bool sameFile(const std::wstring& a, const std::wstring& b) {
  auto identify = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    FileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file && GetFileInformationByHandle(file.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION infoA{};
  BY_HANDLE_FILE_INFORMATION infoB{};
  if (!identify(a, infoA) || !identify(b, infoB)) return false;
  return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
         infoA.nFileIndexLow == infoB.nFileIndexLow;
}

bool endsWithNoCase(std::wstring_view text, std::wstring_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (lowerAscii(text[i]) != suffix[i]) return false;
  }
  return true;
}

// CreateProcess hands a batch file to cmd.exe, which parses the command line
// by its own rules: our argument encoding would no longer protect arguments
// such as service names or paths read from the machine.
Error refuseBatchFile(std::string_view name, const std::wstring& path) {
  if (endsWithNoCase(path, L".bat") || endsWithNoCase(path, L".cmd")) {
    return Error::message(std::string(name) + ": " + narrow(path) + " is a batch file; not started");
  }
  return {};
}

// Owns the attribute list that carries the handles a child may inherit.
class AttributeList {
 public:
  Error init(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(get(), count, 0, &size)) return lastError();
    initialized_ = true;
    return {};
  }
  ~AttributeList() {
    if (initialized_) DeleteProcThreadAttributeList(get());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

// The time limit in effect for a limit of `seconds`.
unsigned limitInEffect(unsigned seconds) {
  const unsigned divisor = kChildTimeLimitDivisor == 0 ? 1 : kChildTimeLimitDivisor;
  return std::max(1u, seconds / divisor);
}

class Deadline {
 public:
  explicit Deadline(unsigned seconds) : end_(GetTickCount64() + uint64_t{seconds} * 1000) {}
  // Milliseconds left, for a wait; 0 once the deadline has passed.
  DWORD remaining() const {
    const uint64_t now = GetTickCount64();
    return now >= end_ ? 0 : static_cast<DWORD>(std::min<uint64_t>(end_ - now, INFINITE - 1));
  }

 private:
  uint64_t end_;
};

// An anonymous pipe cannot be read with overlapped I/O, and a blocking read
// cannot be given up when the child ends while a grandchild still holds
// the pipe. A named pipe of one instance, which we create first (so no one
// else's pipe of that name is taken) and which refuses remote clients, does
// what the anonymous one does and can be read overlapped. The name only
// needs to be unused; a taken one is passed over.
Error createOutputPipe(FileHandle& readEnd, FileHandle& writeEnd) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0;; ++attempt) {
    LARGE_INTEGER tick{};
    QueryPerformanceCounter(&tick);
    wchar_t name[96];
    std::swprintf(name, std::size(name), L"\\\\.\\pipe\\zam-remover-%lu-%u-%llx",
                  static_cast<unsigned long>(GetCurrentProcessId()), serial++,
                  static_cast<unsigned long long>(tick.QuadPart));
    readEnd.reset(CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   kPipeBufferSize, kPipeBufferSize, 0, nullptr));
    if (!readEnd) {
      if (GetLastError() == ERROR_ACCESS_DENIED && attempt < 8) continue;
      return lastError();
    }
    // Only the child's end is inheritable; our read end must not leak into
    // it, or the pipe would never report its end. The child's end is
    // synchronous, as programs expect of a standard handle.
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    writeEnd.reset(CreateFileW(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!writeEnd) return lastError();
    return {};
  }
}

// The job object the child runs in: every process it starts joins the job
// and cannot leave it, so ending the job ends them all. It also ends them
// when our only handle to it closes, as it does when the remover dies: no
// child goes on changing the machine after the run that started it (and
// its undo data) is gone. The handle is not inherited.
Handle createChildJob() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job && !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    job.reset();
  }
  return job;
}

bool jobIsEmpty(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  // A job that cannot be asked is taken as done: there is no better answer.
  return !QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                    nullptr) ||
         accounting.ActiveProcesses == 0;
}

// Ends the child and, when it runs in a job, everything it started; then
// waits a little for them to be gone.
void endChild(HANDLE job, HANDLE process) {
  if (job != nullptr && TerminateJobObject(job, kTimedOutExitCode)) {
    const uint64_t until = GetTickCount64() + kEndGraceMs;
    while (!jobIsEmpty(job) && GetTickCount64() < until) Sleep(10);
  } else {
    TerminateProcess(process, kTimedOutExitCode);
  }
  WaitForSingleObject(process, kEndGraceMs);
}

// Why reading the child's output stopped.
enum class ReadStop { PipeClosed, ChildEnded, Deadline, Failed };

// Reads the child's output while it runs, so that a full pipe never blocks
// it. Stops when every writer has closed the pipe; when the child has ended
// (a process it started may hold the pipe open for ever: the caller takes
// what the pipe holds by then); or when the deadline passes. No read is
// left pending on return.
ReadStop readWhileRunning(HANDLE pipe, HANDLE process, const Deadline& deadline, std::string& out) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return ReadStop::Failed;
  std::vector<char> buffer(kPipeBufferSize);
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped)) {
      const DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE) return ReadStop::PipeClosed;
      if (err != ERROR_IO_PENDING) return ReadStop::Failed;
      // The read comes first: output written before the end is never
      // mistaken for output after it.
      const HANDLE waits[2] = {event.get(), process};
      const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, deadline.remaining());
      if (wait != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
        // Also waits for the cancelled read to let go of the buffer; a read
        // that completed in the meantime keeps its bytes.
        DWORD got = 0;
        if (GetOverlappedResult(pipe, &overlapped, &got, TRUE)) out.append(buffer.data(), got);
        if (wait == WAIT_OBJECT_0 + 1) return ReadStop::ChildEnded;
        return wait == WAIT_TIMEOUT ? ReadStop::Deadline : ReadStop::Failed;
      }
    }
    DWORD got = 0;
    if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? ReadStop::PipeClosed : ReadStop::Failed;
    }
    out.append(buffer.data(), got);
    // A child that writes without a pause never leaves a read pending.
    if (deadline.remaining() == 0) return ReadStop::Deadline;
  }
}

// Takes what the pipe holds now and no more: a process still holding the
// pipe could otherwise keep the reading going.
void takeWhatIsThere(HANDLE pipe, std::string& out) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return;
  std::vector<char> buffer(std::min(available, kPipeBufferSize));
  while (available > 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    const DWORD want = std::min(available, static_cast<DWORD>(buffer.size()));
    if (!ReadFile(pipe, buffer.data(), want, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) return;
    // The bytes are there, so the read completes; a bound all the same.
    if (WaitForSingleObject(event.get(), kEndGraceMs) != WAIT_OBJECT_0) CancelIoEx(pipe, &overlapped);
    DWORD got = 0;
    if (!GetOverlappedResult(pipe, &overlapped, &got, TRUE) || got == 0) return;
    out.append(buffer.data(), got);
    available -= std::min(available, got);
  }
}

}  // namespace

Result<std::string> resolveProgram(std::string_view name) {
  Result<std::string> result;
  if (name.empty()) {
    result.error = Error::message("no program name given");
    return result;
  }
  if (name.find('\0') != std::string_view::npos) {
    result.error = Error::message("program name holds a NUL character");
    return result;
  }
  const std::wstring wideName = widen(name);

  if (wideName.find_first_of(L"\\/:") != std::wstring::npos) {
    result.error = refuseBatchFile(name, wideName);
    if (!result.error) result.value = std::string(name);
    return result;
  }

  const std::vector<std::wstring> extensions = pathExtensions();
  const std::wstring cwd = currentDirectory();
  const std::optional<std::wstring> inWorkingDir =
      cwd.empty() ? std::nullopt : findExecutable(cwd, wideName, extensions);

  std::optional<std::wstring> found;
  if (std::optional<std::wstring> path = environmentVariable(L"PATH")) {
    for (const std::wstring& dir : splitPathList(*path)) {
      // An empty, "." or other relative entry names the working directory or
      // a folder below it, where anyone may have put a program of that name;
      // found there it would run elevated.
      if (!isAbsolutePath(narrow(dir))) continue;
      if ((found = findExecutable(dir, wideName, extensions))) break;
    }
  }

  // Windows itself would start a program lying in the working directory
  // before the one on PATH; a copy planted there must not run elevated in
  // place of the system's tool.
  if (inWorkingDir && !found) {
    result.error = Error::message(std::string(name) + ": found only in the current directory, as " +
                                  narrow(*inWorkingDir) + "; not started");
    return result;
  }
  if (inWorkingDir && !sameFile(*inWorkingDir, *found)) {
    result.error = Error::message(std::string(name) + ": " + narrow(*inWorkingDir) +
                                  " in the current directory is not the program found on PATH, " + narrow(*found) +
                                  "; not started");
    return result;
  }
  if (!found) {
    result.error = Error::win32(ERROR_FILE_NOT_FOUND, std::string(name));
    return result;
  }

  const std::wstring program = fullPath(*found);
  result.error = refuseBatchFile(name, program);
  if (!result.error) result.value = narrow(program);
  return result;
}

Result<std::string> runProgram(std::string_view name, const std::vector<std::string>& args,
                               const RunSettings& settings) {
  Result<std::string> result;
  const std::string context(name);
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      // The command line is NUL-terminated: the argument would be cut short.
      result.error = Error::message(context + ": an argument holds a NUL character; not started");
      return result;
    }
  }

  Result<std::string> resolved = resolveProgram(name);
  if (resolved.error) {
    result.error = std::move(resolved.error);
    return result;
  }
  const std::wstring application = widen(resolved.value);
  // CreateProcessW may write into the command line, so it gets its own
  // buffer, never a literal.
  std::wstring commandLine = widen(buildCommandLine(name, args));

  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof inheritable;
  inheritable.bInheritHandle = TRUE;
  FileHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr));
  if (!nul) {
    result.error = lastError(context);
    return result;
  }

  FileHandle readEnd;
  FileHandle writeEnd;
  if (settings.captureOutput) {
    if (Error err = createOutputPipe(readEnd, writeEnd)) {
      result.error = Error::win32(err.code(), context);
      return result;
    }
  }

  // Inheritance is on, but limited to this list: no other inheritable handle
  // of the tool reaches the child. The list must not repeat a handle.
  HANDLE inherited[2] = {nul.get(), writeEnd.get()};
  const DWORD inheritedCount = settings.captureOutput ? 2 : 1;
  AttributeList attributes;
  if (Error err = attributes.init(1)) {
    result.error = Error::win32(err.code(), context);
    return result;
  }
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 inheritedCount * sizeof(HANDLE), nullptr, nullptr)) {
    result.error = lastError(context);
    return result;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (settings.hidden) {
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
  }
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = settings.captureOutput ? writeEnd.get() : nul.get();
  startup.StartupInfo.hStdError = nul.get();
  startup.lpAttributeList = attributes.get();

  const unsigned limit = limitInEffect(settings.timeoutSeconds);
  // Suspended until it is in its job, so that nothing it starts escapes.
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr, &startup.StartupInfo,
                      &info)) {
    result.error = lastError(context);
    return result;
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // Without a job (none to be had, or the system refuses to put the child
  // in one, as older Windows does when the tool itself runs in a job) the
  // child still runs, and a time-out ends the child alone: its work matters
  // more than reaching what it starts, and a child left suspended would
  // hold whatever it opened for ever.
  Handle job = createChildJob();
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  const Deadline deadline(limit);
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    result.error = lastError(context);
    TerminateProcess(process.get(), kTimedOutExitCode);
    return result;
  }
  thread.reset();
  // Our copy of the write end would keep the pipe open after the child ends.
  writeEnd.reset();
  nul.reset();

  bool timedOut = false;
  bool ended = false;
  if (settings.captureOutput) {
    const ReadStop stop = readWhileRunning(readEnd.get(), process.get(), deadline, result.value);
    ended = stop == ReadStop::ChildEnded;
    if (stop == ReadStop::Deadline && !waitForExit(process.get(), 0)) {
      timedOut = true;
      endChild(job.get(), process.get());
    }
    if (stop == ReadStop::ChildEnded || stop == ReadStop::Deadline) takeWhatIsThere(readEnd.get(), result.value);
    // Should reading stop early, the child's further writes fail instead of
    // blocking for ever.
    readEnd.reset();
  }

  if (!ended && !timedOut) {
    const DWORD wait = WaitForSingleObject(process.get(), deadline.remaining());
    if (wait == WAIT_FAILED) {
      result.error = lastError(context);
      return result;
    }
    if (wait == WAIT_TIMEOUT) {
      timedOut = true;
      endChild(job.get(), process.get());
    }
  }
  if (timedOut) {
    result.error = Error::timedOut(limit);
    return result;
  }
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.get(), &exitCode)) {
    result.error = lastError(context);
    return result;
  }
  if (exitCode != 0) result.error = Error::exitStatus(exitCode);
  return result;
}

std::vector<std::string> powerShellArguments(std::string_view script) {
  return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)};
}

Error runHidden(std::string_view name, const std::vector<std::string>& args, unsigned timeoutSeconds) {
  RunSettings settings;
  settings.timeoutSeconds = timeoutSeconds;
  return runProgram(name, args, settings).error;
}

Error runPowerShell(std::string_view script, unsigned timeoutSeconds) {
  return runHidden(kPowerShell, powerShellArguments(script), timeoutSeconds);
}

Result<std::string> runPowerShellOutput(std::string_view script, unsigned timeoutSeconds) {
  RunSettings settings;
  settings.captureOutput = true;
  settings.timeoutSeconds = timeoutSeconds;
  return runProgram(kPowerShell, powerShellArguments(script), settings);
}

}  // namespace zam::win
