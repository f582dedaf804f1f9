#pragma once
// A run log of the test's own: a Logger writing to a scratch file, with its
// console lines kept out of the test's output.

#include <string>
#include <vector>

#include "capture.h"
#include "sink/logger.h"

namespace zam::test {

// A Logger writing to a scratch file, its console lines captured; lines()
// gives the messages in order, without the header and the time stamps.
class LogFile {
 public:
  LogFile();
  Logger* get() { return &logger_; }
  std::vector<std::string> lines() const;

 private:
  ScratchDir dir_{"log"};
  StdoutCapture console_;
  Logger logger_;
};

}  // namespace zam::test
