#include "win/process.h"

#include "win/error.h"
#include "win/text.h"
#include "win/winapi.h"

// After winapi.h: the snapshot API needs the base Windows types first.
#include <tlhelp32.h>

namespace zam::win {

namespace {

// The longest Win32 path (the \\?\ form) and its terminating NUL: an image
// path never needs more, so a failure here is not a short buffer.
constexpr DWORD kImagePathUnits = 32768;

}  // namespace

ProcessListing listProcesses() {
  ProcessListing listing;
  FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    listing.error = lastError("CreateToolhelp32Snapshot");
    return listing;
  }

  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  BOOL more = Process32FirstW(snapshot.get(), &entry);
  while (more) {
    processInfo info;
    info.pid = entry.th32ProcessID;
    info.name = narrow(entry.szExeFile, sizeof entry.szExeFile / sizeof entry.szExeFile[0]);
    Result<Handle> process = openProcess(info.pid, PROCESS_QUERY_LIMITED_INFORMATION);
    if (process.error && process.error.code() == ERROR_INVALID_PARAMETER) {
      // Gone since the snapshot: not running.
    } else if (process.error) {
      info.pathError = std::move(process.error);
      listing.processes.push_back(std::move(info));
    } else if (!hasExited(process.value.get())) {
      Result<std::string> path = processImagePath(process.value.get());
      info.path = std::move(path.value);
      info.pathError = std::move(path.error);
      listing.processes.push_back(std::move(info));
    }
    more = Process32NextW(snapshot.get(), &entry);
  }
  // The end of the list and a fault look alike but for the error code.
  if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) {
    listing.error = Error::win32(code, "Process32NextW");
  }
  return listing;
}

Result<std::string> processImagePath(uint32_t pid) {
  Result<Handle> process = openProcess(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (process.error) return {{}, std::move(process.error)};
  return processImagePath(process.value.get());
}

Result<std::string> processImagePath(HANDLE process) {
  Result<std::string> result;
  std::wstring buffer(kImagePathUnits, L'\0');
  DWORD size = kImagePathUnits;
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
    result.error = lastError();
    return result;
  }
  result.value = narrow(buffer.data(), size);
  return result;
}

Result<Handle> openProcess(uint32_t pid, uint32_t access) {
  Result<Handle> result;
  result.value.reset(OpenProcess(access, FALSE, pid));
  if (!result.value) result.error = lastError();
  return result;
}

bool hasExited(HANDLE process) {
  DWORD code = 0;
  return GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
}

Error terminateProcess(HANDLE process) {
  if (!TerminateProcess(process, 1)) return lastError();
  return {};
}

Error terminateProcess(uint32_t pid) {
  Result<Handle> process = openProcess(pid, PROCESS_TERMINATE);
  if (process.error) return process.error;
  return terminateProcess(process.value.get());
}

bool waitForExit(HANDLE process, uint32_t milliseconds) {
  return WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace zam::win
