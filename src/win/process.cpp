#include "win/process.h"

#include "win/error.h"
#include "win/handle.h"
#include "win/text.h"
#include "win/winapi.h"

// After winapi.h: the snapshot API needs the base Windows types first.
#include <tlhelp32.h>

namespace zam::win {

namespace {

// The query fails for a longer image path: such a process is listed without
// one, as the callers expect.
constexpr DWORD kImagePathUnits = 260;

}  // namespace

std::vector<processInfo> listProcesses() {
  std::vector<processInfo> listing;
  FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return listing;

  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot.get(), &entry)) return listing;
  // Process32NextW fails at the end and on any other fault alike; either way
  // the listing ends there.
  do {
    processInfo info;
    info.pid = entry.th32ProcessID;
    info.name = narrow(entry.szExeFile, sizeof entry.szExeFile / sizeof entry.szExeFile[0]);
    info.path = processImagePath(info.pid).value;
    listing.push_back(std::move(info));
  } while (Process32NextW(snapshot.get(), &entry));
  return listing;
}

Result<std::string> processImagePath(uint32_t pid) {
  Result<std::string> result;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) {
    result.error = lastError();
    return result;
  }
  wchar_t buffer[kImagePathUnits] = {};
  DWORD size = kImagePathUnits;
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &size)) {
    result.error = lastError();
    return result;
  }
  result.value = narrow(buffer, size);
  return result;
}

Error terminateProcess(uint32_t pid) {
  Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  if (!process) return lastError();
  if (!TerminateProcess(process.get(), 1)) return lastError();
  return {};
}

}  // namespace zam::win
