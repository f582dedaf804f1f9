#pragma once
// Shared by the tests of stages 1 and 2: a run log whose message lines the
// tests compare exactly, with the console output kept out of the test's own.

#include <regex>
#include <string>
#include <vector>

#include "capture.h"
#include "run/logger.h"

namespace zam::test {

class MessageLog {
 public:
  MessageLog() : log_(dir_ / "stage.log") {}
  Logger* logger() { return &log_; }

  // The Log and Check lines in order, without their "[HH:MM:SS] " stamps.
  std::vector<std::string> messages() const {
    static const std::regex stamped(R"(^\[\d\d:\d\d:\d\d\] (.*)$)");
    std::vector<std::string> lines;
    const std::string text = readFile(log_.LogPath()).value_or("");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::smatch m;
      const std::string line = text.substr(start, end - start);
      if (std::regex_match(line, m, stamped)) lines.push_back(m[1]);
      start = end + 1;
    }
    return lines;
  }

 private:
  ScratchDir dir_{"stagelog"};
  StdoutCapture console_;
  Logger log_;
};

}  // namespace zam::test
