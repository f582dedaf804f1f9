#pragma once
// Running processes: a fresh snapshot per listing, nothing cached.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "win/handle.h"

namespace zam::win {

struct processInfo {
  uint32_t pid = 0;
  std::string name;  // image file name as the snapshot reports it
  std::string path;  // full Win32 image path; empty when it cannot be read
  Error pathError;   // why `path` is empty
};

// The running processes, in the snapshot's order. A process that ended
// after the snapshot was taken is left out. `error` is set when the
// snapshot could not be taken or read to its end; `processes` then holds
// what was read before the failure.
struct ProcessListing {
  std::vector<processInfo> processes;
  Error error;
};
ProcessListing listProcesses();

// The process's full image path, however long (up to the longest Win32
// path). By id: ERROR_INVALID_PARAMETER when no process has that id.
Result<std::string> processImagePath(uint32_t pid);
Result<std::string> processImagePath(HANDLE process);

// OpenProcess with `access`.
Result<Handle> openProcess(uint32_t pid, uint32_t access);

// The process has ended (its exit code is no longer STILL_ACTIVE). Needs
// the right to query limited information.
bool hasExited(HANDLE process);

// TerminateProcess with exit code 1; does not wait for the process to end.
Error terminateProcess(HANDLE process);
Error terminateProcess(uint32_t pid);

// Waits up to `milliseconds` for the process to end (needs SYNCHRONIZE).
bool waitForExit(HANDLE process, uint32_t milliseconds);

}  // namespace zam::win
