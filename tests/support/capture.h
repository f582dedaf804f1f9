#pragma once
// Test support: capture what the code under test writes to standard output,
// and run programs with files for their standard handles.

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace zam::test {

// Points standard output at a file while alive; text() reads what was written.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  std::string text() const;

 private:
  ScratchDir dir_{"stdout"};
  win::FileHandle file_;
  HANDLE saved_;
};

struct ProgramRun {
  bool started = false;
  uint32_t exitCode = 0;
  std::string out;
  std::string err;
};

// Runs `commandLine` (application `exe`), standard input from `stdinBytes`,
// output and error into files (never pipes: Wine's background processes
// would hold them open); the environment is ours plus `extraEnv`
// ("NAME=value"). Waits for the end.
ProgramRun runWithFiles(const std::string& exe, const std::string& commandLine, const std::string& stdinBytes = {},
                        const std::vector<std::string>& extraEnv = {});

}  // namespace zam::test
