#pragma once
// Running processes: a fresh snapshot per listing, nothing cached.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace zam::win {

struct processInfo {
  uint32_t pid = 0;
  std::string name;  // image file name as the snapshot reports it
  std::string path;  // full Win32 image path; empty when it cannot be read
};

// Every failure makes the listing shorter or empty; never an error.
std::vector<processInfo> listProcesses();

// QueryFullProcessImageNameW into 260 units; a longer path is an error.
Result<std::string> processImagePath(uint32_t pid);

// TerminateProcess with exit code 1; does not wait for the process to end.
Error terminateProcess(uint32_t pid);

}  // namespace zam::win
