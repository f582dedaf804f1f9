#pragma once
// Test support: capture what the code under test writes to standard output,
// and run programs with files for their standard handles.

#include <cstdint>
#include <string>
#include <vector>

#include "win/handle.h"

namespace zam::test {

// A fresh, empty scratch folder below the temporary folder; removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Points standard output at a file while alive; text() reads what was written.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string text() const;

 private:
  ScratchDir dir_;
  win::FileHandle file_;
  HANDLE saved_;
};

struct ProgramRun {
  uint32_t exitCode = 0;
  std::string out;
  std::string err;
  bool started = false;
};

// Runs `commandLine` (application `exe`), standard input from `stdinBytes`,
// output and error into files; waits for the end.
ProgramRun runWithFiles(const std::string& exe, const std::string& commandLine, const std::string& stdinBytes = {},
                        const std::vector<std::string>& extraEnv = {});

// A Linux path from the test environment as Wine sees it (Z:\...).
std::string fromUnixPath(const std::string& unixPath);
// The Windows path of an environment variable that holds a Linux path.
std::string envPath(const char* name);

}  // namespace zam::test
